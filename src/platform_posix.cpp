// Files on POSIX systems, through file descriptors. Buffers and the console
// come from platform_stdio.cpp.
#include "platform.h"
#include "work_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

struct platform_file {
  int fd = -1;           // -1 while the slot is free
  bool unnamed = false;  // a work file that has no name yet
};

// A split holds its input, manifest, list and the part in hand open, and the
// parts of its flush window; a check or a rejoin, its manifest, list and
// output, and each part in flight with the stream its hashing worker reads
// (two for each of the 17 in flight at most: 16 workers, one waiting). The
// slots stay reachable from here when a failed operation returns without
// closing them: the end of the process takes care of that.
static platform_file files[4 + flush_window + 2 * 17];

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
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one. Where
    // there is no /dev/null (an empty chroot), the root directory opened for
    // reading stands in: every read and write on it fails.
    if (::open("/dev/null", O_RDWR) != fd && ::open("/", O_RDONLY | O_DIRECTORY) != fd) break;
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Files of proc, sysfs and their kin are made up as they are read: their
// sizes say nothing (4096 for 23 bytes, or 0 for a page of text), and what
// they hold changes from one read to the next, so no set could be their copy.
// Every file system of the kernel's that holds no file data, by the type
// statfs gives (linux/magic.h, and the kernel's own sources for those it
// does not list). tmpfs, ramfs and hugetlbfs hold data, and are not here.
#if defined(__linux__)
constexpr unsigned long pseudo_file_systems[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x62656570,  // configfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x7655821,   // resctrl
    0xcafe4a11,  // bpf
    0x6165676c,  // pstore
    0xde5e81e4,  // efivarfs
    0x19800202,  // mqueue
    0x42494e4d,  // binfmt_misc
    0x65735543,  // fusectl
    0x6e667364,  // nfsd
    0x67596969,  // rpc_pipefs
    0x9fa1,      // openpromfs
    0x9fa2,      // usbfs
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x5a3c69f0,  // apparmorfs
    0x6e736673,  // nsfs
    0x50494446,  // pidfs
    0x1cd1,      // devpts
    0x6c6f6f70,  // binderfs
    0xabba1974,  // xenfs
    0x0187,      // autofs
    0x50495045,  // pipefs
    0x534f434b,  // sockfs
    0x09041934,  // anon_inodefs
    0x62646576,  // bdev
    0x444d4142,  // dma-buf
    0x454d444d,  // devmem
    0x5345434d,  // secretmem
    0x11307854,  // mtd_inodefs
    0xaee71ee7,  // gadgetfs
    0xa647361,   // functionfs
    0x687970,    // hypfs (s390)
    0x23c9b64e,  // spufs (Cell)
};
#endif

bool is_on_pseudo_file_system([[maybe_unused]] const char* path) {
#if defined(__linux__)
  struct statfs system;
  if (::statfs(path, &system) != 0) return false;
  for (unsigned long magic : pseudo_file_systems)
    if ((static_cast<unsigned long>(system.f_type) & 0xffffffffUL) == magic) return true;
#endif
  return false;
}

}  // namespace

