// Files on Windows, through Win32 handles: binary always, sizes in 64 bits,
// the same-file test by volume and file index, and a rename that may replace
// its target. Inside the program every name is UTF-8, as on Linux; each call
// takes it as UTF-16 through the wide ("W") functions, so that any name
// Windows can hold is opened, not only those of the ANSI code page. Buffers
// come from platform_stdio.cpp.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "work_name.h"

namespace {

// UTF-8 to UTF-16, or an empty text when `text` is not valid UTF-8.
std::wstring widen(const char* text, int length = -1) {
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, wide.data(), units);
  if (length < 0) wide.pop_back();  // the NUL that came along
  return wide;
}

std::string narrow(const wchar_t* text, int length = -1) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  if (length < 0) utf8.pop_back();
  return utf8;
}

// A path as the W calls take it. One whose full form reaches MAX_PATH is
// given in the \\?\ form, which lifts that limit; that form takes no
// relative part, so it is made absolute first. A name that is not UTF-8
// becomes "<", which no call can find or create.
std::wstring wide_path(const char* path) {
  std::wstring wide = widen(path);
  if (wide.empty()) return L"<";
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length < MAX_PATH) return wide;
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  full.resize(length);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

struct platform_file {
  HANDLE handle = INVALID_HANDLE_VALUE;  // while the slot is free
};

// A split holds its input, manifest, list and the part in hand open, and the
// parts of its flush window; a check or a rejoin, each part in flight with
// the handle its hashing worker reads (two for each of the 17 in flight at
// most: 16 workers, one waiting); two more are spare. The slots stay
// reachable from here when a failed operation returns without closing them:
// the end of the process takes care of that.
static platform_file files[6 + flush_window + 2 * 17];

// Each directory is reached by its path, whose directories a rejoin holds
// open (hold_target_directory) so that none can be swapped: names are opened
// through the path.
struct platform_directory {};
static platform_directory the_directory;

static platform_file* wrap_handle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  for (platform_file& file : files) {
    if (file.handle == INVALID_HANDLE_VALUE) {
      file.handle = handle;
      return &file;
    }
  }
  CloseHandle(handle);
  return nullptr;
}

bool query_file_size(const char* path, file_size* size) {
  WIN32_FILE_ATTRIBUTE_DATA status;
  if (path_has_wildcard(path) || !GetFileAttributesExW(wide_path(path).c_str(), GetFileExInfoStandard, &status))
    return false;
  *size = status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY
              ? 0
              : static_cast<file_size>(static_cast<ULONGLONG>(status.nFileSizeHigh) << 32 | status.nFileSizeLow);
  return true;
}

void start_platform() {}

// The words as the C runtime would split the wide command line, each turned
// into UTF-8; they live as long as the process.
char** program_arguments(int* count, char** argv) {
  int words = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &words);
  if (!wide) return argv;
  auto** utf8 = static_cast<char**>(std::calloc(static_cast<std::size_t>(words) + 1, sizeof(char*)));
  for (int i = 0; utf8 && i < words; ++i) {
    std::string word = narrow(wide[i]);
    utf8[i] = static_cast<char*>(std::malloc(word.size() + 1));
    if (!utf8[i]) return argv;
    std::memcpy(utf8[i], word.c_str(), word.size() + 1);
  }
  LocalFree(wide);
  if (!utf8) return argv;
  *count = words;
  return utf8;
}

// DOS wrote its names in its code page, which Windows calls the OEM one.
void adopt_recorded_path(char* path, std::size_t size) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0) > 0) return;
  int units = MultiByteToWideChar(CP_OEMCP, 0, path, -1, nullptr, 0);
  if (units <= 0) return;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, path, -1, wide.data(), units);
  std::string utf8 = narrow(wide.c_str());
  if (utf8.size() + 1 <= size) std::memcpy(path, utf8.c_str(), utf8.size() + 1);
}

// A name may also open a device (CON, NUL, COM1, a named pipe): only a file
// on a disk is taken.
platform_file* open_for_reading(const char* path) {
  HANDLE handle = CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return wrap_handle(handle);
}

platform_file* open_input(const char* path) { return open_for_reading(path); }

std::int32_t read_block(platform_file* file, void* buffer, std::int32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    DWORD got = 0;
    if (!ReadFile(file->handle, bytes + done, static_cast<DWORD>(count - done), &got, nullptr)) return -1;
    if (got == 0) break;
    done += static_cast<std::int32_t>(got);
  }
  return done;
}

std::int32_t write_block(platform_file* file, const void* buffer, std::int32_t count) {
  DWORD put = 0;
  if (count > 0 && !WriteFile(file->handle, buffer, static_cast<DWORD>(count), &put, nullptr)) return 0;
  return static_cast<std::int32_t>(put);
}

