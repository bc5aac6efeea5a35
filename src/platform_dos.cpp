// MS-DOS backend: every service through INT 21h. The program runs as a .COM
// image in one 64 KiB segment, so every pointer is a 16-bit offset in DS.
#include <cstdint>

#include "dos_runtime.h"
#include "platform.h"
#include "work_name.h"

namespace {

struct dos_registers {
  std::uint16_t ax, bx, cx, dx, si, di;
};

// False when DOS reports failure through the carry flag; AX then holds the
// error code.
bool call_dos(dos_registers& r) {
  bool failed;
  asm volatile("int $0x21"
               : "=@ccc"(failed), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                 "+D"(r.di)
               :
               : "memory");
  return !failed;
}

std::uint16_t offset_of(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

dos_registers request(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                      const void* dx = nullptr) {
  return dos_registers{ax, bx, cx, offset_of(dx), 0, 0};
}

// Find-first writes what it finds here instead of over the command tail,
// where DOS keeps its default transfer area.
struct find_result {
  std::uint8_t reserved[21];
  std::uint8_t attributes;
  std::uint16_t time, date;
  std::uint32_t size;
  char name[13];
} __attribute__((packed));
find_result found;

constexpr std::uint8_t directory_attribute = 0x10;
constexpr std::uint8_t hidden_and_system = 0x06;
constexpr std::uint16_t invalid_function = 1;

}  // namespace

struct platform_file {
  std::uint16_t handle;
  bool in_use;
};

namespace {

// A split holds three files open at most, a rejoin three as well.
platform_file files[4];

void close_handle(std::uint16_t handle) {
  dos_registers r = request(0x3E00, handle);
  call_dos(r);
}

platform_file* adopt_handle(std::uint16_t handle) {
  for (platform_file& file : files) {
    if (!file.in_use) {
      file = platform_file{handle, true};
      return &file;
    }
  }
  close_handle(handle);
  return nullptr;
}

}  // namespace

bool query_file_size(const char* path, file_size* size) {
  if (path_has_wildcard(path)) return false;
  dos_registers r = request(0x4E00, 0, directory_attribute | hidden_and_system, path);
  if (!call_dos(r)) return false;
  if (found.attributes & directory_attribute) {
    *size = 0;
    return true;
  }
  // FAT32 holds files up to 4 GiB - 1, but sizes here are signed 32-bit: a
  // file from 2 GiB up cannot be examined rather than be split wrongly.
  if (found.size > 0x7FFFFFFFu) return false;
  *size = static_cast<file_size>(found.size);
  return true;
}

void start_platform() {}

namespace {

// IOCTL get device information: bit 7 of DX is set for a character device.
// Device names hold in every directory and ignore the extension, so NUL.001
// or CON.000 would otherwise open a device instead of a part.
bool is_device(std::uint16_t handle) {
  dos_registers r = request(0x4400, handle);
  return call_dos(r) && (r.dx & 0x80) != 0;
}

// Runs an open or create call and keeps the handle it gives, if that is a file.
platform_file* open_file_with(dos_registers r) {
  if (!call_dos(r)) return nullptr;
  if (is_device(r.ax)) {
    close_handle(r.ax);
    return nullptr;
  }
  return adopt_handle(r.ax);
}

}  // namespace

platform_file* open_for_reading(const char* path) { return open_file_with(request(0x3D00, 0, 0, path)); }

platform_file* open_input(const char* path) { return open_for_reading(path); }

std::int32_t read_block(platform_file* file, void* buffer, std::int32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    dos_registers r =
        request(0x3F00, file->handle, static_cast<std::uint16_t>(count - done), bytes + done);
    if (!call_dos(r)) return -1;
    if (r.ax == 0) break;
    done += r.ax;
  }
  return done;
}

std::int32_t write_block(platform_file* file, const void* buffer, std::int32_t count) {
  // A write of zero bytes would truncate the file at its current position.
  if (count <= 0) return 0;
  dos_registers r = request(0x4000, file->handle, static_cast<std::uint16_t>(count), buffer);
  return call_dos(r) ? r.ax : 0;
}

namespace {

// Moves the file pointer (function 42h); `whence` 0 from the start, 1 from here.
bool seek(platform_file* file, std::uint8_t whence, std::int32_t offset, std::int32_t* at) {
  dos_registers r = request(static_cast<std::uint16_t>(0x4200 | whence), file->handle,
                            static_cast<std::uint16_t>(static_cast<std::uint32_t>(offset) >> 16));
  r.dx = static_cast<std::uint16_t>(offset);
  if (!call_dos(r)) return false;
  *at = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.dx) << 16 | r.ax);
  return true;
}

}  // namespace

