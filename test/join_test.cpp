#include "join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checksum.h"
#include "cli.h"
#include "file_map_printer.h"
#include "platform_memory.h"
#include "sha256_reference.h"

namespace {

std::string& file(const std::string& name) { return memory_platform::files()[name]; }
bool exists(const std::string& name) { return memory_platform::files().count(name) != 0; }

std::string hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Writes the parts as S.001, S.002, ... and their manifest S.000.
void make_set(const std::vector<std::string>& parts, const std::string& path = "ABC.TXT") {
  std::string manifest = "KORVANDE 2.00.MSDOS.286 (Quillotrane)\r\n" + path + "\r\n";
  std::size_t total = 0;
  for (const std::string& p : parts) total += p.size();
  manifest += std::to_string(total) + "\r\n";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S.%03d", static_cast<int>(i + 1));
    file(name) = parts[i];
    auto sum = part_checksum(0, parts[i].data(), static_cast<std::int32_t>(parts[i].size()));
    manifest += std::to_string(parts[i].size()) + "\r\n" + hex(sum) + "\r\n";
  }
  file("S.000") = manifest;
}

// S.SHA for the parts, as a split writes it.
std::string hash_list(const std::vector<std::string>& parts, const std::string& prefix = "S") {
  std::string list;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, ".%03d", static_cast<int>(i + 1));
    list += sha256_hex(parts[i]) + "  " + prefix + name + "\r\n";
  }
  return list;
}

// Changes manifest line 2, where a rejoin writes.
void record_path(const std::string& path) {
  std::string& manifest = file("S.000");
  std::size_t start = manifest.find('\n') + 1;
  manifest.replace(start, manifest.find('\r', start) - start, path);
}

class Join : public testing::Test {
 protected:
  void SetUp() override { memory_platform::reset(); }
  void TearDown() override { memory_platform::reset(); }
};

TEST_F(Join, CheckOfIntactSetWritesNothing) {
  make_set({"ab", "c"});
  auto before = memory_platform::files();
  EXPECT_EQ(join_parts("S", 0), status_ok);
  EXPECT_EQ(memory_platform::console(),
            "Files created using: KORVANDE 2.00.MSDOS.286 (Quillotrane)\n"
            "Original filename  : ABC.TXT 3 Bytes.\n"
            "\nReading file: S.001  Check:000004FB/000004FB - OK"
            "\nReading file: S.002  Check:0000027C/0000027C - OK"
            "\n\nFinished.\n\n");
  EXPECT_EQ(memory_platform::files(), before);
  EXPECT_EQ(memory_platform::open_files(), 0);
}

TEST_F(Join, RejoinRebuildsAtRecordedPath) {
  make_set({"ab", "c"});
  EXPECT_EQ(join_parts("S", 1), status_ok);
  EXPECT_EQ(memory_platform::console(),
            "Files created using: KORVANDE 2.00.MSDOS.286 (Quillotrane)\n"
            "Recreating file    : ABC.TXT 3 Bytes.\n"
            "\nReading file: S.001  Check:000004FB/000004FB - OK"
            "\nReading file: S.002  Check:0000027C/0000027C - OK"
            "\n\nFinished.\n\n");
  EXPECT_EQ(file("ABC.TXT"), "abc");
  EXPECT_FALSE(exists("ABC.KVP")) << "the work file was moved into place";
  EXPECT_EQ(memory_platform::open_files(), 0);
}

// Each part is read in blocks of at most 36864 up to its recorded length,
// then once more for a single byte, which must not arrive.
TEST_F(Join, PartsAreReadThroughTheTransferBuffer) {
  make_set({std::string(73728, '\x80'), "", "xyz"});
  EXPECT_EQ(join_parts("S", 1), status_ok);
  using Reads = std::vector<std::int32_t>;
  EXPECT_EQ(memory_platform::read_requests("S.001"), (Reads{36864, 36864, 1}));
  EXPECT_EQ(memory_platform::read_requests("S.002"), (Reads{1}));
  EXPECT_EQ(memory_platform::read_requests("S.003"), (Reads{3, 1}));
  EXPECT_NE(memory_platform::console().find("S.002  Check:00000000/00000000 - OK"), std::string::npos);
  EXPECT_EQ(file("ABC.TXT"), std::string(73728, '\x80') + "xyz");
}

