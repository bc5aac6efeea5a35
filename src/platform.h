// The whole interface between the program and its operating system. Exactly
// one backend implements it per build (platform_posix.cpp or
// platform_windows.cpp with platform_stdio.cpp on hosted systems,
// platform_dos.cpp for KORVANDE.COM); nothing else in src/ includes a system
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// File sizes and byte counts. Hosts hold files beyond 4 GiB; FAT volumes end
// below that, and 32 bits there keep 64-bit division out of the DOS image.
#if defined(KORVANDE_DOS)
using file_size = std::int32_t;
#else
using file_size = std::int64_t;
#endif

// Whether the progress on a terminal is the whole run's, with its bytes, rate
// and time left (hosts), or the part's percentage alone, which costs the DOS
// image least.
#if defined(KORVANDE_DOS)
inline constexpr bool shows_run_progress = false;
#else
inline constexpr bool shows_run_progress = true;
#endif

// Whether parts are hashed with SHA-256 beside their checksum (part_hash.h).
// Hosts do; the DOS program leaves the code out entirely, since a 386 would
// take hours for a set of floppies and the image shares 64 KiB with its
// buffers.
#if defined(KORVANDE_DOS)
inline constexpr bool hashes_parts = false;
#else
inline constexpr bool hashes_parts = true;
#endif

// How many finished parts a split keeps open, each until its flush has
// answered, while it writes the next: hosts overlap a part's writeback with
// reading the next ones; DOS, with few handles, flushes each at once.
#if defined(KORVANDE_DOS)
inline constexpr int flush_window = 0;
#else
inline constexpr int flush_window = 4;
#endif

// The longest path a work file is made for: a manifest's line on hosts; on
// DOS, whose paths end at 128 bytes, create_work_file refuses any longer.
#if defined(KORVANDE_DOS)
inline constexpr std::size_t longest_work_target = 128;
#else
inline constexpr std::size_t longest_work_target = 1024;
#endif

struct platform_file;  // opaque; owned by the backend from open to close

// A directory held open, in which work files are made and settled: every
// call that takes one acts on the last component of its path in that very
// directory, whatever is renamed or linked on the way to it meanwhile. Held
// until the process ends.
struct platform_directory;

// Size of the file at `path`, or of the disk, partition or other block
// device it names. A directory counts as size 0. False when the path cannot
// be examined, or names a FIFO, socket or character device, which has no
// size to split by; a path holding * or ? is always refused, so that
// wildcards are never expanded into some other file.
bool query_file_size(const char* path, file_size* size);

// Sets up the process before anything else runs: on POSIX hosts a closed
// standard descriptor is opened on /dev/null, or where there is none on the
// root directory (so that no file the program creates can become its
// console), and SIGXFSZ is ignored (so that a file-size limit shows as a
// failed write).
void start_platform();

// The program's arguments, `argv[0]` first, as UTF-8 text on hosts: on
// Windows taken from the wide command line (its argv holds the ANSI code
// page, which cannot spell most names); elsewhere `argv` as it stands.
// `count` comes in as argc and goes out as the number of words.
char** program_arguments(int* count, char** argv);

// Makes a path read from a manifest the text this system's names are in. On
// Windows, one that is not valid UTF-8 (written by the DOS program, or an
// older Windows build) is read in the OEM code page, as DOS wrote it, and
// turned into UTF-8 in place, where the result fits in `size` bytes.
// Elsewhere the bytes stand.
void adopt_recorded_path(char* path, std::size_t size);

// Binary streams. Null on failure. Reading takes regular files only: a FIFO,
// device or directory is refused without blocking, since nothing that is not
// a file can be a file's part or manifest.
platform_file* open_for_reading(const char* path);
// The input of a split: a regular file, or a block device (a disk, a
// partition, a memory card), which is read like one.
platform_file* open_input(const char* path);

// Directory separators: '/' on POSIX; '/', backslash and ':' on Windows and DOS.
bool is_path_separator(char c);

// Where the last component of `path` starts: the file's own name, after its
// directory.
inline std::size_t last_component_start(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !is_path_separator(path[start - 1])) --start;
  return start;
}

// Whether `path` starts from a root rather than from the current directory:
// "/..." on POSIX; on Windows also a drive ("C:...") or a server
// ("\\server\...").
bool is_absolute_path(const char* path);

// Whether a rejoin writes wherever its manifest's path points. Only DOS does:
// its sets record where they go (C:\DATA\BIG.ZIP). On hosts the rebuilt file
// stays under the current directory.
bool rejoin_follows_recorded_path();

// What stands at `path` (in `within`, where one is given), looked at without
// following a link. `other` is a directory, FIFO, socket or device, or a path
// that cannot be examined.
enum class path_kind { absent, file, link, other };
path_kind examine_path(const char* path, platform_directory* within = nullptr);

