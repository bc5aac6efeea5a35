// Buffers from the C heap and the console through stdout, for every hosted
// system (POSIX and Windows alike).
#include <cstdio>
#include <cstdlib>

#include "platform.h"

// An operation holds eight buffers at most. A failed operation returns
// without releasing them; the slots keep them reachable until the process
// ends.
static void* live_buffers[10];

void* allocate_buffer(std::size_t bytes) {
  for (void*& slot : live_buffers) {
    if (!slot) return slot = std::malloc(bytes);
  }
  return nullptr;
}

void release_buffer(void* buffer) {
  for (void*& slot : live_buffers) {
    if (slot == buffer) slot = nullptr;
  }
  std::free(buffer);
}

// Standard output stays a text stream: on Windows each line break goes out
// as CR LF, as a console program's output does there.
void console_write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void console_flush() { std::fflush(stdout); }
