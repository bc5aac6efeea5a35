/*
 * Names the files of a split set and writes and reads the manifest text. Writers build each line
 * in a 64-byte line_builder and write it through write_text, which treats any short write as
 * failure. The header is written once, followed by one two-line record per part. Reading goes
 * through a manifest_reader: start it with start_manifest_reader or start_hash_list_reader, then
 * call read_manifest_line, which takes characters from next_text_char, which takes bytes from
 * peek_byte's 512-byte buffer. Once the reader's failed or text_over flag is set, the file is not
 * read again.
 */
#include "split_set.h"

#include "number_text.h"
#include "version.h"

// Digits are written hundreds first: 42 gives 42/100 = 0, 42/10%10 = 4 and 42%10 = 2, so
// PREFIX.042. Only numbers 0 to 999 give three decimal digits.
void make_part_name(char* dest, std::string_view prefix, int number) {
  for (char c : prefix) *dest++ = c;
  *dest++ = '.';
  *dest++ = static_cast<char>('0' + number / 100);
  *dest++ = static_cast<char>('0' + number / 10 % 10);
  *dest++ = static_cast<char>('0' + number % 10);
  *dest = '\0';
}

bool is_file_of_set(const char* path, std::string_view prefix, int last_number, char* name,
                    platform_directory* within) {
  if (!is_same_file(path, path, within)) return false;  // nothing there at all
  // Tries .000 first, so the manifest matches before any part. When nothing matches, `name` is
  // left holding the last name tried, and a negative last_number tries no name.
  for (int number = 0; number <= last_number; ++number) {
    make_part_name(name, prefix, number);
    if (is_same_file(path, name, within)) return true;
  }
  return false;
}

void cut_line_end(char* text) {
  while (*text != '\0' && *text != '\r' && *text != '\n') ++text;
  *text = '\0';
}

bool can_record_path(std::string_view path) {
  // The limit comes from read_manifest_line with a line_buffer_size buffer: it keeps 1023
  // characters, and the line end arrives folded to one LF, so 1022 path bytes plus the LF still
  // come back as one line. Ctrl-Z is refused because the manifest reader ends the text there.
  if (path.size() > static_cast<std::size_t>(line_buffer_size - 2)) return false;
  for (char c : path)
    if (c == '\r' || c == '\n' || c == '\x1A') return false;
  return true;
}

namespace {

// Builds manifest text in a small fixed buffer; CR LF is spelled out here so
// that no platform's text mode has a say in the bytes on disk.
struct line_builder {
  char text[64];
  std::int32_t length = 0;

  void add(std::string_view piece) {
    for (char c : piece) text[length++] = c;
  }
  void add_line_end() { add("\r\n"); }
  void add_decimal(file_size value) { length += format_decimal(text + length, value); }
  void add_hex(std::uint32_t value) { length += format_hex(text + length, value); }
};

bool write_text(platform_file* file, std::string_view text) {
  auto length = static_cast<std::int32_t>(text.size());
  // A short count from write_block fails just as an error does, so the callers' && chains stop at
  // the first incomplete write.
  return write_block(file, text.data(), length) == length;
}

bool write_built(platform_file* file, const line_builder& builder) {
  return write_text(file, std::string_view(builder.text, static_cast<std::size_t>(builder.length)));
}

}  // namespace

bool write_manifest_header(platform_file* manifest, std::string_view input_path, file_size size) {
  line_builder version;
  version.add("KORVANDE ");
  version.add(version_tag());
  version.add(" (Quillotrane)");
  version.add_line_end();
  line_builder size_line;
  size_line.add_line_end();  // ends the path line
  size_line.add_decimal(size);
  size_line.add_line_end();
  // The path is written straight from its view because at up to 1022 bytes it would overrun a
  // builder's 64-byte buffer.
  return write_built(manifest, version) && write_text(manifest, input_path) &&
         write_built(manifest, size_line);
}