// Positional reads and writes name their offset in an OVERLAPPED, so that
// threads reading one handle at once (the repair's, a recovery file's
// blocks) each get their own bytes: moving the file pointer and then reading
// let one thread's read land where another had pointed. The handle's own
// position, which such a read also moves, is put back for its sequential
// user.
namespace {

OVERLAPPED at_offset(file_size offset) {
  OVERLAPPED at{};
  auto where = static_cast<std::uint64_t>(offset);
  at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(where >> 32);
  return at;
}

}  // namespace

std::int32_t read_block_at(platform_file* file, file_size offset, void* buffer, std::int32_t count) {
  LARGE_INTEGER here{}, previous;
  if (!SetFilePointerEx(file->handle, here, &previous, FILE_CURRENT)) return -1;
  auto* bytes = static_cast<char*>(buffer);
  std::int32_t done = 0;
  bool failed = false;
  while (done < count) {
    OVERLAPPED at = at_offset(offset + done);
    DWORD got = 0;
    if (!ReadFile(file->handle, bytes + done, static_cast<DWORD>(count - done), &got, &at)) {
      failed = GetLastError() != ERROR_HANDLE_EOF;
      break;
    }
    if (got == 0) break;
    done += static_cast<std::int32_t>(got);
  }
  return SetFilePointerEx(file->handle, previous, nullptr, FILE_BEGIN) && !failed ? done : -1;
}

bool write_block_at(platform_file* file, file_size offset, const void* buffer, std::int32_t count) {
  LARGE_INTEGER here{}, previous;
  if (!SetFilePointerEx(file->handle, here, &previous, FILE_CURRENT)) return false;
  auto* bytes = static_cast<const char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    OVERLAPPED at = at_offset(offset + done);
    DWORD put = 0;
    if (!WriteFile(file->handle, bytes + done, static_cast<DWORD>(count - done), &put, &at) || put == 0) break;
    done += static_cast<std::int32_t>(put);
  }
  return SetFilePointerEx(file->handle, previous, nullptr, FILE_BEGIN) && done == count;
}

bool end_file_at(platform_file* file, file_size size) {
  LARGE_INTEGER target;
  target.QuadPart = size;
  return SetFilePointerEx(file->handle, target, nullptr, FILE_BEGIN) && SetEndOfFile(file->handle);
}