std::int32_t read_block_at(platform_file* file, file_size offset, void* buffer, std::int32_t count) {
  std::int32_t previous, ignored;
  if (!seek(file, 1, 0, &previous) || !seek(file, 0, offset, &ignored)) return -1;
  std::int32_t got = read_block(file, buffer, count);
  return seek(file, 0, previous, &ignored) ? got : -1;
}

// A DOS set has no recovery data, which alone writes at offsets and lists
// names; these are never called there.
bool write_block_at(platform_file*, file_size, const void*, std::int32_t) { return false; }
bool end_file_at(platform_file*, file_size) { return false; }
bool list_names_beside(const char*, void (*)(const char*, void*), void*) { return false; }

// DOS copies nothing by itself.
file_size copy_in_kernel(platform_file*, platform_file*, file_size, bool) { return copy_unavailable; }

bool reserve_room(platform_file*, file_size) { return true; }

bool flush_to_disk(platform_file* file) {
  // Commit file exists from DOS 3.3 on; before that, closing is what commits.
  dos_registers r = request(0x6800, file->handle);
  return call_dos(r) || r.ax == invalid_function;
}

void start_writeback(platform_file*) {}

// Nothing here runs on another thread.
bool reads_in_parallel(const char*) { return false; }
platform_file* open_again(platform_file*) { return nullptr; }

// FAT stores a directory entry as the file is closed or committed.
bool make_directory_durable(platform_directory*) { return true; }

bool close_file(platform_file* file) {
  dos_registers r = request(0x3E00, file->handle);
  file->in_use = false;
  return call_dos(r);
}

char** program_arguments(int*, char** argv) { return argv; }

void adopt_recorded_path(char*, std::size_t) {}

bool is_path_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

bool is_absolute_path(const char* path) {
  return path[0] == '/' || path[0] == '\\' || (path[0] != '\0' && path[1] == ':');
}

bool rejoin_follows_recorded_path() { return true; }

path_kind examine_path(const char* path, platform_directory*) {
  dos_registers r = request(0x3D00, 0, 0, path);
  if (call_dos(r)) {
    bool device = is_device(r.ax);
    close_handle(r.ax);
    return device ? path_kind::other : path_kind::file;
  }
  r = request(0x4E00, 0, directory_attribute | hidden_and_system, path);
  if (call_dos(r)) return path_kind::other;  // a directory, or a file that cannot be opened
  return path_kind::absent;
}

// The work files, as the Ctrl-C handler below sees them: a rejoin's, or a
// split's manifest and part in hand. Each has its name, its handle and
// whether it is open (1), closed but not yet moved (2) or free (0). Paths
// are longest_work_target bytes at most, and a work name adds an extension.
struct dos_work_file {
  char path[134];
  std::uint16_t handle;
  volatile std::uint8_t state;
  std::uint8_t unused;
};
static_assert(longest_work_target + 4 < sizeof dos_work_file::path);
static_assert(sizeof(dos_work_file) == 138 && __builtin_offsetof(dos_work_file, handle) == 134 &&
              __builtin_offsetof(dos_work_file, state) == 136);
constexpr int dos_work_file_count = 2;

extern "C" {
dos_work_file dos_work_files[dos_work_file_count];
std::uint32_t dos_old_break;  // the INT 23h handler found at the start, offset then segment
void dos_break_handler();
}

// Ctrl-C and Ctrl-Break reach a program through INT 23h, raised by DOS
// inside its console calls. The handler closes and deletes each work file,
// then goes on to the handler it replaced, which ends the program as usual.
// DS is set afresh: DOS may call it with any.
asm(R"(
        .section .text.dos_break_handler, "ax", @progbits
        .globl dos_break_handler
dos_break_handler:
        pushw   %cs
        popw    %ds
        movw    $dos_work_files, %si
        movw    $2, %cx
3:      cmpb    $0, 136(%si)
        je      2f
        cmpb    $1, 136(%si)
        jne     1f
        movb    $0x3e, %ah
        movw    134(%si), %bx
        int     $0x21
1:      movb    $0x41, %ah
        movw    %si, %dx
        int     $0x21
        movb    $0, 136(%si)
2:      addw    $138, %si
        loop    3b
        ljmpw   *%cs:dos_old_break
)");

