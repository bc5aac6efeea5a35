// Files on POSIX systems, through file descriptors. Buffers and the console
// come from platform_stdio.cpp.
#include "platform.h"
#include "work_name.h"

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
  int fd;        // -1 while the slot is free
  bool unnamed;  // a work file that has no name yet
};

// An operation holds three files open at most. The slots stay reachable from
// here when a failed operation returns without closing them: the end of the
// process takes care of that.
static platform_file files[4] = {{-1, false}, {-1, false}, {-1, false}, {-1, false}};

static platform_file* wrap_descriptor(int fd) {
  if (fd < 0) return nullptr;
  for (platform_file& file : files) {
    if (file.fd < 0) {
      file = platform_file{fd, false};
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
  if (S_ISDIR(status.st_mode)) {
    *size = 0;
    return true;
  }
  if (S_ISREG(status.st_mode)) {
    *size = status.st_size;
    return true;
  }
  if (!S_ISBLK(status.st_mode)) return false;
  // A block device reports no size of its own: its end tells.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  off_t end = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  if (end < 0) return false;
  *size = end;
  return true;
}

namespace {

// Keeps `fd` when it is a regular file (or, with `disks_too`, a block
// device), back in blocking mode; closes anything else. Opening with
// O_NONBLOCK is what lets a FIFO be refused here instead of holding the open
// until a writer comes; for a file or disk it means nothing.
platform_file* keep_if_file(int fd, bool disks_too) {
  if (fd < 0) return nullptr;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || (disks_too && S_ISBLK(status.st_mode)))) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return wrap_descriptor(fd);
}

platform_file* open_readable(const char* path, bool disks_too) {
  platform_file* file = keep_if_file(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC), disks_too);
  if (file) ::posix_fadvise(file->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

}  // namespace

platform_file* open_for_reading(const char* path) { return open_readable(path, false); }

platform_file* open_input(const char* path) { return open_readable(path, true); }

// O_NOFOLLOW refuses a link; a FIFO or device opens without effect and is
// refused after (O_TRUNC touches neither). Read access too: a split reads
// back what the kernel copied into a part.
platform_file* create_for_writing(const char* path) {
  return keep_if_file(::open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666), false);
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
// bytes are read back through the buffer for their checksum anyway, and a
// copy that moves them (copy_file_range on tmpfs or ext4) measured slower
// than the buffer's write. FICLONERANGE shares them or refuses at once: on file
// systems that cannot (EOPNOTSUPP, ENOTTY, EXDEV), or where the ranges do
// not lie on block boundaries (EINVAL).
file_size copy_in_kernel(platform_file* from, platform_file* to, file_size count) {
  struct stat status;
  off_t offset = ::lseek(from->fd, 0, SEEK_CUR);
  off_t position = ::lseek(to->fd, 0, SEEK_CUR);
  // A block device reports no size here, and is read through the buffer.
  if (::fstat(from->fd, &status) != 0 || !S_ISREG(status.st_mode) || offset < 0 || position < 0)
    return copy_unavailable;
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
  bool moved = ::lseek(to->fd, length, SEEK_CUR) >= 0 && ::lseek(from->fd, length, SEEK_CUR) >= 0;
  return moved ? length : copy_failed;
}
#else
file_size copy_in_kernel(platform_file*, platform_file*, file_size) { return copy_unavailable; }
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

char** program_arguments(int*, char** argv) { return argv; }

void adopt_recorded_path(char*, std::size_t) {}

bool is_path_separator(char c) { return c == '/'; }

bool is_absolute_path(const char* path) { return path[0] == '/'; }

bool rejoin_follows_recorded_path() { return false; }

path_kind examine_path(const char* path) {
  struct stat status;
  if (::lstat(path, &status) != 0) return errno == ENOENT ? path_kind::absent : path_kind::other;
  if (S_ISREG(status.st_mode)) return path_kind::file;
  return S_ISLNK(status.st_mode) ? path_kind::link : path_kind::other;
}

// The name of a rejoin's work file once it has one, which an interruption
// removes. It is copied here because the handler may run at any moment.
namespace {

char work_path[1100];
volatile sig_atomic_t work_path_set = 0;

// Signals whose default is to stop, continue or be ignored leave the process
// running; SIGKILL and SIGSTOP cannot be caught. Every other one ends it.
bool ends_process(int signal_number) {
  for (int harmless : {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
    if (signal_number == harmless) return false;
  return true;
}

extern "C" void remove_work_file_and_stop(int signal_number) {
  if (work_path_set) ::unlink(work_path);
  // The signal is held back inside its handler: it ends the process, with the
  // usual status, as soon as the handler returns.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Handlers go in only where the signal is not ignored: a rejoin started
// under nohup or in the background keeps running as the shell meant it to.
// Numbers the C library keeps for itself refuse the handler, as they should.
void watch_interruptions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_work_file_and_stop;
  ::sigfillset(&action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction previous;
    if (ends_process(signal_number) && ::sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler != SIG_IGN)
      ::sigaction(signal_number, &action, nullptr);
  }
}

// Naming, moving or removing the work file and noting it for the handler
// happen with every signal held, so that the handler never removes a name
// that is not, or no longer, the work file's.
struct interruptions_held {
  sigset_t previous;
  interruptions_held() {
    sigset_t held;
    ::sigfillset(&held);
    ::sigprocmask(SIG_BLOCK, &held, &previous);
  }
  ~interruptions_held() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

void note_work_path(const char* name) {
  std::strcpy(work_path, name);
  work_path_set = 1;
}

// Tries the work names of `target` in turn until `attempt` (0 when it had
// the name, else an errno value) has one. A name that is taken moves on to
// the next; one the file system finds too long, to the short form. On
// failure `work_name` keeps the last name tried when all were taken, and is
// empty after any other error.
template <typename Attempt>
bool claim_work_name(const char* target, char* work_name, Attempt attempt) {
  work_name_walk walk;
  int error = 0;
  while (next_work_name(&walk, work_name, target)) {
    error = attempt(work_name);
    if (error == 0) return true;
    if (error == ENAMETOOLONG && use_short_work_names(&walk)) continue;
    if (error != EEXIST) break;
  }
  if (error != EEXIST) work_name[0] = '\0';
  return false;
}

// The directory `target` lies in, as a path that opens it.
void directory_of(const char* target, char (&directory)[sizeof work_path]) {
  const char* slash = std::strrchr(target, '/');
  std::size_t length = slash ? static_cast<std::size_t>(slash - target) + 1 : 0;
  std::memcpy(directory, target, length);
  std::strcpy(directory + length, ".");
}

// fsync of the directory makes a rename survive a power cut. Some file
// systems cannot sync a directory; the rename has happened all the same.
void sync_directory_of(const char* path) {
  char directory[sizeof work_path];
  directory_of(path, directory);
  int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A file without a name in `target`'s directory, or -1 where the file system
// (or the kernel) has no such thing. Read access too: a rejoin reads back
// what the kernel copied into it.
int open_unnamed(const char* target) {
#if defined(O_TMPFILE)
  char directory[sizeof work_path];
  directory_of(target, directory);
  return ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
  (void)target;
  return -1;
#endif
}

// Gives the unnamed file `fd` the name `name`, which must be free. Linking
// by descriptor needs a privilege that /proc/self/fd does without.
int link_unnamed(int fd, const char* name) {
#if defined(AT_EMPTY_PATH)
  if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST || errno == ENAMETOOLONG) return errno;
#endif
  char through_proc[64];
  std::snprintf(through_proc, sizeof through_proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, through_proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

platform_file* create_work_file(const char* target, char* work_name) {
  work_name[0] = '\0';
  if (std::strlen(target) + 16 > sizeof work_path) return nullptr;
  watch_interruptions();
  int fd = open_unnamed(target);
  if (fd >= 0) {
    // The name it will take must be free now, so that a directory full of
    // leftovers is found before any part is read.
    auto is_free = [](const char* name) {
      struct stat status;
      if (::lstat(name, &status) == 0) return EEXIST;
      return errno == ENOENT ? 0 : errno;
    };
    if (!claim_work_name(target, work_name, is_free)) {
      ::close(fd);
      return nullptr;
    }
    platform_file* file = wrap_descriptor(fd);
    if (file) file->unnamed = true;
    return file;
  }
  interruptions_held held;
  auto create = [&fd](const char* name) {
    fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? errno : 0;
  };
  if (!claim_work_name(target, work_name, create)) return nullptr;
  platform_file* file = wrap_descriptor(fd);
  if (!file) {
    ::unlink(work_name);
    return nullptr;
  }
  note_work_path(work_name);
  return file;
}

bool finish_work_file(platform_file* file, const char* target, char* work_name) {
  struct stat status;
  mode_t mode;
  if (::lstat(target, &status) == 0 && S_ISREG(status.st_mode)) {
    // Only root may give a file away, so for anyone else this may fail and
    // the file stays theirs.
    [[maybe_unused]] int given = ::fchown(file->fd, status.st_uid, status.st_gid);
    mode = status.st_mode & 0777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool stored = ::fchmod(file->fd, mode) == 0 && flush_to_disk(file);
  if (stored && file->unnamed) {
    interruptions_held held;
    int fd = file->fd;
    stored = claim_work_name(target, work_name, [fd](const char* name) { return link_unnamed(fd, name); });
    if (stored) note_work_path(work_name);
  }
  return close_file(file) && stored;
}

void discard_work_file(platform_file* file) {
  interruptions_held held;
  if (file) close_file(file);
  if (work_path_set) ::unlink(work_path);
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

std::int32_t console_columns() {
  struct winsize size;
  if (::ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool names_are_utf8() { return true; }

void console_write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void console_flush() { std::fflush(stdout); }

std::uint32_t clock_milliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec) * 1000u + static_cast<std::uint32_t>(now.tv_nsec / 1000000);
}