bool list_names_beside(const char* path, void (*visit)(const char* name, void* context), void* context) {
  std::wstring pattern = widen(path) + L"*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string name = narrow(found.cFileName);
    visit(name.c_str(), context);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

// Block cloning (FSCTL_DUPLICATE_EXTENTS_TO_FILE on ReFS) wants cluster-
// aligned ranges; the buffer path serves every volume alike.
file_size copy_in_kernel(platform_file*, platform_file*, file_size, bool) { return copy_unavailable; }

bool reads_in_parallel(const char*) { return true; }

// A handle of its own, with its own file pointer, which read_block_at moves.
platform_file* open_again(platform_file* file) {
  HANDLE handle = ReOpenFile(file->handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  return wrap_handle(handle);
}

bool reserve_room(platform_file*, file_size) { return true; }

bool flush_to_disk(platform_file* file) { return FlushFileBuffers(file->handle) != 0; }

void start_writeback(platform_file*) {}

// NTFS logs a file's name with the file; MoveFileEx with
// MOVEFILE_WRITE_THROUGH waits for a rename.
bool make_directory_durable(platform_directory*) { return true; }

bool close_file(platform_file* file) {
  bool closed = CloseHandle(file->handle) != 0;
  file->handle = INVALID_HANDLE_VALUE;
  return closed;
}

namespace {

bool identify(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = CreateFileW(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

bool is_same_file(const char* a, const char* b, platform_directory*) {
  file_identity first, second;
  return identify_file(a, &first) && identify_file(b, &second) && first.volume == second.volume &&
         first.index == second.index;
}

bool identify_file(const char* path, file_identity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!identify(path, &info)) return false;
  *identity = file_identity{info.dwVolumeSerialNumber,
                            static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  return true;
}

bool can_write_file(const char* path) {
  HANDLE handle = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  return CloseHandle(handle) != 0 && on_disk;
}

// The directory opened for adding a file, which is refused where the
// directory is missing, its access list denies it or the volume is
// read-only; nothing is added.
bool can_create_file(const char* path) {
  std::string directory(path, last_component_start(path));
  directory += '.';
  HANDLE handle = CreateFileW(wide_path(directory.c_str()).c_str(), FILE_ADD_FILE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

bool remove_file(const char* path, platform_directory*) {
  if (DeleteFileW(wide_path(path).c_str())) return true;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

namespace {

// The directories of the rebuilt file's path, each held open from the check
// to the end of the process, without FILE_SHARE_DELETE, so that none of them
// can be renamed, removed or replaced by a link meanwhile.
std::vector<HANDLE> held_directories;

// Opens the directory `path` itself, never what a reparse point there leads
// to; null when it is missing, no directory, or a reparse point (a symbolic
// link, a junction, a mount point).
HANDLE open_plain_directory(const char* path) {
  // A handle that may only read attributes takes no part in sharing: listing
  // the directory is what makes the missing FILE_SHARE_DELETE hold.
  HANDLE handle = CreateFileW(wide_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace

platform_directory* hold_target_directory(const char* target) {
  std::string path(target, last_component_start(target));
  if (is_absolute_path(path.c_str())) return nullptr;
  for (std::size_t end = 0; end < path.size(); ++end) {
    if (!is_path_separator(path[end])) continue;
    std::size_t start = end;
    while (start > 0 && !is_path_separator(path[start - 1])) --start;
    std::string component = path.substr(start, end - start);
    if (component.empty() || component == ".") continue;
    if (component == "..") return nullptr;
    HANDLE handle = open_plain_directory(path.substr(0, end).c_str());
    if (!handle) return nullptr;
    held_directories.push_back(handle);
  }
  return &the_directory;
}

bool is_path_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

// A drive, with or without a directory after it ("C:x" is relative to that
// drive's own current directory, which may be anywhere), a root, or a server.
bool is_absolute_path(const char* path) {
  return path[0] == '/' || path[0] == '\\' || (path[0] != '\0' && path[1] == ':');
}

bool rejoin_follows_recorded_path() { return false; }

// A reparse point is a link of some kind (symbolic link, junction); a name
// that opens something other than a file on a disk is a device.
path_kind examine_path(const char* path, platform_directory*) {
  const std::wstring wide = wide_path(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? path_kind::absent : path_kind::other;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return path_kind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path_kind::other;
  HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path_kind::other;
  bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return on_disk ? path_kind::file : path_kind::other;
}

// The work files in progress: a rejoin's, or a split's manifest, list and
// parts. The console control handler runs on a thread of its own, so the
// table is guarded by a critical section.
namespace {

struct work_file {
  std::wstring path;                     // set before it is used, under work_guard
  HANDLE handle = INVALID_HANDLE_VALUE;  // while the work file is open
  bool set = false;
};

CRITICAL_SECTION work_guard;
work_file work_files[6 + flush_window];

// The noted work file named `path`, or null where this process gave none
// that name. Under work_guard.
work_file* noted_work_file(const std::wstring& path) {
  for (work_file& work : work_files)
    if (work.set && work.path == path) return &work;
  return nullptr;
}

// Columns of progress on the console, which the handler erases.
volatile LONG console_trail = 0;

void erase_console_trail() {
  LONG columns = console_trail;
  if (columns <= 0) return;
  if (columns > 70) columns = 70;
  char text[3 * 70];
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(make_console_erase(text, columns)), &written,
            nullptr);
}

// Ctrl-C, Ctrl-Break, the console closing, logoff or shutdown: the progress
// and the work files go, then the default handler ends the process. An open
// work file is marked for deletion, which happens as the process's handles
// close.
BOOL WINAPI remove_work_file(DWORD) {
  erase_console_trail();
  EnterCriticalSection(&work_guard);
  for (work_file& work : work_files) {
    if (!work.set) continue;
    if (work.handle != INVALID_HANDLE_VALUE) {
      FILE_DISPOSITION_INFO disposition{TRUE};
      SetFileInformationByHandle(work.handle, FileDispositionInfo, &disposition, sizeof disposition);
    } else {
      DeleteFileW(work.path.c_str());
    }
  }
  LeaveCriticalSection(&work_guard);
  return FALSE;
}

void watch_interruptions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  InitializeCriticalSection(&work_guard);
  SetConsoleCtrlHandler(remove_work_file, TRUE);
}

}  // namespace

platform_directory* open_directory_of(const char* path) {
  std::string directory(path, last_component_start(path));
  directory += '.';
  DWORD attributes = GetFileAttributesW(wide_path(directory.c_str()).c_str());
  bool found = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  return found ? &the_directory : nullptr;
}

platform_file* create_work_file(platform_directory*, const char* target, char* work_name) {
  work_name[0] = '\0';
  watch_interruptions();
  EnterCriticalSection(&work_guard);
  work_file* work = nullptr;
  for (work_file& free : work_files)
    if (!free.set) work = &free;
  work_name_walk walk;
  DWORD error = ERROR_SUCCESS;
  HANDLE handle = INVALID_HANDLE_VALUE;
  while (work && handle == INVALID_HANDLE_VALUE && next_work_name(&walk, work_name, target)) {
    // CREATE_NEW fails on any name already taken, by a file, a directory or
    // a link; DELETE access lets an interruption mark the file for deletion.
    const std::wstring wide = wide_path(work_name);
    handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    // A directory of that name refuses the call as access denied.
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
      error = ERROR_ALREADY_EXISTS;
    if (error == ERROR_FILENAME_EXCED_RANGE && use_short_work_names(&walk)) continue;
    if (error != ERROR_SUCCESS && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  platform_file* file = wrap_handle(handle);
  if (file) {
    work->path = wide_path(work_name);
    work->handle = handle;
    work->set = true;
  } else {
    if (handle != INVALID_HANDLE_VALUE) DeleteFileW(wide_path(work_name).c_str());
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) work_name[0] = '\0';
  }
  LeaveCriticalSection(&work_guard);
  return file;
}

// Windows keeps access rights in the directory's inherited ACL; the file
// gets those of any new file there, and its name from the start.
work_file_end finish_work_file(platform_file* file, platform_directory*, const char* /*target*/, char* work_name) {
  bool stored = flush_to_disk(file);
  EnterCriticalSection(&work_guard);
  if (work_file* work = noted_work_file(wide_path(work_name))) work->handle = INVALID_HANDLE_VALUE;
  bool closed = close_file(file);
  LeaveCriticalSection(&work_guard);
  return closed && stored ? work_file_end::named : work_file_end::unstored;
}

void discard_work_file(platform_file* file, platform_directory*, const char* work_name) {
  EnterCriticalSection(&work_guard);
  if (file) close_file(file);
  if (work_file* work = work_name[0] ? noted_work_file(wide_path(work_name)) : nullptr) {
    DeleteFileW(work->path.c_str());
    work->handle = INVALID_HANDLE_VALUE;
    work->set = false;
  }
  LeaveCriticalSection(&work_guard);
}

bool replace_file(platform_directory*, const char* from, const char* to) {
  EnterCriticalSection(&work_guard);
  const std::wstring source = wide_path(from);
  bool moved =
      MoveFileExW(source.c_str(), wide_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (work_file* work = moved ? noted_work_file(source) : nullptr) work->set = false;
  LeaveCriticalSection(&work_guard);
  return moved;
}

void show_console_trail(std::string_view erase, std::string_view shown) {
  if (!shown.empty()) watch_interruptions();
  console_write(erase);
  console_write(shown);
  console_trail = static_cast<LONG>(shown.size());
  console_flush();
}

bool console_is_terminal() {
  static const bool terminal = [] {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }();
  return terminal;
}

std::int32_t console_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 80;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool names_are_utf8() { return true; }

// On a console the text goes out through WriteConsoleW, which shows any
// script whatever the console's code page; a UTF-8 sequence cut at the end
// of what is held waits for the rest. To a file or a pipe the UTF-8 bytes go
// as they are, through the C runtime's text stream (each LF as CR LF).
namespace {

char console_held[4096];
std::size_t console_count = 0;

// How much of `text` ends on a whole UTF-8 sequence.
std::size_t whole_sequences(const char* text, std::size_t count) {
  std::size_t end = count;
  for (std::size_t back = 0; back < 4 && end > 0; ++back) {
    unsigned char byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) return count;
    if (byte >= 0xC0) {
      std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      return count - (end - 1) >= length ? count : end - 1;
    }
    --end;
  }
  return count;
}

// Bytes that are no UTF-8 at all show as U+FFFD.
void write_console_held() {
  std::size_t whole = whole_sequences(console_held, console_count);
  int units = MultiByteToWideChar(CP_UTF8, 0, console_held, static_cast<int>(whole), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, console_held, static_cast<int>(whole), wide.data(), units);
  DWORD written = 0;
  if (!wide.empty())
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  std::memmove(console_held, console_held + whole, console_count - whole);
  console_count -= whole;
}

}  // namespace

void console_write(std::string_view text) {
  if (!console_is_terminal()) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  for (char c : text) {
    if (console_count == sizeof console_held) write_console_held();
    console_held[console_count++] = c;
  }
}

void console_flush() {
  if (console_is_terminal())
    write_console_held();
  else
    std::fflush(stdout);
}

std::uint32_t clock_milliseconds() { return static_cast<std::uint32_t>(GetTickCount64()); }

// Large pages on Windows need a privilege that users seldom hold.
void prefer_large_pages(void*, std::size_t) {}