// Each part takes two lines: a 36864-byte part with checksum 0x777 gives 36864 CR LF 777 CR LF.
bool write_manifest_record(platform_file* manifest, file_size length, std::uint32_t checksum) {
  line_builder record;
  record.add_decimal(length);
  record.add_line_end();
  record.add_hex(checksum);
  record.add_line_end();
  return write_built(manifest, record);
}

void start_manifest_reader(manifest_reader* reader, platform_file* file) {
  reader->file = file;
  // Setting position equal to count, both 0, makes the first peek fill the buffer. ctrl_z_ends
  // starts true, and start_hash_list_reader turns it off.
  reader->position = 0;
  reader->count = 0;
  reader->text_over = false;
  reader->ctrl_z_ends = true;
  reader->ended = false;
  reader->failed = false;
}

namespace {

constexpr int text_end = -1;
constexpr int read_failure = -2;
constexpr unsigned char ctrl_z = 0x1A;

// Looks at the next byte without consuming it and refills the buffer only once every byte has been
// consumed. After a failed read it returns read_failure from then on. End of file and Ctrl-Z set
// text_over, after which no read is tried.
int peek_byte(manifest_reader* reader) {
  if (reader->failed) return read_failure;
  if (reader->position == reader->count) {
    if (reader->text_over) return text_end;
    std::int32_t got = read_block(reader->file, reader->buffer, static_cast<std::int32_t>(sizeof reader->buffer));
    if (got < 0) {
      reader->failed = true;
      return read_failure;
    }
    reader->position = 0;
    reader->count = got;
    if (got == 0) {
      reader->text_over = true;
      return text_end;
    }
  }
  unsigned char byte = reader->buffer[reader->position];
  if (byte == ctrl_z && reader->ctrl_z_ends) {
    reader->text_over = true;
    // Emptying the buffer leaves the Ctrl-Z and every byte after it unread, so every later peek
    // returns text_end.
    reader->position = reader->count = 0;
    return text_end;
  }
  return byte;
}

// Consumes one character and folds CR LF into LF by peeking past the CR. CR then LF gives one
// '\n'. CR then 'x' gives '\r' and leaves 'x' for the next call. A CR at the very end of the text
// stays '\r'.
int next_text_char(manifest_reader* reader) {
  int c = peek_byte(reader);
  if (c < 0) return c;
  ++reader->position;
  if (c != '\r') return c;
  int after = peek_byte(reader);
  if (after == read_failure) return read_failure;
  if (after != '\n') return '\r';
  ++reader->position;
  return '\n';
}

}  // namespace

void start_hash_list_reader(manifest_reader* reader, platform_file* file) {
  start_manifest_reader(reader, file);
  reader->ctrl_z_ends = false;
  // The first peek fills the buffer from the start of the file.
  if (peek_byte(reader) < 0 || reader->count < 3) return;
  // The mark is skipped only when the first read brought at least three bytes, so a file shorter
  // than that is read as it stands.
  constexpr unsigned char byte_order_mark[] = {0xEF, 0xBB, 0xBF};
  if (reader->buffer[0] == byte_order_mark[0] && reader->buffer[1] == byte_order_mark[1] &&
      reader->buffer[2] == byte_order_mark[2])
    reader->position = 3;
}

std::int32_t read_manifest_line(manifest_reader* reader, char* line, std::int32_t size) {
  std::int32_t length = 0;
  // A long line comes in pieces: a 1030-character line read with size 1024 gives 1023 characters
  // with no LF, then the last 7 characters and the LF.
  while (length < size - 1) {
    int c = next_text_char(reader);
    // A failed read returns 0 even after some characters have arrived; reader->failed tells this
    // apart from the end of the text, which sets ended instead.
    if (c == read_failure) return 0;
    if (c == text_end) {
      reader->ended = true;
      break;
    }
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // When nothing was read the buffer is left as it was, so callers must go by the returned count.
  if (length > 0) line[length] = '\0';
  return length;
}
