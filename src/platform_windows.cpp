// Files on Windows, through Win32 handles: binary always, sizes in 64 bits,
// the same-file test by volume and file index, and a rename that may replace
// its target. Buffers and the console come from platform_stdio.cpp.
#include <windows.h>

#include "platform.h"
#include "work_name.h"

struct platform_file {
  HANDLE handle;  // INVALID_HANDLE_VALUE while the slot is free
};

// An operation holds four files open at most (a split: input, part, manifest
// and hash list). The slots stay reachable from
// here when a failed operation returns without closing them: the end of the
// process takes care of that.
static platform_file files[6] = {
    {INVALID_HANDLE_VALUE}, {INVALID_HANDLE_VALUE}, {INVALID_HANDLE_VALUE},
    {INVALID_HANDLE_VALUE}, {INVALID_HANDLE_VALUE}, {INVALID_HANDLE_VALUE}};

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
  if (path_has_wildcard(path) || !GetFileAttributesExA(path, GetFileExInfoStandard, &status)) return false;
  *size = status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY
              ? 0
              : static_cast<file_size>(static_cast<ULONGLONG>(status.nFileSizeHigh) << 32 | status.nFileSizeLow);
  return true;
}

void start_platform() {}

// A name may also open a device (CON, NUL, COM1, a named pipe): only a file
// on a disk is taken.
platform_file* open_for_reading(const char* path) {
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return wrap_handle(handle);
}

platform_file* open_input(const char* path) { return open_for_reading(path); }

// A link (any reparse point), directory or device at the name is refused,
// and so is anything that opens as other than a file on a disk.
platform_file* create_for_writing(const char* path) {
  path_kind kind = examine_path(path);
  if (kind != path_kind::absent && kind != path_kind::file) return nullptr;
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return wrap_handle(handle);
}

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

std::int32_t read_block_at(platform_file* file, file_size offset, void* buffer, std::int32_t count) {
  LARGE_INTEGER target, previous;
  target.QuadPart = offset;
  LARGE_INTEGER here{};
  if (!SetFilePointerEx(file->handle, here, &previous, FILE_CURRENT) ||
      !SetFilePointerEx(file->handle, target, nullptr, FILE_BEGIN))
    return -1;
  std::int32_t got = read_block(file, buffer, count);
  return SetFilePointerEx(file->handle, previous, nullptr, FILE_BEGIN) ? got : -1;
}

// Block cloning (FSCTL_DUPLICATE_EXTENTS_TO_FILE on ReFS) wants cluster-
// aligned ranges; the buffer path serves every volume alike.
file_size copy_in_kernel(platform_file*, platform_file*, file_size) { return copy_unavailable; }

bool flush_to_disk(platform_file* file) { return FlushFileBuffers(file->handle) != 0; }

bool close_file(platform_file* file) {
  bool closed = CloseHandle(file->handle) != 0;
  file->handle = INVALID_HANDLE_VALUE;
  return closed;
}

namespace {

bool identify(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

bool is_same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return identify(a, &first) && identify(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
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
path_kind examine_path(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? path_kind::absent : path_kind::other;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return path_kind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path_kind::other;
  HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path_kind::other;
  bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return on_disk ? path_kind::file : path_kind::other;
}

// The work file of a rejoin in progress. The console control handler runs on
// a thread of its own, so the two are guarded by a critical section.
namespace {

CRITICAL_SECTION work_guard;
char work_path[1100];
HANDLE work_handle = INVALID_HANDLE_VALUE;  // while the work file is open
bool work_path_set = false;

// Ctrl-C, Ctrl-Break, the console closing, logoff or shutdown: the work file
// goes, then the default handler ends the process. An open work file is
// marked for deletion, which happens as the process's handles close.
BOOL WINAPI remove_work_file(DWORD) {
  EnterCriticalSection(&work_guard);
  if (work_handle != INVALID_HANDLE_VALUE) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(work_handle, FileDispositionInfo, &disposition, sizeof disposition);
  } else if (work_path_set) {
    DeleteFileA(work_path);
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

platform_file* create_work_file(const char* target, char* work_name) {
  work_name[0] = '\0';
  if (lstrlenA(target) + 16 > static_cast<int>(sizeof work_path)) return nullptr;
  watch_interruptions();
  EnterCriticalSection(&work_guard);
  work_name_walk walk;
  DWORD error = ERROR_SUCCESS;
  HANDLE handle = INVALID_HANDLE_VALUE;
  while (handle == INVALID_HANDLE_VALUE && next_work_name(&walk, work_name, target)) {
    // CREATE_NEW fails on any name already taken, by a file, a directory or
    // a link; DELETE access lets an interruption mark the file for deletion.
    handle = CreateFileA(work_name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    // A directory of that name refuses the call as access denied.
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesA(work_name) != INVALID_FILE_ATTRIBUTES)
      error = ERROR_ALREADY_EXISTS;
    if (error == ERROR_FILENAME_EXCED_RANGE && use_short_work_names(&walk)) continue;
    if (error != ERROR_SUCCESS && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  platform_file* file = wrap_handle(handle);
  if (file) {
    lstrcpyA(work_path, work_name);
    work_handle = handle;
    work_path_set = true;
  } else {
    if (handle != INVALID_HANDLE_VALUE) DeleteFileA(work_name);
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) work_name[0] = '\0';
  }
  LeaveCriticalSection(&work_guard);
  return file;
}

// Windows keeps access rights in the directory's inherited ACL; the file
// gets those of any new file there, and its name from the start.
bool finish_work_file(platform_file* file, const char* /*target*/, char* /*work_name*/) {
  bool stored = flush_to_disk(file);
  EnterCriticalSection(&work_guard);
  work_handle = INVALID_HANDLE_VALUE;
  bool closed = close_file(file);
  LeaveCriticalSection(&work_guard);
  return closed && stored;
}

void discard_work_file(platform_file* file) {
  EnterCriticalSection(&work_guard);
  if (file) close_file(file);
  if (work_path_set) DeleteFileA(work_path);
  work_handle = INVALID_HANDLE_VALUE;
  work_path_set = false;
  LeaveCriticalSection(&work_guard);
}

bool replace_file(const char* from, const char* to) {
  EnterCriticalSection(&work_guard);
  bool moved = MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (moved) work_path_set = false;
  LeaveCriticalSection(&work_guard);
  return moved;
}

bool console_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::int32_t console_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 80;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool names_are_utf8() { return true; }

std::uint32_t clock_milliseconds() { return static_cast<std::uint32_t>(GetTickCount64()); }