bool query_file_size(const char* path, file_size* size) {
  struct stat status;
  if (path_has_wildcard(path) || ::stat(path, &status) != 0 || is_on_pseudo_file_system(path)) return false;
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

bool write_block_at(platform_file* file, file_size offset, const void* buffer, std::int32_t count) {
  auto* bytes = static_cast<const char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(file->fd, bytes + done, static_cast<size_t>(count - done), offset + done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::int32_t>(put);
  }
  return true;
}

bool end_file_at(platform_file* file, file_size size) {
  int cut;
  do cut = ::ftruncate(file->fd, size);
  while (cut != 0 && errno == EINTR);
  return cut == 0 && ::lseek(file->fd, size, SEEK_SET) == size;
}

bool list_names_beside(const char* path, void (*visit)(const char* name, void* context), void* context) {
  std::size_t start = last_component_start(path);
  std::string_view stem(path + start);
  int directory;
  if (start == 0) {
    directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    std::string_view folder(path, start);
    char name[4096];
    if (folder.size() >= sizeof name) return false;
    folder.copy(name, folder.size());
    name[folder.size()] = '\0';
    directory = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (directory < 0) return false;
  DIR* listing = ::fdopendir(directory);
  if (!listing) {
    ::close(directory);
    return false;
  }
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (!name.starts_with(stem)) continue;
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    visit(entry->d_name, context);
  }
  ::closedir(listing);
  return true;
}

#if defined(__linux__)
namespace {

// copy_file_range in pieces of at most 1 GiB, up to `count` or the first
// call that copies nothing; whatever stopped it (the end of `from`, an error,
// a file system that copies nothing) the buffer meets again for the rest.
file_size move_in_kernel(platform_file* from, platform_file* to, file_size count) {
  file_size done = 0;
  while (done < count) {
    file_size left = count - done;
    auto ask = static_cast<size_t>(left < (file_size{1} << 30) ? left : file_size{1} << 30);
    ssize_t got = ::copy_file_range(from->fd, nullptr, to->fd, nullptr, ask, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done > 0 ? done : copy_unavailable;
}

}  // namespace

// A copy that shares blocks is always worth having: FICLONERANGE shares them
// or refuses at once, on file systems that cannot (EOPNOTSUPP, ENOTTY, EXDEV)
// or where the ranges do not lie on block boundaries (EINVAL). A copy that
// moves the bytes (copy_file_range on tmpfs or ext4) saves the program one
// pass over them only where it does not read them back: measured slower than
// the buffer's read and write where it does, so callers ask for it.
file_size copy_in_kernel(platform_file* from, platform_file* to, file_size count, bool or_move) {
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
    if (cannot_share && or_move) return move_in_kernel(from, to, length);
    return cannot_share ? copy_unavailable : copy_failed;
  }
  bool moved = ::lseek(to->fd, length, SEEK_CUR) >= 0 && ::lseek(from->fd, length, SEEK_CUR) >= 0;
  return moved ? length : copy_failed;
}
#else
file_size copy_in_kernel(platform_file*, platform_file*, file_size, bool) { return copy_unavailable; }
#endif

bool reads_in_parallel([[maybe_unused]] const char* path) {
#if defined(__linux__)
  char directory[1100];
  std::size_t length = last_component_start(path);
  if (length + 2 > sizeof directory) return false;
  std::memcpy(directory, path, length);
  std::strcpy(directory + length, ".");
  struct statfs system;
  return ::statfs(directory, &system) == 0 && system.f_type != 0x65735546;  // FUSE_SUPER_MAGIC
#else
  return true;
#endif
}

platform_file* open_again(platform_file* file) { return wrap_descriptor(::fcntl(file->fd, F_DUPFD_CLOEXEC, 0)); }

bool reserve_room([[maybe_unused]] platform_file* file, [[maybe_unused]] file_size bytes) {
#if defined(__linux__)
  int result;
  do result = ::fallocate(file->fd, FALLOC_FL_KEEP_SIZE, 0, bytes);
  while (result != 0 && errno == EINTR);
  return result == 0 || (errno != ENOSPC && errno != EDQUOT && errno != EFBIG);
#else
  return true;
#endif
}

bool flush_to_disk(platform_file* file) { return ::fsync(file->fd) == 0; }

void start_writeback([[maybe_unused]] platform_file* file) {
#if defined(__linux__)
  ::sync_file_range(file->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool close_file(platform_file* file) {
  int result = ::close(file->fd);
  file->fd = -1;
  return result == 0;
}

// A directory held open: every name in it is then reached through this
// descriptor, never through its path again, so the directory that was
// checked is the one written, whatever is renamed or linked meanwhile.
struct platform_directory {
  int fd = -1;  // -1 while the slot is free
};

namespace {

// A rejoin holds its target's directory, a split its set's.
platform_directory directories[2];

platform_directory* wrap_directory(int fd) {
  if (fd < 0) return nullptr;
  for (platform_directory& directory : directories) {
    if (directory.fd < 0) {
      directory.fd = fd;
      return &directory;
    }
  }
  ::close(fd);
  return nullptr;
}

// Where `path` is reached: its last component in `within`, or the path as
// it stands.
struct place {
  int directory;
  const char* name;
};

place locate(const char* path, platform_directory* within) {
  if (!within) return {AT_FDCWD, path};
  return {within->fd, path + last_component_start(path)};
}

bool identify(const char* path, struct stat* status, platform_directory* within = nullptr) {
  place at = locate(path, within);
  return ::fstatat(at.directory, at.name, status, 0) == 0;
}

// Opens `text` (a directory, relative) one component at a time, refusing
// every link, "..", and anything that is no directory: the walk for kernels
// without openat2.
int open_directory_walking(const char* text) {
  int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char component[1100];
  for (const char* at = text; directory >= 0 && *at;) {
    std::size_t length = std::strcspn(at, "/");
    std::memcpy(component, at, length);
    component[length] = '\0';
    at += length + (at[length] == '/');
    if (length == 0 || std::strcmp(component, ".") == 0) continue;
    int next = std::strcmp(component, "..") == 0
                   ? -1
                   : ::openat(directory, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(directory);
    directory = next;
  }
  return directory;
}

// openat2 resolves the whole path beneath the current directory in one call:
// a link that stays inside is followed, one that leaves (by "..", or to an
// absolute path) is refused, as are /proc's magic links. -2 where the kernel
// (or a filter in front of it) has no openat2.
int open_directory_beneath([[maybe_unused]] const char* text) {
#if defined(__linux__) && defined(SYS_openat2)
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, AT_FDCWD, text, &how, sizeof how);
  while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0) return static_cast<int>(fd);
  return errno == ENOSYS || errno == EPERM ? -2 : -1;
#else
  return -2;
#endif
}

}  // namespace

platform_directory* hold_target_directory(const char* target) {
  std::size_t length = last_component_start(target);
  char text[1100];
  if (length >= sizeof text || target[0] == '/') return nullptr;
  std::memcpy(text, target, length);
  text[length] = '\0';
  int directory = length == 0 ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : open_directory_beneath(text);
  if (directory == -2) directory = open_directory_walking(text);
  return wrap_directory(directory);
}

bool is_same_file(const char* a, const char* b, platform_directory* a_within) {
  struct stat first, second;
  if (!identify(a, &first, a_within) || !identify(b, &second)) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool identify_file(const char* path, file_identity* identity) {
  struct stat status;
  if (!identify(path, &status)) return false;
  *identity = file_identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
}

bool can_write_file(const char* path) {
  platform_file* file = keep_if_file(::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), false);
  return file && close_file(file);
}

bool remove_file(const char* path, platform_directory* within) {
  place at = locate(path, within);
  return ::unlinkat(at.directory, at.name, 0) == 0 || errno == ENOENT;
}

char** program_arguments(int*, char** argv) { return argv; }

void adopt_recorded_path(char*, std::size_t) {}

bool is_path_separator(char c) { return c == '/'; }

bool is_absolute_path(const char* path) { return path[0] == '/'; }

bool rejoin_follows_recorded_path() { return false; }

path_kind examine_path(const char* path, platform_directory* within) {
  struct stat status;
  place at = locate(path, within);
  if (::fstatat(at.directory, at.name, &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? path_kind::absent : path_kind::other;
  if (S_ISREG(status.st_mode)) return path_kind::file;
  return S_ISLNK(status.st_mode) ? path_kind::link : path_kind::other;
}

// The names work files have, which an interruption removes: a split's
// manifest, list and parts at once, where they cannot be unnamed. Each is
// copied here because the handler may run at any moment, and changes only
// while every signal is held.
namespace {

struct work_path {
  int directory;  // where `name` lies
  char name[272];  // a name of one component: one too long became KORVANDE.KVP
  volatile sig_atomic_t set;
};
work_path work_paths[4 + flush_window];

// Signals whose default is to stop, continue or be ignored leave the process
// running; SIGKILL and SIGSTOP cannot be caught. Every other one ends it.
bool ends_process(int signal_number) {
  for (int harmless : {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
    if (signal_number == harmless) return false;
  return true;
}

// The progress on the terminal, which the handlers erase and draw again:
// trail_text holds console_trail characters. Both change only while every
// signal is held.
char trail_text[64];
volatile sig_atomic_t console_trail = 0;

// The progress goes from the screen; a terminal that echoes the key which
// sent the signal (^C, ^\, ^Z) has put two more columns after it, which go
// too.
void erase_console_trail(int signal_number, const siginfo_t* info) {
  std::int32_t columns = console_trail;
  if (columns <= 0) return;
  struct termios modes;
  if (info && info->si_code == SI_KERNEL &&
      (signal_number == SIGINT || signal_number == SIGQUIT || signal_number == SIGTSTP) &&
      ::tcgetattr(1, &modes) == 0 && (modes.c_lflag & (ECHO | ECHOCTL)) == (ECHO | ECHOCTL))
    columns += 2;
  char text[3 * 70];
  if (columns > 70) columns = 70;
  [[maybe_unused]] ssize_t written = ::write(1, text, make_console_erase(text, columns));
}

// Ctrl-Z: the progress leaves the screen before the process stops, which it
// then does as it would have without the handler; once continued (fg), the
// progress is drawn again where the cursor stands, and the run's own redraws
// go on from there.
extern "C" void erase_and_stop(int signal_number, siginfo_t* info, void*) {
  int saved_errno = errno;
  erase_console_trail(signal_number, info);
  struct sigaction handler, plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  ::sigaction(SIGTSTP, &plain, &handler);
  ::raise(SIGTSTP);
  sigset_t stop, held;
  ::sigemptyset(&stop);
  ::sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, &held);
  // Stopped here until continued.
  ::sigprocmask(SIG_SETMASK, &held, nullptr);
  ::sigaction(SIGTSTP, &handler, nullptr);
  std::int32_t length = console_trail;
  if (length > 0) [[maybe_unused]] ssize_t written = ::write(1, trail_text, static_cast<std::size_t>(length));
  errno = saved_errno;
}

extern "C" void remove_work_file_and_stop(int signal_number, siginfo_t* info, void*) {
  erase_console_trail(signal_number, info);
  for (work_path& path : work_paths)
    if (path.set) ::unlinkat(path.directory, path.name, 0);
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
  action.sa_sigaction = remove_work_file_and_stop;
  action.sa_flags = SA_SIGINFO;
  ::sigfillset(&action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction previous;
    if (ends_process(signal_number) && ::sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler != SIG_IGN)
      ::sigaction(signal_number, &action, nullptr);
  }
}

// Only once there is progress to erase, and only where the terminal's stop
// is not ignored (a shell without job control ignores it for its children).
void watch_terminal_stop() {
  static bool installed = false;
  struct sigaction previous;
  if (installed || ::sigaction(SIGTSTP, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  installed = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = erase_and_stop;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigfillset(&action.sa_mask);
  ::sigaction(SIGTSTP, &action, nullptr);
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

// Notes a name given to a work file in `at`; false where it cannot be
// noted, and so must not be given.
bool note_work_path(place at) {
  if (std::strlen(at.name) >= sizeof work_paths[0].name) return false;
  for (work_path& path : work_paths) {
    if (path.set) continue;
    path.directory = at.directory;
    std::strcpy(path.name, at.name);
    path.set = 1;
    return true;
  }
  return false;
}

// The noted name at `at`, or null where this process gave none there.
work_path* noted_work_path(place at) {
  for (work_path& path : work_paths)
    if (path.set && path.directory == at.directory && std::strcmp(path.name, at.name) == 0) return &path;
  return nullptr;
}

// Tries the work names of `target` in `directory` in turn until `attempt`
// (0 when it had the name, else an errno value) has one. A name that is
// taken moves on to the next; one the file system finds too long, to the
// short form. On failure `work_name` keeps the last name tried when all were
// taken, and is empty after any other error; `taken` tells which.
template <typename Attempt>
bool claim_work_name(platform_directory* directory, const char* target, char* work_name, Attempt attempt,
                     bool* taken = nullptr) {
  work_name_walk walk;
  int error = 0;
  while (next_work_name(&walk, work_name, target)) {
    error = attempt(locate(work_name, directory));
    if (error == 0) return true;
    if (error == ENAMETOOLONG && use_short_work_names(&walk)) continue;
    if (error != EEXIST) break;
  }
  if (error != EEXIST) work_name[0] = '\0';
  if (taken) *taken = error == EEXIST;
  return false;
}

// The directory `path` lies in, opened as its path names it.
int open_directory_fd(const char* path) {
  char directory[1100];
  std::size_t length = last_component_start(path);
  if (length + 2 > sizeof directory) return -1;
  std::memcpy(directory, path, length);
  std::strcpy(directory + length, ".");
  return ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A file without a name in `directory`, or -1 where the file system (or the
// kernel) has no such thing. Read access too: a split and a rejoin read back
// what the kernel copied into it.
int open_unnamed([[maybe_unused]] platform_directory* directory) {
#if defined(O_TMPFILE)
  return ::openat(directory->fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
  return -1;
#endif
}

// Gives the unnamed file `fd` the name `at`, which must be free. Linking by
// descriptor needs a privilege that /proc/self/fd does without.
int link_unnamed(int fd, place at) {
#if defined(AT_EMPTY_PATH)
  if (::linkat(fd, "", at.directory, at.name, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST || errno == ENAMETOOLONG) return errno;
#endif
  char through_proc[64];
  std::snprintf(through_proc, sizeof through_proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, through_proc, at.directory, at.name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

platform_directory* open_directory_of(const char* path) { return wrap_directory(open_directory_fd(path)); }

bool can_create_file(const char* path) {
  int directory = open_directory_fd(path);
  if (directory < 0) return false;
  bool writable = ::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0;
  ::close(directory);
  return writable;
}

platform_file* create_work_file(platform_directory* directory, const char* target, char* work_name) {
  work_name[0] = '\0';
  watch_interruptions();
  int fd = open_unnamed(directory);
  if (fd >= 0) {
    // The name it will take must be free now, so that a directory full of
    // leftovers is found before any part is read.
    auto is_free = [](place at) {
      struct stat status;
      if (::fstatat(at.directory, at.name, &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
      return errno == ENOENT ? 0 : errno;
    };
    if (!claim_work_name(directory, target, work_name, is_free)) {
      ::close(fd);
      return nullptr;
    }
    platform_file* file = wrap_descriptor(fd);
    if (file) file->unnamed = true;
    return file;
  }
  interruptions_held held;
  auto create = [&fd](place at) {
    fd = ::openat(at.directory, at.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    if (note_work_path(at)) return 0;
    ::unlinkat(at.directory, at.name, 0);
    ::close(fd);
    fd = -1;
    return ENAMETOOLONG;  // too long to note: the short form is
  };
  if (!claim_work_name(directory, target, work_name, create)) return nullptr;
  platform_file* file = wrap_descriptor(fd);
  if (!file) discard_work_file(nullptr, directory, work_name);
  return file;
}

work_file_end finish_work_file(platform_file* file, platform_directory* directory, const char* target,
                               char* work_name) {
  struct stat status;
  mode_t mode;
  place at = locate(target, directory);
  if (::fstatat(at.directory, at.name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
    // Only root may give a file away, so for anyone else this may fail and
    // the file stays theirs.
    [[maybe_unused]] int given = ::fchown(file->fd, status.st_uid, status.st_gid);
    mode = status.st_mode & 0777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // The work file is this program's own new file: where its file system
  // cannot hold a mode (FAT and exFAT through FUSE answer ENOSYS, the
  // kernel's vfat EPERM, others EOPNOTSUPP or EINVAL), it keeps the one that
  // gives it, and nothing is lost.
  bool moded = ::fchmod(file->fd, mode) == 0 || errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP ||
               errno == EINVAL;
  bool stored = moded && flush_to_disk(file);
  bool taken = false;
  if (stored && file->unnamed) {
    interruptions_held held;
    int fd = file->fd;
    auto link = [fd](place name) {
      int error = link_unnamed(fd, name);
      if (error != 0 || note_work_path(name)) return error;
      ::unlinkat(name.directory, name.name, 0);
      return ENAMETOOLONG;
    };
    stored = claim_work_name(directory, target, work_name, link, &taken);
  }
  bool closed = close_file(file);
  if (taken) return work_file_end::names_taken;
  return closed && stored ? work_file_end::named : work_file_end::unstored;
}

void discard_work_file(platform_file* file, platform_directory* directory, const char* work_name) {
  interruptions_held held;
  if (file) close_file(file);
  if (work_path* path = work_name[0] ? noted_work_path(locate(work_name, directory)) : nullptr) {
    ::unlinkat(path->directory, path->name, 0);
    path->set = 0;
  }
}

bool replace_file(platform_directory* directory, const char* from, const char* to) {
  interruptions_held held;
  place source = locate(from, directory), destination = locate(to, directory);
  if (::renameat(source.directory, source.name, destination.directory, destination.name) != 0) return false;
  if (work_path* path = noted_work_path(source)) path->set = 0;
  return true;
}

void show_console_trail(std::string_view erase, std::string_view shown) {
  if (!shown.empty()) {
    watch_interruptions();
    watch_terminal_stop();
  }
  interruptions_held held;
  console_write(erase);
  console_write(shown);
  console_flush();
  std::size_t length = shown.size() < sizeof trail_text ? shown.size() : sizeof trail_text;
  if (length > 0) std::memcpy(trail_text, shown.data(), length);
  console_trail = static_cast<sig_atomic_t>(length);
}

// fsync of the directory makes a rename survive a power cut. Some file
// systems cannot sync a directory (EINVAL); their names are stored by other
// means, and the renames have happened all the same.
bool make_directory_durable(platform_directory* directory) {
  return ::fsync(directory->fd) == 0 || errno == EINVAL;
}

bool console_is_terminal() { return ::isatty(1) == 1; }

std::int32_t console_columns() {
  struct winsize size;
  if (::ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool names_are_utf8() { return true; }

void console_write(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void console_flush() { std::fflush(stdout); }

std::uint32_t clock_milliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec) * 1000u + static_cast<std::uint32_t>(now.tv_nsec / 1000000);
}

void prefer_large_pages([[maybe_unused]] void* region, [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t large = std::uintptr_t{2} << 20;
  auto first = (reinterpret_cast<std::uintptr_t>(region) + large - 1) & ~(large - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(region) + bytes) & ~(large - 1);
  // Only a request: where it is refused, the pages are small.
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}