TEST_F(Join, FirstBadPartEndsTheRun) {
  make_set({"one", "two", "three"});
  file("S.002")[1] ^= 1;
  memory_platform::files().erase("S.003");  // never reached, so its absence does not show
  file("ABC.TXT") = "precious";
  EXPECT_EQ(join_parts("S", 1), status_checksum_mismatch);
  const std::string& out = memory_platform::console();
  EXPECT_NE(out.find("S.002  Check:00000743/00000744\nError: File has failed validation check.\n"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("S.003"), std::string::npos);
  EXPECT_EQ(file("ABC.TXT"), "precious") << "the file at the recorded path is untouched";
  EXPECT_FALSE(exists("ABC.KVP")) << "the work file is removed";
  EXPECT_EQ(memory_platform::work_files_created(), std::vector<std::string>{"ABC.KVP"});
}

// The move of the rebuilt file over its path is flushed, and a flush that
// fails is the write error, status 9, never "Finished.": the whole new file
// is at the path, but its name may not survive a power cut.
TEST_F(Join, FailedDirectoryFlushIsAWriteError) {
  make_set({"one", "two"});
  memory_platform::faults().failing_directory_flush = true;
  EXPECT_EQ(join_parts("S", 1), status_short_write);
  std::string out = memory_platform::console();
  const std::string tail = " - OK\nError writing to file: ABC.TXT\n";
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << out;
  EXPECT_EQ(out.find("Finished."), std::string::npos) << out;
  EXPECT_EQ(file("ABC.TXT"), "onetwo");
}

TEST_F(Join, Failures) {
  struct Case {
    const char* what;
    int rebuild;
    void (*plan)();
    int status;
    const char* console_tail;
  } cases[] = {
      {"no manifest", 0, [] { memory_platform::files().erase("S.000"); }, status_cannot_read_set,
       "\nError opening input file: S.000\n"},
      {"missing part", 1, [] { memory_platform::files().erase("S.002"); }, status_cannot_read_set,
       " - OK\nError opening input file: S.002\n"},
      {"unreadable part", 1, [] { memory_platform::faults().unreadable = "S.002"; },
       status_cannot_read_set, "\nReading file: S.002  Check:00000743\nError reading file: S.002\n"},
      {"unreadable manifest", 0, [] { memory_platform::faults().unreadable = "S.000"; },
       status_cannot_read_set, "\nError reading file: S.000\n"},
      {"manifest fails at a record", 0,
       [] { memory_platform::faults().unreadable = "S.000"; memory_platform::faults().readable_bytes = 512; },
       status_cannot_read_set, "\nError reading file: S.000\n"},
      {"output not creatable", 1, [] { memory_platform::faults().uncreatable = "ABC.KV"; },
       status_cannot_create, "ABC.TXT 6 Bytes.\n\nError writing to file: ABC.TXT\n"},
      {"disk full", 1, [] { memory_platform::faults().full = "ABC.KVP"; memory_platform::faults().room = 4; },
       status_short_write, "Check:00000743\nError writing to file: ABC.TXT\n"},
      {"flush fails", 1, [] { memory_platform::faults().fail_flush = true; }, status_short_write,
       " - OK\nError writing to file: ABC.TXT\n"},
      {"close fails", 1, [] { memory_platform::faults().failing_close = "ABC.KVP"; },
       status_short_write, " - OK\nError writing to file: ABC.TXT\n"},
      {"replace fails", 1, [] { memory_platform::faults().unreplaceable = "ABC.TXT"; }, status_cannot_create,
       " - OK\nError writing to file: ABC.TXT\n"},
      {"recorded path is a directory", 1, [] { memory_platform::directories().insert("ABC.TXT"); },
       status_cannot_create, "ABC.TXT 6 Bytes.\n\nError writing to file: ABC.TXT\n"},
      {"recorded path is a device", 1, [] { memory_platform::devices().insert("ABC.TXT"); },
       status_cannot_create, "ABC.TXT 6 Bytes.\n\nError writing to file: ABC.TXT\n"},
      {"recorded path is the manifest", 1, [] { record_path("S.000"); }, status_cannot_create,
       "S.000 6 Bytes.\n\nError writing to file: S.000\n"},
      {"recorded path is a part", 1, [] { record_path("S.002"); }, status_cannot_create,
       "S.002 6 Bytes.\n\nError writing to file: S.002\n"},
      {"recorded path is a part the manifest does not list", 1,
       [] {
         record_path("S.003");
         file("S.003") = "three";
       },
       status_cannot_create, "\nError writing to file: S.003\n"},
      {"no memory", 0, [] { memory_platform::faults().failing_allocation = 4; }, status_no_memory,
       "\nError allocating memory block.\n"},
  };
  for (const Case& c : cases) {
    memory_platform::reset();
    make_set({"one", "two"});
    c.plan();
    const auto set = memory_platform::files();
    EXPECT_EQ(join_parts("S", c.rebuild), c.status) << c.what;
    std::string out = memory_platform::console();
    std::string tail = c.console_tail;
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << c.what << '\n' << out;
    EXPECT_EQ(memory_platform::files(), set) << c.what << ": a failed run leaves every file as it was";
  }
  memory_platform::reset();
  make_set({"one"});
  EXPECT_EQ(join_parts("S", 1), status_ok);
  EXPECT_EQ(memory_platform::console().find("Error"), std::string::npos);
}

// The manifest alone drives the run; these are its text variants and damage.
TEST_F(Join, ManifestVariants) {
  const std::string header = "V\r\nABC.TXT\r\n3\r\n";
  struct Case {
    const char* what;
    std::string manifest;
    int status;
    int parts_read;
  } cases[] = {
      {"LF only", "V\nABC.TXT\n3\n2\n4FB\n1\n27C\n", status_ok, 2},
      {"Ctrl-Z after", header + "2\r\n4FB\r\n1\r\n27C\r\n\x1A", status_ok, 2},
      {"Ctrl-Z inside: records short of line 3", header + "2\r\n4FB\r\n\x1A" "1\r\n27C\r\n", status_checksum_mismatch, 1},
      {"last checksum without line end", header + "2\r\n4FB\r\n1\r\n27C", status_ok, 2},
      {"last length without line end", header + "2\r\n4FB\r\n1", status_checksum_mismatch, 1},
      {"line 3 one more", "V\r\nABC.TXT\r\n4\r\n2\r\n4FB\r\n1\r\n27C\r\n", status_checksum_mismatch, 2},
      {"line 3 one less", "V\r\nABC.TXT\r\n2\r\n2\r\n4FB\r\n1\r\n27C\r\n", status_checksum_mismatch, 2},
      {"line 3 negative", "V\r\nABC.TXT\r\n-3\r\n2\r\n4FB\r\n1\r\n27C\r\n", status_checksum_mismatch, 0},
      {"length one short, checksum right", header + "1\r\n4FB\r\n1\r\n27C\r\n", status_checksum_mismatch, 1},
      {"length one long, checksum right", header + "3\r\n4FB\r\n1\r\n27C\r\n", status_checksum_mismatch, 1},
      {"length negative", header + "-2\r\n4FB\r\n1\r\n27C\r\n", status_checksum_mismatch, 1},
      {"plus, 0x, lower case", header + "2\r\n+0x4fb\r\n1\r\n0X27c\r\n", status_ok, 2},
      {"minus negates", header + "2\r\n-FFFFFB05\r\n1\r\n27C\r\n", status_ok, 2},
      {"checksum line missing", header + "2\r\n4FB\r\n1\r\n", status_checksum_mismatch, 1},
      {"checksum line empty", header + "2\r\n\r\n", status_checksum_mismatch, 1},
      {"header only, line 3 not 0", header, status_checksum_mismatch, 0},
      {"header only, line 3 is 0", "V\r\nABC.TXT\r\n0\r\n", status_checksum_mismatch, 0},
      {"line 3 is 0, an empty part", "V\r\nABC.TXT\r\n0\r\n0\r\n0\r\n", status_checksum_mismatch, 0},
      {"line 3 empty", "V\r\nABC.TXT\r\n\r\n2\r\n4FB\r\n1\r\n27C\r\n", status_checksum_mismatch, 0},
      {"nothing at all", "", status_checksum_mismatch, 0},
      {"1023-character line splits a record", header + std::string(1023, '2') + "\r\n4FB\r\n", status_checksum_mismatch, 1},
  };
  for (const Case& c : cases) {
    memory_platform::reset();
    file("S.001") = "ab";
    file("S.002") = "c";
    file("S.000") = c.manifest;
    EXPECT_EQ(join_parts("S", 0), c.status) << c.what << '\n' << memory_platform::console();
    EXPECT_EQ(static_cast<int>(memory_platform::opened_for_reading().size()) - 1, c.parts_read) << c.what;
  }
}

// A missing header line reads as empty text, so a manifest cut before its
// size is a set of no bytes, which no split makes: it never passes, and a
// rejoin of it creates nothing.
TEST_F(Join, MissingHeaderLinesReadAsEmpty) {
  file("S.000") = "V\r\n";
  EXPECT_EQ(join_parts("S", 0), status_checksum_mismatch);
  EXPECT_EQ(memory_platform::console(),
            "Files created using: V\nOriginal filename  :  0 Bytes.\n\nError: File has failed validation check.\n");
  // A first line that reads as a number shows whether a missing line 3 took
  // the text line 1 left in the buffer: it must read as empty, 0.
  memory_platform::reset();
  file("S.000") = "7\r\nOUT\r\n";
  EXPECT_EQ(join_parts("S", 0), status_checksum_mismatch);
  EXPECT_EQ(memory_platform::console(),
            "Files created using: 7\nOriginal filename  : OUT 0 Bytes.\n\nError: File has failed validation check.\n");
  for (const char* manifest : {"V\r\n", "V\r\nOUT.BIN\r\n0\r\n", "7\r\nNODIR/OUT\r\n"}) {
    memory_platform::reset();
    file("S.000") = manifest;
    EXPECT_EQ(join_parts("S", 1), status_checksum_mismatch) << manifest;
    EXPECT_EQ(memory_platform::files().size(), 1u) << manifest;
    EXPECT_TRUE(memory_platform::work_files_created().empty()) << manifest;
  }
}

// A genuine set's manifest cut at any length short of its last checksum
// fails, by check and by rejoin, and changes nothing; cut after that digit
// it is whole.
TEST_F(Join, EveryCutOfTheManifestFails) {
  make_set({"first part", "second", "3rd"});
  const std::string whole = file("S.000");
  const std::size_t last_digit = whole.size() - 3;
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    for (int rebuild : {0, 1}) {
      memory_platform::reset();
      make_set({"first part", "second", "3rd"});
      file("S.000") = whole.substr(0, length);
      const auto before = memory_platform::files();
      int status = join_parts("S", rebuild);
      if (length <= last_digit) {
        EXPECT_NE(status, status_ok) << length << " bytes, rebuild " << rebuild;
        EXPECT_EQ(memory_platform::files(), before) << length << " bytes, rebuild " << rebuild;
      } else {
        EXPECT_EQ(status, status_ok) << length << " bytes, rebuild " << rebuild;
      }
    }
  }
}

