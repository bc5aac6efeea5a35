// Files on POSIX systems, through file descriptors. Buffers and the console
// come from platform_stdio.cpp.
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

struct platform_file {
  int fd;  // -1 while the slot is free
};

// An operation holds three files open at most. The slots stay reachable from
// here when a failed operation returns without closing them: the end of the
// process takes care of that.
static platform_file files[4] = {{-1}, {-1}, {-1}, {-1}};

static platform_file* wrap_descriptor(int fd) {
  if (fd < 0) return nullptr;
  for (platform_file& file : files) {
    if (file.fd < 0) {
      file.fd = fd;
      return &file;
    }
  }
  ::close(fd);
  return nullptr;
}

bool query_file_size(const char* path, file_size* size) {
  struct stat status;
  if (path_has_wildcard(path) || ::stat(path, &status) != 0) return false;
  *size = S_ISDIR(status.st_mode) ? 0 : status.st_size;
  return true;
}

platform_file* open_for_reading(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return wrap_descriptor(fd);
}

platform_file* create_for_writing(const char* path) {
  return wrap_descriptor(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

std::int32_t read_block(platform_file* file, void* buffer, std::int32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    ssize_t got = ::read(file->fd, bytes + done, static_cast<size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::int32_t>(got);
  }
  return done;
}

std::int32_t write_block(platform_file* file, const void* buffer, std::int32_t count) {
  auto* bytes = static_cast<const char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    ssize_t put = ::write(file->fd, bytes + done, static_cast<size_t>(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::int32_t>(put);
  }
  return done;
}

bool flush_to_disk(platform_file* file) { return ::fsync(file->fd) == 0; }

bool close_file(platform_file* file) {
  int result = ::close(file->fd);
  file->fd = -1;
  return result == 0;
}

bool is_same_file(const char* a, const char* b) {
  struct stat first, second;
  if (::stat(a, &first) != 0 || ::stat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }
