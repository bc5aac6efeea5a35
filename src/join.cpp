#include "join.h"

#include <cstdint>
#include <string_view>

#include "checksum.h"
#include "cli.h"
#include "number_text.h"
#include "split_set.h"

namespace {

// A rebuilt file is written as its name with the extension KVP (KVQ when the
// name itself ends in .KVP) in the same directory, so that a file already at
// the recorded path stays untouched until every part has verified. The form
// fits the 8.3 names of FAT. False when the path names no file at all.
constexpr std::size_t work_name_size = line_buffer_size + 8;

bool make_work_name(char* dest, std::string_view path) {
  std::size_t start = path.find_last_of("/\\:");
  start = start == std::string_view::npos ? 0 : start + 1;
  // Views are cut by hand: substr may throw, and the DOS build has no exceptions.
  std::string_view name(path.data() + start, path.size() - start);
  if (name.empty() || name == "." || name == "..") return false;
  std::size_t dot = name.find_last_of('.');
  std::size_t stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  std::string_view extension(name.data() + stem, name.size() - stem);
  bool is_kvp = extension.size() == 4 && (extension[1] | 0x20) == 'k' &&
                (extension[2] | 0x20) == 'v' && (extension[3] | 0x20) == 'p';
  for (char c : std::string_view(path.data(), start + stem)) *dest++ = c;
  for (char c : std::string_view(is_kvp ? ".KVQ" : ".KVP")) *dest++ = c;
  *dest = '\0';
  return true;
}

// A manifest may name any path, but never a file of its own set, which the
// rebuilt file would replace, as a split must never replace its input. The
// set is the manifest and the parts that follow it without a gap; `name` is
// scratch room for their names.
bool names_file_of_set(const char* path, std::string_view prefix, char* name) {
  for (int number = 0; number <= max_part_number; ++number) {
    make_part_name(name, prefix, number);
    file_size ignored;
    if (!query_file_size(name, &ignored)) return false;
    if (is_same_file(path, name)) return true;
  }
  return false;
}

// A header line that is missing reads as empty text, never as whatever the
// buffer held before. False when the manifest could not be read.
bool read_header_line(manifest_reader* reader, char* line) {
  if (read_manifest_line(reader, line, line_buffer_size) == 0) line[0] = '\0';
  cut_line_end(line);
  return !reader->failed;
}

void print_reading(const char* part_name, std::uint32_t expected) {
  char check_text[9];
  print_text("\nReading file: ");
  print_text(part_name);
  print_text("  Check:");
  print_text(format_check_text(expected, check_text));
  console_flush();
}

void print_part_read(std::uint32_t checksum) {
  char check_text[9];
  print_text("/");
  print_text(format_check_text(checksum, check_text));
  console_flush();
}

}  // namespace

int join_parts(const char* prefix, int rebuild) {
  int part = 1;
  std::string_view prefix_text(prefix);
  auto* manifest_name = static_cast<char*>(allocate_buffer(part_name_size(prefix_text)));
  auto* output_path = static_cast<char*>(allocate_buffer(line_buffer_size));
  auto* line = static_cast<char*>(allocate_buffer(line_buffer_size));
  auto* part_name = static_cast<char*>(allocate_buffer(part_name_size(prefix_text)));
  void* transfer = allocate_buffer(transfer_buffer_size);
  auto* work_name = static_cast<char*>(allocate_buffer(work_name_size));
  if (!manifest_name || !output_path || !line || !part_name || !transfer || !work_name) {
    print_memory_error();
    return status_no_memory;
  }

  make_part_name(manifest_name, prefix_text, 0);
  platform_file* manifest_file = open_for_reading(manifest_name);
  if (!manifest_file) {
    print_open_error(manifest_name);
    return status_cannot_read_set;
  }
  manifest_reader manifest;
  start_manifest_reader(&manifest, manifest_file);

  if (!read_header_line(&manifest, line)) {
    print_read_error(manifest_name);
    return status_cannot_read_set;
  }
  print_text("Files created using: ");
  print_text(line);
  print_text("\n");
  if (!read_header_line(&manifest, output_path)) {
    print_read_error(manifest_name);
    return status_cannot_read_set;
  }
  print_text(rebuild ? "Recreating file    : " : "Original filename  : ");
  print_text(output_path);
  if (!read_header_line(&manifest, line)) {
    print_read_error(manifest_name);
    return status_cannot_read_set;
  }
  print_text(" ");
  print_number(parse_decimal(line));
  print_text(" Bytes.\n");
  console_flush();

  platform_file* output = nullptr;
  if (rebuild) {
    if (make_work_name(work_name, output_path) && !names_file_of_set(output_path, prefix_text, part_name))
      output = create_for_writing(work_name);
    if (!output) {
      print_write_error(output_path);
      return status_cannot_create;
    }
  }

  for (;;) {
    read_manifest_line(&manifest, line, line_buffer_size);  // the length: shown nowhere
    if (manifest.failed) {
      print_read_error(manifest_name);
      return status_cannot_read_set;
    }
    if (manifest.ended) break;
    // No name exists past .999, and a record without its checksum line
    // cannot be verified: both count as failed validation.
    if (part > max_part_number || read_manifest_line(&manifest, line, line_buffer_size) == 0) {
      if (manifest.failed) {
        print_read_error(manifest_name);
        return status_cannot_read_set;
      }
      print_validation_error();
      return status_checksum_mismatch;
    }
    cut_line_end(line);
    std::uint32_t expected = parse_hex(line);

    make_part_name(part_name, prefix_text, part);
    platform_file* part_file = open_for_reading(part_name);
    if (!part_file) {
      print_open_error(part_name);
      return status_cannot_read_set;
    }
    print_reading(part_name, expected);
    std::uint32_t checksum = 0;
    std::int32_t got;
    do {
      got = read_block(part_file, transfer, transfer_buffer_size);
      if (got < 0) {
        print_read_error(part_name);
        return status_cannot_read_set;
      }
      if (rebuild && write_block(output, transfer, got) != got) {
        print_write_error(output_path);
        return status_short_write;
      }
      checksum = part_checksum(checksum, transfer, got);
    } while (got == transfer_buffer_size);
    close_file(part_file);
    print_part_read(checksum);
    if (checksum != expected) {
      print_validation_error();
      return status_checksum_mismatch;
    }
    print_text(" - OK");
    console_flush();
    ++part;
  }

  close_file(manifest_file);
  if (rebuild) {
    if (!flush_to_disk(output) || !close_file(output)) {
      print_write_error(output_path);
      return status_short_write;
    }
    if (!replace_file(work_name, output_path)) {
      print_write_error(output_path);
      return status_cannot_create;
    }
  }
  print_finished();
  release_buffer(work_name);
  release_buffer(transfer);
  release_buffer(part_name);
  release_buffer(line);
  release_buffer(manifest_name);
  release_buffer(output_path);
  return status_ok;
}