namespace {

void watch_interruptions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::uint16_t offset, segment;
  // Get interrupt vector returns it in ES:BX; ES must be ours again after.
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%dx\n\tpopw %%es"
               : "=b"(offset), "=d"(segment)
               : "a"(std::uint16_t{0x3523})
               : "memory");
  dos_old_break = static_cast<std::uint32_t>(segment) << 16 | offset;
  dos_registers r = request(0x2523, 0, 0, reinterpret_cast<const void*>(&dos_break_handler));
  call_dos(r);
}

constexpr std::uint16_t file_exists = 0x50;

}  // namespace

namespace {

bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The work file named `path`, or null where this process gave none that name.
dos_work_file* noted_work_file(const char* path) {
  for (dos_work_file& work : dos_work_files)
    if (work.state != 0 && same_text(work.path, path)) return &work;
  return nullptr;
}

}  // namespace

// Create new file (DOS 3.0 on) fails when the name exists, where function 3Ch
// would truncate it; a device name counts as taken.
platform_file* create_work_file(platform_directory*, const char* target, char* work_name) {
  work_name[0] = '\0';
  dos_work_file* work = nullptr;
  for (dos_work_file& free : dos_work_files)
    if (free.state == 0) work = &free;
  if (!work || std::string_view(target).size() > longest_work_target) return nullptr;
  watch_interruptions();
  bool taken = false;
  // DOS cuts a long name to 8.3 itself, so the short form is never needed.
  work_name_walk walk;
  while (next_work_name(&walk, work_name, target)) {
    dos_registers r = request(0x5B00, 0, 0, work_name);
    if (!call_dos(r)) {
      // A directory of that name refuses the call as access denied.
      taken = r.ax == file_exists || examine_path(work_name) != path_kind::absent;
      if (taken) continue;
      break;
    }
    if (is_device(r.ax)) {
      close_handle(r.ax);
      taken = true;
      continue;
    }
    platform_file* file = adopt_handle(r.ax);
    if (!file) {
      dos_registers remove = request(0x4100, 0, 0, work_name);
      call_dos(remove);
      taken = false;
      break;
    }
    for (std::size_t at = 0; (work->path[at] = work_name[at]) != '\0'; ++at) {
    }
    work->handle = r.ax;
    work->state = 1;
    return file;
  }
  if (!taken) work_name[0] = '\0';
  return nullptr;
}

// FAT keeps no permissions beyond the attributes, which a new file starts
// without.
work_file_end finish_work_file(platform_file* file, platform_directory*, const char* /*target*/,
                               char* work_name) {
  bool stored = flush_to_disk(file);
  if (dos_work_file* work = noted_work_file(work_name)) work->state = 2;
  return close_file(file) && stored ? work_file_end::named : work_file_end::unstored;
}

void discard_work_file(platform_file* file, platform_directory*, const char* work_name) {
  if (dos_work_file* work = noted_work_file(work_name)) {
    work->state = 2;  // closed here, so that the handler does not close it again
    if (file) close_file(file);
    dos_registers r = request(0x4100, 0, 0, work->path);
    call_dos(r);
    work->state = 0;
  } else if (file) {
    close_file(file);
  }
}

namespace {

// DOS's canonical form of a path: drive, full directory, upper case, with
// SUBST and JOIN resolved, so that two spellings of one file compare equal.
bool canonical_name(const char* path, char (&name)[128]) {
  dos_registers r = request(0x6000);
  r.si = offset_of(path);
  r.di = offset_of(name);
  return call_dos(r);
}

}  // namespace

bool is_same_file(const char* a, const char* b, platform_directory*) {
  static char first[128], second[128];
  file_size ignored;
  return query_file_size(a, &ignored) && query_file_size(b, &ignored) &&
         canonical_name(a, first) && canonical_name(b, second) && same_text(first, second);
}

// A DOS set records where its file belongs (C:\DATA\BIG.ZIP), and DOS has
// no links to lead a path elsewhere.
// A split writes where its prefix says, through no link either.
struct platform_directory {};
namespace {
platform_directory the_directory;
}
platform_directory* hold_target_directory(const char*) { return &the_directory; }
platform_directory* open_directory_of(const char*) { return &the_directory; }

bool identify_file(const char*, file_identity*) { return false; }

// Open for writing (3D01h) is refused for a read-only file; a device is no file.
bool can_write_file(const char* path) {
  dos_registers r = request(0x3D01, 0, 0, path);
  if (!call_dos(r)) return false;
  bool device = is_device(r.ax);
  close_handle(r.ax);
  return !device;
}