// Where a rejoin writes: the directory of `target`, resolved once and held.
// On hosts it must lie beneath the current directory: on Linux a link that
// stays inside may be followed and one that leaves is refused (where the
// kernel cannot tell, every link is refused); on Windows a directory that is
// a link, junction or mount point is refused, and each one of the path stays
// open so that none can be swapped. Null when refused or missing. DOS writes
// where its sets record, and holds nothing.
platform_directory* hold_target_directory(const char* target);

// Where a split writes: the directory of `path` as the path names it,
// wherever that is. Null when it is missing.
platform_directory* open_directory_of(const char* path);

// A work file that becomes `target` (in `directory`) once whole: a rejoin's
// rebuilt file, and each file a split makes. Where the system can, it has no
// name at all while it fills (Linux's O_TMPFILE), so that no way out, kill -9
// and power cuts included, leaves one behind; elsewhere it takes the first
// free name of make_work_name exclusively (no file, link or directory is
// opened, followed or truncated), readable by its owner alone, and every
// interruption that ends the process removes it on the way out. Several may
// be open at once. `work_name` (work_name_size of its length) gets the name
// it has or will get; when none could be had because all were taken, the
// last one tried; after any other failure, empty text.
platform_file* create_work_file(platform_directory* directory, const char* target, char* work_name);

// Gives the work file the permission bits (and, where the process may, the
// owner) of a plain file at `target`, never a set-ID or sticky bit, or the
// usual ones of a new file; makes its data durable through its own
// descriptor, then gives it its name in `work_name` (updated should that have
// been taken meanwhile) and closes it. `names_taken` when every work name was
// taken at that moment (then `work_name` holds the last one tried);
// `unstored` when the data could not be stored.
enum class work_file_end { named, unstored, names_taken };
work_file_end finish_work_file(platform_file* file, platform_directory* directory, const char* target,
                               char* work_name);

// Closes the work file unless `file` is null (already closed) and removes
// `work_name` where this process gave the work file that name; a name it
// only tried is someone else's and stays.
void discard_work_file(platform_file* file, platform_directory* directory, const char* work_name);

// Moves the finished work file `from` to `to` in `directory`, replacing any
// file or link at `to`: the old file's data stays with whatever other names
// it has, since nothing is written into it.
bool replace_file(platform_directory* directory, const char* from, const char* to);

// Makes the names moved in `directory` durable (POSIX fsync of the
// directory's descriptor, held since before the first of them); true where
// the system has no such step or cannot take it (Windows and DOS store a
// name as the file is closed or committed).
bool make_directory_durable(platform_directory* directory);

// Reads until `count` bytes have arrived or the file is exhausted; a result
// below `count` therefore means the end was reached. -1 on a failed read.
std::int32_t read_block(platform_file* file, void* buffer, std::int32_t count);

// Bytes actually written; fewer than `count` means the write failed.
std::int32_t write_block(platform_file* file, const void* buffer, std::int32_t count);

// Reads like read_block, but at `offset`, leaving the file's position alone.
// Several threads may read one stream so at once (each gets its own bytes),
// while none reads or writes it at its position.
std::int32_t read_block_at(platform_file* file, file_size offset, void* buffer, std::int32_t count);

// Writes `count` bytes at `offset`, leaving the file's position alone;
// false where fewer were written. Threads may write one stream so at once,
// as they may read it.
bool write_block_at(platform_file* file, file_size offset, const void* buffer, std::int32_t count);

// Makes `file` `size` bytes long (a longer one is cut, a shorter one grows
// by zeros the file system need not store) and moves its position there.
bool end_file_at(platform_file* file, file_size size);

// Calls `visit` with the name of each regular file or link in the
// directory of `path` whose name starts with the last component of `path`
// ("X" finds X.par2 and X.vol00+01.par2 beside X), the name alone, without
// its directory, as UTF-8 text on hosts. False where the directory cannot
// be read (and on DOS, which never looks).
bool list_names_beside(const char* path, void (*visit)(const char* name, void* context), void* context);

// Whether the file system that holds `path` (or would hold it, where it is
// not there yet) takes reads of a file from another thread while this one
// reads and writes: false on FUSE, whose drivers need not take two calls at
// once (fusefat, seen returning other bytes then); true elsewhere.
bool reads_in_parallel(const char* path);

// A second stream on the file `file` holds open, for reading with
// read_block_at on another thread while `file` goes on being read or
// written here; null on failure. Opened and closed on the thread that opens
// every other file, as the slots of the backends are not shared.
platform_file* open_again(platform_file* file);

