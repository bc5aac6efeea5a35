// Files on POSIX systems, through file descriptors. Buffers and the console
// come from platform_stdio.cpp.
#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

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

void start_platform() {
  for (int fd = 0; fd <= 2; ++fd) {
    // open() takes the lowest free descriptor, which is this one.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd) break;
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

bool query_file_size(const char* path, file_size* size) {
  struct stat status;
  if (path_has_wildcard(path) || ::stat(path, &status) != 0) return false;
  *size = S_ISDIR(status.st_mode) ? 0 : status.st_size;
  return true;
}

// O_NONBLOCK lets the open of a FIFO return at once, so that it can be
// refused instead of waiting for a writer; for a regular file it means nothing.
platform_file* open_for_reading(const char* path) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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

std::int32_t read_block_at(platform_file* file, file_size offset, void* buffer, std::int32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(file->fd, bytes + done, static_cast<size_t>(count - done), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::int32_t>(got);
  }
  return done;
}

#if defined(__linux__)
// Only a copy that shares blocks is worth the kernel's trouble here: the
// bytes are read through the buffer for their checksum anyway, and a copy
// that moves them (copy_file_range on tmpfs or ext4) measured slower than
// the buffer's write. FICLONERANGE shares them or refuses at once: on file
// systems that cannot (EOPNOTSUPP, ENOTTY, EXDEV), or where the ranges do
// not lie on block boundaries (EINVAL).
file_size copy_in_kernel(platform_file* from, file_size offset, platform_file* to, file_size count) {
  struct stat status;
  off_t position = ::lseek(to->fd, 0, SEEK_CUR);
  if (::fstat(from->fd, &status) != 0 || position < 0) return copy_unavailable;
  file_size length = status.st_size - offset < count ? status.st_size - offset : count;
  if (length <= 0) return 0;  // a length of 0 would clone to the end of the file
  struct file_clone_range range;
  range.src_fd = from->fd;
  range.src_offset = static_cast<std::uint64_t>(offset);
  range.src_length = static_cast<std::uint64_t>(length);
  range.dest_offset = static_cast<std::uint64_t>(position);
  int result;
  do result = ::ioctl(to->fd, FICLONERANGE, &range);
  while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    bool cannot_share = error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
                        error == ENOSYS || error == EPERM;
    return cannot_share ? copy_unavailable : copy_failed;
  }
  return ::lseek(to->fd, length, SEEK_CUR) < 0 ? copy_failed : length;
}
#else
file_size copy_in_kernel(platform_file*, file_size, platform_file*, file_size) { return copy_unavailable; }
#endif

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

// The work file of a rejoin in progress, which an interruption removes. The
// path is copied here because the handler may run at any moment.
namespace {

char work_path[1100];
volatile sig_atomic_t work_path_set = 0;
constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_work_file_and_stop(int signal_number) {
  if (work_path_set) ::unlink(work_path);
  // The signal is held back inside its handler: it ends the process, with the
  // usual status, as soon as the handler returns.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Handlers go in only where the signal is not ignored: a rejoin started
// under nohup or in the background keeps running as the shell meant it to.
void watch_interruptions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_work_file_and_stop;
  for (int signal_number : interruptions) ::sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : interruptions) {
    struct sigaction previous;
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
      ::sigaction(signal_number, &action, nullptr);
  }
}

// Creating, moving or removing the work file and noting it for the handler
// happen with the interruptions held, so that the handler never removes a
// name that is not, or no longer, the work file's.
struct interruptions_held {
  sigset_t previous;
  interruptions_held() {
    sigset_t held;
    ::sigemptyset(&held);
    for (int signal_number : interruptions) ::sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &previous);
  }
  ~interruptions_held() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

// fsync of the directory makes a rename survive a power cut. Some file
// systems cannot sync a directory; the rename has happened all the same.
void sync_directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  char directory[sizeof work_path];
  std::size_t length = slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
  if (length >= sizeof directory) return;
  std::memcpy(directory, path, length);
  std::strcpy(directory + length, ".");
  int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

platform_file* create_work_file(const char* path) {
  if (std::strlen(path) >= sizeof work_path) return nullptr;
  watch_interruptions();
  interruptions_held held;
  // Read access too: a rejoin reads back what the kernel copied into it.
  int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  platform_file* file = wrap_descriptor(fd);
  if (!file) {
    ::unlink(path);
    return nullptr;
  }
  std::strcpy(work_path, path);
  work_path_set = 1;
  return file;
}

bool finish_work_file(platform_file* file, const char* target) {
  struct stat status;
  mode_t mode;
  if (::stat(target, &status) == 0 && S_ISREG(status.st_mode)) {
    // Only root may give a file away, so for anyone else this may fail and
    // the file stays theirs. The owner goes first: it clears the set-ID bits.
    [[maybe_unused]] int given = ::fchown(file->fd, status.st_uid, status.st_gid);
    mode = status.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool stored = ::fchmod(file->fd, mode) == 0 && flush_to_disk(file);
  return close_file(file) && stored;
}

void discard_work_file(platform_file* file, const char* path) {
  interruptions_held held;
  if (file) close_file(file);
  ::unlink(path);
  work_path_set = 0;
}

bool replace_file(const char* from, const char* to) {
  {
    interruptions_held held;
    if (std::rename(from, to) != 0) return false;
    work_path_set = 0;
  }
  sync_directory_of(to);
  return true;
}

bool console_is_terminal() { return ::isatty(1) == 1; }

std::uint32_t clock_milliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec) * 1000u + static_cast<std::uint32_t>(now.tv_nsec / 1000000);
}