// A directory that is missing gives "path not found" for any pattern in it;
// one that is there, a first entry or "no more files".
bool can_create_file(const char* path) {
  char pattern[144];
  std::size_t length = last_component_start(path);
  if (length + 4 > sizeof pattern) return false;
  for (std::size_t at = 0; at < length; ++at) pattern[at] = path[at];
  for (std::size_t at = 0; at < 4; ++at) pattern[length + at] = "*.*"[at];
  dos_registers r = request(0x4E00, 0, directory_attribute | hidden_and_system, pattern);
  constexpr std::uint16_t path_not_found = 3;
  return call_dos(r) || r.ax != path_not_found;
}

bool remove_file(const char* path, platform_directory*) {
  dos_registers r = request(0x4100, 0, 0, path);
  return call_dos(r) || r.ax == 2;  // 2: file not found
}

// DOS cannot rename over an existing file, so the old one goes first; the
// caller only asks once the new file is complete and verified.
bool replace_file(platform_directory*, const char* from, const char* to) {
  dos_registers remove = request(0x4100, 0, 0, to);
  call_dos(remove);
  dos_registers r = request(0x5600, 0, 0, from);
  r.di = offset_of(to);
  if (!call_dos(r)) return false;
  if (dos_work_file* work = noted_work_file(from)) work->state = 0;
  return true;
}

// Buffers come from the memory between the end of the image and the stack,
// which grows down from the top of the segment; released in reverse order.
extern "C" char __heap_start[];  // set by the linker script

namespace {

constexpr std::uint16_t stack_reserve = 4096;
std::uint16_t heap_next, heap_limit;

}  // namespace

void* allocate_buffer(std::size_t bytes) {
  std::size_t size = (bytes + 1) & ~std::size_t{1};
  if (size < bytes || size + 2 > static_cast<std::size_t>(heap_limit - heap_next)) return nullptr;
  auto* block = reinterpret_cast<std::uint16_t*>(static_cast<std::uintptr_t>(heap_next));
  block[0] = static_cast<std::uint16_t>(size);
  heap_next = static_cast<std::uint16_t>(heap_next + size + 2);
  return block + 1;
}

void release_buffer(void* buffer) {
  if (!buffer) return;
  auto* block = static_cast<std::uint16_t*>(buffer) - 1;
  if (offset_of(buffer) + block[0] == heap_next) heap_next = offset_of(block);
}

namespace {

char console_buffer[256];
std::uint16_t console_held;

}  // namespace

void console_flush() {
  if (console_held == 0) return;
  dos_registers r = request(0x4000, 1, console_held, console_buffer);
  call_dos(r);
  console_held = 0;
}

// Standard output is a text stream on DOS: each line break goes out as CR LF.
void console_write(std::string_view text) {
  for (char c : text) {
    if (console_held + 2u > sizeof console_buffer) console_flush();
    if (c == '\n') console_buffer[console_held++] = '\r';
    console_buffer[console_held++] = c;
  }
}

// DOS echoes ^C and a line break itself before the program's INT 23h
// handler runs, so the part's percentage is on a line no backspace reaches,
// and nothing is noted for the handler.
void show_console_trail(std::string_view erase, std::string_view shown) {
  console_write(erase);
  console_write(shown);
  console_flush();
}

// IOCTL device information of standard output: a character device (bit 7)
// that is the console output device (bit 1), not a file or NUL.

bool console_is_terminal() {
  dos_registers r = request(0x4400, 1);
  return call_dos(r) && (r.dx & 0x82) == 0x82;
}

// The text modes programs meet under DOS are 80 columns wide.
std::int32_t console_columns() { return 80; }

bool names_are_utf8() { return false; }

// The time of day in hundredths of a second, from DOS function 2Ch; it goes
// back at midnight, which costs one early redraw.
std::uint32_t clock_milliseconds() {
  dos_registers r = request(0x2C00);
  call_dos(r);
  std::uint32_t hours = r.cx >> 8, minutes = r.cx & 0xFF, seconds = r.dx >> 8, hundredths = r.dx & 0xFF;
  return ((hours * 60 + minutes) * 60 + seconds) * 1000 + hundredths * 10;
}

extern "C" void dos_set_up_platform() {
  dos_registers r = request(0x1A00, 0, 0, &found);
  call_dos(r);
  std::uint16_t stack_top;
  asm("movw %%sp, %0" : "=r"(stack_top));
  heap_next = static_cast<std::uint16_t>((offset_of(__heap_start) + 1) & ~1u);
  heap_limit = stack_top > heap_next + stack_reserve
                   ? static_cast<std::uint16_t>(stack_top - stack_reserve)
                   : heap_next;
}