TEST_F(Join, NoNamePast999) {
  std::string manifest = "V\r\nOUT\r\n1\r\n1\r\n" + hex(part_checksum(0, "x", 1)) + "\r\n";
  for (int i = 1; i < 1000; ++i) manifest += "0\r\n0\r\n";
  file("S.000") = manifest;
  for (int i = 1; i <= 999; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S.%03d", i);
    file(name) = i == 1 ? "x" : "";
  }
  EXPECT_EQ(join_parts("S", 0), status_checksum_mismatch);
  const std::string& out = memory_platform::console();
  EXPECT_NE(out.find("S.999  Check:00000000/00000000 - OK\nError: File has failed validation check.\n"),
            std::string::npos);
  EXPECT_EQ(memory_platform::opened_for_reading().back(), "S.999");
}

TEST_F(Join, WorkNameKeepsDirectoryAndAvoidsTheTarget) {
  struct Case {
    const char* path;
    const char* work;
  } cases[] = {{"dir.d/ABC.TXT", "dir.d/ABC.KVP"}, {"C:\\X\\README", "C:\\X\\README.KVP"},
               {"old.kvp", "old.KVQ"}, {"old.KVQ", "old.KVP"}, {".profile", ".profile.KVP"},
               {"a.tar.gz", "a.tar.KVP"}};
  for (const Case& c : cases) {
    memory_platform::reset();
    memory_platform::faults().follows_recorded_paths = true;
    make_set({"data"}, c.path);
    EXPECT_EQ(join_parts("S", 1), status_ok) << c.path;
    EXPECT_EQ(memory_platform::work_files_created(), std::vector<std::string>{c.work}) << c.path;
    EXPECT_EQ(file(c.path), "data") << c.path;
  }
}

