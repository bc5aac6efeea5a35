// The whole interface between the program and its operating system. Exactly
// one backend implements it per build (platform_host.cpp on hosted systems);
// nothing else in src/ includes a system header.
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

struct platform_file;  // opaque; owned by the backend from open to close

// Size of the file at `path`. A directory counts as size 0. False when the
// path cannot be examined; a path holding * or ? is always refused, so that
// wildcards are never expanded into some other file.
bool query_file_size(const char* path, file_size* size);

// Binary streams. Null on failure.
platform_file* open_for_reading(const char* path);
platform_file* create_for_writing(const char* path);  // creates or truncates

// Reads until `count` bytes have arrived or the file is exhausted; a result
// below `count` therefore means the end was reached. -1 on a failed read.
std::int32_t read_block(platform_file* file, void* buffer, std::int32_t count);

// Bytes actually written; fewer than `count` means the write failed.
std::int32_t write_block(platform_file* file, const void* buffer, std::int32_t count);

// Makes everything written so far durable; false on failure.
bool flush_to_disk(platform_file* file);

// Releases the stream; false when data it held could not be stored.
bool close_file(platform_file* file);

// True when both paths exist and name one and the same file, however spelled.
bool is_same_file(const char* a, const char* b);

// Moves `from` to `to`, replacing any file at `to`.
bool replace_file(const char* from, const char* to);

// Buffers of up to 36864 bytes. Null when there is no room.
void* allocate_buffer(std::size_t bytes);
void release_buffer(void* buffer);

// Standard output, buffered; console_flush pushes out what is held.
void console_write(std::string_view text);
void console_flush();

inline bool path_has_wildcard(const char* path) {
  for (; *path; ++path)
    if (*path == '*' || *path == '?') return true;
  return false;
}
