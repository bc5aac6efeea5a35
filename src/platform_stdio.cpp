// Buffers from the C heap, for every hosted system (POSIX and Windows
// alike).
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
