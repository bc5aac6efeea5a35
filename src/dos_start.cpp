// Start-up of KORVANDE.COM and the few routines that the compiler expects of
// a C runtime. DOS loads a .COM image at offset 0x100 of one segment with
// CS = DS = ES = SS and SP near the top; nothing here is ever relocated.
#include <cstddef>
#include <cstdint>

#include "dos_runtime.h"

// The compiler emits 32-bit code with operand-size prefixes here, so ESP's
// upper half, which DOS leaves undefined, must be cleared before the first
// call. The image's .bss is not part of the file and holds leftovers until
// zeroed. The process ends through DOS function 4Ch with main's status in AL;
// main has flushed the console by then.
asm(R"(
        .section .startup, "ax", @progbits
        .globl _start
_start:
        cld
        movzwl  %sp, %esp
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        calll   dos_start_up
        movl    $dos_arguments, %edx
        calll   main
        movb    $0x4c, %ah
        int     $0x21
)");

extern "C" {

char* dos_arguments[dos_max_arguments + 2];

namespace {
char command_tail[128];
char program_name[] = "KORVANDE";
}  // namespace

// Splits the command tail kept at offset 0x80 of the program segment prefix
// into words at spaces and tabs; double quotes group words and are dropped.
// Wildcards pass through untouched. Returns the count, the name included.
int dos_start_up() {
  dos_set_up_platform();
  const auto* psp_tail = reinterpret_cast<const unsigned char*>(std::uintptr_t{0x80});
  std::size_t length = psp_tail[0] < 127 ? psp_tail[0] : 127;
  int count = 0;
  dos_arguments[count++] = program_name;
  char* out = command_tail;
  std::size_t at = 0;
  while (count <= dos_max_arguments) {
    while (at < length && (psp_tail[1 + at] == ' ' || psp_tail[1 + at] == '\t')) ++at;
    if (at >= length || psp_tail[1 + at] == '\r') break;
    dos_arguments[count++] = out;
    bool quoted = false;
    for (; at < length; ++at) {
      char c = static_cast<char>(psp_tail[1 + at]);
      if (c == '\r' || (!quoted && (c == ' ' || c == '\t'))) break;
      if (c == '"')
        quoted = !quoted;
      else
        *out++ = c;
    }
    *out++ = '\0';
  }
  dos_arguments[count] = nullptr;
  return count;
}

// The compiler may call these for copies and comparisons of its own making.
void* memcpy(void* dest, const void* source, std::size_t count) {
  void* d = dest;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return dest;
}

void* memmove(void* dest, const void* source, std::size_t count) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(source);
  if (d <= s || d >= s + count) return memcpy(dest, source, count);
  while (count-- > 0) d[count] = s[count];
  return dest;
}

void* memset(void* dest, int value, std::size_t count) {
  void* d = dest;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return dest;
}

int memcmp(const void* a, const void* b, std::size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < count; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

void* memchr(const void* where, int value, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(where);
  for (std::size_t i = 0; i < count; ++i)
    if (p[i] == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p + i);
  return nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  return length;
}

}  // extern "C"