// A rejoin on a host writes under the current directory: a recorded path
// that is absolute or climbs out is cut to its last component, and the file
// already at that path stays as it was. A check shows the path as recorded.
// Where the system follows recorded paths (DOS), they stand.
TEST_F(Join, RebuiltFileStaysUnderTheCurrentDirectory) {
  struct Case {
    const char* recorded;
    const char* written;
    bool follows;
  } cases[] = {{"/srv/w1/big.iso", "big.iso", false}, {"../x", "x", false},
               {"a/../../x", "x", false},             {"C:\\x", "x", false},
               {"..\\x", "x", false},                 {"\\\\server\\share\\x", "x", false},
               {"D:x", "x", false},                    {"a/../b", "b", false},
               {"sub/data.bin", "sub/data.bin", false}, {"..x/y..", "..x/y..", false},
               {"C:\\DATA\\BIG.ZIP", "C:\\DATA\\BIG.ZIP", true}, {"..\\x", "..\\x", true}};
  for (const Case& c : cases) {
    memory_platform::reset();
    memory_platform::faults().follows_recorded_paths = c.follows;
    make_set({"data"}, c.recorded);
    if (std::string(c.recorded) != c.written) file(c.recorded) = "someone else's";
    EXPECT_EQ(join_parts("S", 0), status_ok) << c.recorded;
    EXPECT_NE(memory_platform::console().find(std::string("Original filename  : ") + c.recorded + " 4 Bytes."),
              std::string::npos) << memory_platform::console();
    memory_platform::console().clear();
    EXPECT_EQ(join_parts("S", 1), status_ok) << c.recorded;
    EXPECT_NE(memory_platform::console().find(std::string("Recreating file    : ") + c.written + " 4 Bytes."),
              std::string::npos) << memory_platform::console();
    EXPECT_EQ(file(c.written), "data") << c.recorded;
    if (std::string(c.recorded) != c.written) {
      EXPECT_EQ(file(c.recorded), "someone else's") << c.recorded;
    }
  }
}