// Copies up to `count` bytes of `from` at its position to `to` at its
// position, moving both positions past them, inside the kernel by sharing
// blocks, where the file systems can (XFS with reflink, Btrfs, bcachefs, ZFS
// with block cloning): no byte passes through the program and no new space
// is taken. With `or_move`, where blocks cannot be shared, the kernel copies
// the bytes itself where it can (copy_file_range): worth it only where the
// program need not read them back, as it must to sum them itself. Returns
// the bytes copied: all of them where a clone succeeds, fewer than `count`
// where `from` ends or a copy that moves bytes stopped for any reason (the
// rest then goes through the buffer, whose reads and writes meet the cause
// and report it as theirs); copy_unavailable when this system, these files
// or this range cannot be copied that way (nothing was copied: read and
// write through the buffer instead); copy_failed when a clone failed (no
// space, a file-size limit, an I/O error).
// Whether this system's kernel can move bytes between files (copy_file_range
// on Linux): where it cannot, a split reads and writes every byte itself, and
// sums them in hand rather than leave that to the workers.
#if defined(__linux__)
inline constexpr bool kernel_moves_bytes = true;
#else
inline constexpr bool kernel_moves_bytes = false;
#endif
inline constexpr file_size copy_unavailable = -1;
inline constexpr file_size copy_failed = -2;
file_size copy_in_kernel(platform_file* from, platform_file* to, file_size count, bool or_move = false);

// Sets aside room on the disk for the first `bytes` of `file` without
// changing its size, where the file system can; false only where there is
// no room for them.
bool reserve_room(platform_file* file, file_size bytes);

// Makes everything written so far durable; false on failure.
bool flush_to_disk(platform_file* file);

// Starts writing what `file` holds to the disk and returns at once, so that
// a later flush_to_disk finds little left to wait for while the next part is
// read (Linux's sync_file_range); nothing where the system has no such call.
void start_writeback(platform_file* file);

// Releases the stream; false when data it held could not be stored.
bool close_file(platform_file* file);

// True when both paths exist and name one and the same file, however spelled.
// `a` is looked up in `a_within` where one is given.
bool is_same_file(const char* a, const char* b, platform_directory* a_within = nullptr);

// What makes a file itself, whatever its names: device and inode on POSIX,
// volume and file index on Windows. False when nothing is at `path`, or on
// DOS, whose FAT gives a file one name only.
struct file_identity {
  std::uint64_t volume, index;
};
bool identify_file(const char* path, file_identity* identity);

// Whether the regular file at `path` may be written: opened for writing,
// without truncating it or following a link, and closed again unchanged.
bool can_write_file(const char* path);

// Whether a new file could be made at `path`, where nothing stands yet: its
// directory exists and, where the system tells without making anything
// (POSIX), may be written. Nothing is created.
bool can_create_file(const char* path);

// Removes the file at `path`; true when it is gone or was never there.
bool remove_file(const char* path, platform_directory* within = nullptr);

// Buffers of up to 36864 bytes. Null when there is no room.
void* allocate_buffer(std::size_t bytes);
void release_buffer(void* buffer);

// Asks that the whole large pages within `bytes` at `region` be backed by
// large pages where the system gives them on request (Linux's transparent
// huge pages in madvise mode): a repair's rows of sums, a hundred megabytes
// touched all at once, then take fifty page faults in place of twenty-five
// thousand. Nothing where the system has no such request.
void prefer_large_pages(void* region, std::size_t bytes);

// Standard output, buffered; console_flush pushes out what is held.
void console_write(std::string_view text);
void console_flush();

// Writes `erase`, which takes the progress standing after the cursor's line
// off the terminal, then `shown` (at most 64 characters, empty for none),
// the progress that stands there from then on, and flushes both. An
// interruption that the program catches (a signal that ends it, Ctrl-C on
// Windows) erases what stands on its way out, so that nothing of it stays on
// the screen; on POSIX a stop from the terminal (Ctrl-Z) erases it before
// the process stops and draws it again when it continues. On POSIX no signal
// is taken while the two are written, so that a handler always finds on the
// screen the very text it knows of.
void show_console_trail(std::string_view erase, std::string_view shown);

// True when standard output is a terminal (a console), where text can be
// redrawn in place; false for a file or a pipe.
bool console_is_terminal();

// Columns of the terminal on standard output; 80 where it does not say.
std::int32_t console_columns();

// Whether names are UTF-8 text here (hosts), rather than bytes of a code
// page in which 0x80 and up are letters (DOS).
bool names_are_utf8();

// A millisecond clock for pacing the console; it may wrap, so only
// differences of its readings mean anything.
std::uint32_t clock_milliseconds();

// What takes `columns` columns of text after the cursor off the screen:
// backspaces over them, blanks over them, and back again, into `text` of
// 3 * columns bytes; its length.
inline std::size_t make_console_erase(char* text, std::int32_t columns) {
  std::size_t length = 0;
  for (std::int32_t i = 0; i < columns; ++i) text[length++] = '\b';
  for (std::int32_t i = 0; i < columns; ++i) text[length++] = ' ';
  for (std::int32_t i = 0; i < columns; ++i) text[length++] = '\b';
  return length;
}

inline bool path_has_wildcard(const char* path) {
  for (; *path; ++path)
    if (*path == '*' || *path == '?') return true;
  return false;
}
