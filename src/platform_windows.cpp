// Files on Windows, through Win32 handles: binary always, sizes in 64 bits,
// the same-file test by volume and file index, and a rename that may replace
// its target. Buffers and the console come from platform_stdio.cpp.
#include <windows.h>

#include "platform.h"

struct platform_file {
  HANDLE handle;  // INVALID_HANDLE_VALUE while the slot is free
};

// An operation holds three files open at most. The slots stay reachable from
// here when a failed operation returns without closing them: the end of the
// process takes care of that.
static platform_file files[4] = {
    {INVALID_HANDLE_VALUE}, {INVALID_HANDLE_VALUE}, {INVALID_HANDLE_VALUE}, {INVALID_HANDLE_VALUE}};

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

platform_file* open_for_reading(const char* path) {
  return wrap_handle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

platform_file* create_for_writing(const char* path) {
  return wrap_handle(
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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

bool replace_file(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