// The guards stand on the path actually written: cut to S.001, a recorded
// path cannot make the rebuilt file replace a part of its own set.
TEST_F(Join, CutPathIsGuardedLikeAnyOther) {
  make_set({"data"}, "/elsewhere/S.001");
  const auto before = memory_platform::files();
  EXPECT_EQ(join_parts("S", 1), status_cannot_create);
  EXPECT_NE(memory_platform::console().find("Recreating file    : S.001 4 Bytes.\n\nError writing to file: S.001\n"),
            std::string::npos) << memory_platform::console();
  EXPECT_EQ(memory_platform::files(), before);
}

// Tab completion gives the manifest's name where the prefix is meant.
TEST_F(Join, ManifestNameTypedAsThePrefix) {
  make_set({"ab", "c"});
  EXPECT_EQ(join_parts("S.000", 0), status_ok) << memory_platform::console();
  EXPECT_NE(memory_platform::console().find("Reading file: S.002"), std::string::npos);
  // A set whose prefix really is S.000 comes first.
  file("S.000.000") = file("S.000");
  file("S.000.001") = "ab";
  file("S.000.002") = "c";
  memory_platform::files().erase("S.001");
  memory_platform::console().clear();
  EXPECT_EQ(join_parts("S.000", 0), status_ok) << memory_platform::console();
  EXPECT_NE(memory_platform::console().find("Reading file: S.000.002"), std::string::npos);
}

// With S.SHA beside the set, each part must also have the SHA-256 its line
// gives, which sees bytes that moved: two 4 KiB blocks swapped within a
// part keep its checksum. The list must name the set's parts, in order, no
// more and no fewer. Whatever fails, nothing changes, for -c and -u alike.
TEST_F(Join, HashListSeesWhatTheChecksumCannot) {
  std::string second = std::string(4096, 'x') + std::string(4096, 'y') + std::string(4096, 'z');
  const std::vector<std::string> parts = {"first part", second};
  std::string swapped = second.substr(4096, 4096) + second.substr(0, 4096) + second.substr(8192);
  std::string upper = hash_list(parts);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string binary = hash_list(parts);
  binary.replace(64, 2, " *");
  std::string changed = hash_list(parts);
  changed[5] = changed[5] == '0' ? '1' : '0';
  struct Row {
    const char* what;
    std::string part_2;
    std::string list;
    int status;
    std::string console_piece;
  } rows[] = {
      {"intact", second, hash_list(parts), status_ok, "S.002  Check:00732000/00732000 - OK\n\nFinished."},
      {"blocks swapped within a part", swapped, hash_list(parts), status_checksum_mismatch,
       "S.002  Check:00732000/00732000\nSHA-256 differs    : S.002\nError: File has failed validation check.\n"},
      {"a digit changed", second, changed, status_checksum_mismatch,
       "S.001  Check:00001837/00001837\nSHA-256 differs    : S.001\n"},
      {"a line missing", second, hash_list({"first part"}), status_checksum_mismatch,
       "S.002  Check:00732000/00732000\nSHA-256 differs    : S.002\n"},
      {"a line too many", second, hash_list({"first part", second, "more"}), status_checksum_mismatch,
       "S.002  Check:00732000/00732000 - OK\nError: File has failed validation check.\n"},
      {"other names", second, hash_list(parts, "T"), status_checksum_mismatch, "SHA-256 differs    : S.001\n"},
      {"upper-case digits", second, upper, status_ok, "\n\nFinished."},
      {"binary mark", second, binary, status_ok, "\n\nFinished."},
  };
  for (const Row& row : rows) {
    for (int round = 0; round < 4; ++round) {
      const int rebuild = round % 2;
      memory_platform::reset();
      // With several workers a part fails while the next is in flight.
      if (round > 1) setenv("KORVANDE_HASH_WORKERS", "3", 1);
      make_set(parts);
      file("S.002") = row.part_2;
      file("S.SHA") = row.list;
      auto before = memory_platform::files();
      EXPECT_EQ(join_parts("S", rebuild), row.status) << row.what;
      EXPECT_EQ(memory_platform::open_files(), 0) << row.what << ", round " << round;
      const std::string& out = memory_platform::console();
      EXPECT_NE(out.find(" 12298 Bytes.\nSHA-256 from file  : S.SHA\n\nReading file: S.001"), std::string::npos)
          << row.what << "\n" << out;
      EXPECT_NE(out.find(row.console_piece), std::string::npos) << row.what << "\n" << out;
      if (row.status != status_ok) {
        EXPECT_EQ(memory_platform::files(), before) << row.what;
      } else if (rebuild) {
        EXPECT_EQ(file("ABC.TXT"), "first part" + row.part_2) << row.what;
      }
    }
  }
}

// The same for the hash list: every cut short of the last name's last
// letter fails and changes nothing, -c and -u alike.
TEST_F(Join, EveryCutOfTheHashListFails) {
  const std::vector<std::string> parts = {"first part", "second", "3rd"};
  const std::string whole = hash_list(parts);
  const std::size_t last_letter = whole.size() - 2;
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    for (int rebuild : {0, 1}) {
      memory_platform::reset();
      make_set(parts);
      file("S.SHA") = whole.substr(0, length);
      const auto before = memory_platform::files();
      int status = join_parts("S", rebuild);
      if (length < last_letter) {
        EXPECT_EQ(status, status_checksum_mismatch) << length << " bytes, rebuild " << rebuild;
        EXPECT_EQ(memory_platform::files(), before) << length << " bytes, rebuild " << rebuild;
      } else {
        EXPECT_EQ(status, status_ok) << length << " bytes, rebuild " << rebuild;
      }
    }
  }
}

// A list that cannot be read is an error of the set, and the rebuilt file
// never takes the list's place.
TEST_F(Join, HashListThatCannotServe) {
  make_set({"ab", "c"});
  memory_platform::directories().insert("S.SHA");
  EXPECT_EQ(join_parts("S", 0), status_cannot_read_set);
  EXPECT_NE(memory_platform::console().find(" 3 Bytes.\n\nError opening input file: S.SHA\n"), std::string::npos)
      << memory_platform::console();

  memory_platform::reset();
  make_set({"ab", "c"}, "S.SHA");
  file("S.SHA") = hash_list({"ab", "c"});
  const auto before = memory_platform::files();
  EXPECT_EQ(join_parts("S", 1), status_cannot_create);
  EXPECT_NE(memory_platform::console().find("\nError writing to file: S.SHA\n"), std::string::npos);
  EXPECT_EQ(memory_platform::files(), before);
}

// Whatever already holds a work name stays as it is; the next name is taken.
// With every name taken, the rejoin is refused and nothing changes.
TEST_F(Join, WorkNamesAlreadyTakenAreLeftAlone) {
  make_set({"data"});
  file("ABC.KVP") = "the user's own";
  memory_platform::directories().insert("ABC.KVQ");
  memory_platform::devices().insert("ABC.KVR");
  EXPECT_EQ(join_parts("S", 1), status_ok);
  EXPECT_EQ(memory_platform::work_files_created(), std::vector<std::string>{"ABC.KVS"});
  EXPECT_EQ(file("ABC.KVP"), "the user's own");
  EXPECT_FALSE(exists("ABC.KVS"));
  EXPECT_EQ(file("ABC.TXT"), "data");

  memory_platform::reset();
  make_set({"data"});
  for (char letter = 'P'; letter <= 'Z'; ++letter) file(std::string("ABC.KV") + letter) = "taken";
  const auto before = memory_platform::files();
  EXPECT_EQ(join_parts("S", 1), status_cannot_create);
  EXPECT_EQ(memory_platform::files(), before);
  EXPECT_NE(memory_platform::console().find("\nError writing to file: ABC.KVZ\n"), std::string::npos)
      << "the last name tried is what is in the way";
}

// A name too long to take a new extension gets a short work name in the
// same directory.
TEST_F(Join, ShortWorkNameWhereTheLongOneDoesNotFit) {
  for (const char* path : {"LONGNAME", "dir/LONGNAME", "dir/LONGNAME.TXT"}) {
    memory_platform::reset();
    memory_platform::faults().name_max = 10;
    make_set({"data"}, path);
    EXPECT_EQ(join_parts("S", 1), status_ok) << path;
    std::string directory = std::string(path).substr(0, std::string(path).find('/') + 1);
    EXPECT_EQ(memory_platform::work_files_created(), std::vector<std::string>{directory + "KORVANDE.KVP"}) << path;
    EXPECT_EQ(file(path), "data") << path;
  }
}

// A part must be a file: anything else is refused as unopenable.
TEST_F(Join, PartThatIsNoFile) {
  make_set({"ab", "c"});
  memory_platform::files().erase("S.002");
  memory_platform::devices().insert("S.002");
  EXPECT_EQ(join_parts("S", 0), status_cannot_read_set);
  EXPECT_NE(memory_platform::console().find(" - OK\nError opening input file: S.002\n"), std::string::npos);
}

// Names from a manifest cannot hide behind control bytes on the console;
// the file is still made at the name as recorded.
TEST_F(Join, ControlBytesInRecordedNameShowEscaped) {
  make_set({"ab"}, "EVIL\x1B[4D\x7FSAFE");
  EXPECT_EQ(join_parts("S", 1), status_ok);
  EXPECT_NE(memory_platform::console().find("Recreating file    : EVIL^[[4D^?SAFE 2 Bytes.\n"), std::string::npos)
      << memory_platform::console();
  EXPECT_EQ(file("EVIL\x1B[4D\x7FSAFE"), "ab");
}

}  // namespace
