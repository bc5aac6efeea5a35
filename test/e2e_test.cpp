// Runs the built programs, as a user would, in fresh temporary directories and
// compares what they print, their exit status and the files they leave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Program {
  const char* path;
  const char* tag;
};
const Program programs[] = {{KORVANDE_386_PROGRAM, "386"}, {KORVANDE_286_PROGRAM, "286"}};
void PrintTo(const Program& program, std::ostream* out) { *out << program.tag; }

struct Outcome {
  std::string output;  // standard output after the banner
  int status;
  std::string banner;
};

// Runs `program` with `arguments` in `directory`; `file_limit` > 0 caps the
// size of any file it writes (RLIMIT_FSIZE, with SIGXFSZ ignored so that the
// write fails instead of killing the process).
Outcome run(const Program& program, const std::vector<std::string>& arguments, const fs::path& directory,
        rlim_t file_limit = 0) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(directory.c_str()) != 0) _exit(127);
    if (file_limit) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{file_limit, file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(program.path)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.path, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
  close(out[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  Outcome result{text, WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, ""};
  // Lines 1 and 3 are fixed; line 2 holds the build stamp, checked for its form.
  const std::string first = std::string("KORVANDE Version 2.00.MSDOS.") + program.tag +
                            " (Quillotrane)\nThis version compiled: ";
  const std::string last = "\nCuts a file into numbered parts with checksums; verifies and rejoins them.\n\n";
  const std::size_t stamp_size = 20;  // "Dec  2 2026 17:52:41"
  const std::size_t banner_size = first.size() + stamp_size + last.size();
  static const std::regex stamp("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  if (text.size() >= banner_size && text.compare(0, first.size(), first) == 0 &&
      std::regex_match(text.substr(first.size(), stamp_size), stamp) &&
      text.compare(first.size() + stamp_size, last.size(), last) == 0) {
    result.banner = text.substr(0, banner_size);
    result.output = text.substr(banner_size);
  } else {
    result.output = "(no banner) " + text;
  }
  return result;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void write_file(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Every regular file below `root`, by relative name, with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
  return files;
}

// Replaces line 2 of a manifest: where a rejoin writes.
void set_recorded_path(const fs::path& manifest, const std::string& path) {
  std::string text = read_file(manifest);
  std::size_t start = text.find('\n') + 1;
  write_file(manifest, text.replace(start, text.find('\r', start) - start, path));
}

std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string data(size, '\0');
  std::uint32_t x = seed;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return data;
}

const std::string usage =
    "Usage: KORVANDE <input_file> <output_files_prefix> <max_filesize>\n"
    "   or: KORVANDE -u|c <split_file_prefix>\n";

class EndToEnd : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    std::string pattern_text = (fs::temp_directory_path() / "korvande-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern_text.data()), nullptr);
    dir = pattern_text;
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome korvande(const std::vector<std::string>& arguments, rlim_t file_limit = 0) {
    return run(GetParam(), arguments, dir, file_limit);
  }
  std::string version_line() const {
    return std::string("KORVANDE 2.00.MSDOS.") + GetParam().tag + " (Quillotrane)";
  }

  fs::path dir;
};

TEST_P(EndToEnd, WrongCommandLinesShowUsage) {
  write_file(dir / "IN", "abc");
  const std::vector<std::vector<std::string>> cases = {
      {}, {"IN"}, {"-u"}, {"-c"}, {"IN", "P", "2", "extra"}, {"-u", "P", "x", "y"},
      {"-x", "P"}, {"-U", "P"}, {"-C", "P"}, {"-u2", "P"}, {"/u", "P"}, {"u", "P"},
      {"IN", "P", "0"}, {"IN", "P", "-5"}, {"IN", "P", "k12"}, {"IN", "P", ""},
  };
  for (const auto& arguments : cases) {
    Outcome r = korvande(arguments);
    std::string shown;
    for (const auto& a : arguments) shown += "[" + a + "]";
    EXPECT_FALSE(r.banner.empty()) << shown;
    EXPECT_EQ(r.output, usage) << shown;
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(snapshot(dir).size(), 1u) << shown << ": no file created";
  }
}

TEST_P(EndToEnd, SwitchesSelectTheOperation) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
    int status;
  } cases[] = {
      {{"-u", "P", "ignored"}, "\nError opening input file: P.000\n", 8},
      {{"-c", "P", "ignored"}, "\nError opening input file: P.000\n", 8},
      {{"-U", "P", "2"}, "\nError opening input file: -U\n", 2},  // a split of a file named -U
      {{"NONE", "P", "2"}, "\nError opening input file: NONE\n", 2},
  };
  for (const Case& c : cases) {
    Outcome r = korvande(c.arguments);
    EXPECT_EQ(r.output, c.output) << c.arguments[0];
    EXPECT_EQ(r.status, c.status) << c.arguments[0];
  }
}

TEST_P(EndToEnd, SplitCheckAndRejoinOfThreeBytes) {
  write_file(dir / "ABC.TXT", "abc");
  Outcome split = korvande({"ABC.TXT", "ABC", "2k"});  // trailing text ignored: 2
  EXPECT_EQ(split.status, 0);
  EXPECT_EQ(split.output,
            "Splitting file: ABC.TXT into 2 parts.\n"
            "\nCreating file: ABC.001 Check:000004FB - 2 Bytes."
            "\nCreating file: ABC.002 Check:0000027C - 1 Bytes."
            "\n\nFinished.\n\n");
  EXPECT_EQ(read_file(dir / "ABC.000"), version_line() + "\r\nABC.TXT\r\n3\r\n2\r\n4FB\r\n1\r\n27C\r\n");
  EXPECT_EQ(read_file(dir / "ABC.001"), "ab");
  EXPECT_EQ(read_file(dir / "ABC.002"), "c");

  auto before = snapshot(dir);
  Outcome check = korvande({"-c", "ABC"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.output,
            "Files created using: " + version_line() + "\n"
            "Original filename  : ABC.TXT 3 Bytes.\n"
            "\nReading file: ABC.001  Check:000004FB/000004FB - OK"
            "\nReading file: ABC.002  Check:0000027C/0000027C - OK"
            "\n\nFinished.\n\n");
  EXPECT_EQ(snapshot(dir), before);

  fs::remove(dir / "ABC.TXT");
  Outcome rejoin = korvande({"-u", "ABC"});
  EXPECT_EQ(rejoin.status, 0);
  EXPECT_EQ(rejoin.output,
            "Files created using: " + version_line() + "\n"
            "Recreating file    : ABC.TXT 3 Bytes.\n"
            "\nReading file: ABC.001  Check:000004FB/000004FB - OK"
            "\nReading file: ABC.002  Check:0000027C/0000027C - OK"
            "\n\nFinished.\n\n");
  before["ABC.TXT"] = "abc";
  EXPECT_EQ(snapshot(dir), before) << "the rebuilt file and nothing else";
}

// Round trips at sizes around the transfer buffer and its multiples; where
// GNU split is installed, its parts must be the same bytes.
TEST_P(EndToEnd, RoundTripsAreByteExact) {
  struct Case {
    std::size_t input;
    std::string max;
  } cases[] = {{1, "1"}, {36863, "36864"}, {36864, "36864"}, {36865, "36864"}, {73728, "36864"},
               {100000, "40000"}, {200000, "70000"}, {110592, "1000000"}, {256, "16"}};
  bool have_split = std::system("split --version >/dev/null 2>&1") == 0;
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    std::string data = c.input == 256 ? std::string() : pattern(c.input, static_cast<unsigned>(c.input));
    for (int b = 0; c.input == 256 && b < 256; ++b) data.push_back(static_cast<char>(b));
    write_file(dir / "IN.BIN", data);
    ASSERT_EQ(korvande({"IN.BIN", "P", c.max}).status, 0) << c.input;
    if (have_split) {
      fs::create_directory(dir / "gnu");
      std::string command = "cd '" + dir.string() + "' && split -b " + c.max +
                            " -d -a 3 --numeric-suffixes=1 IN.BIN gnu/P.";
      ASSERT_EQ(std::system(command.c_str()), 0);
      for (const auto& entry : fs::directory_iterator(dir / "gnu"))
        EXPECT_EQ(read_file(entry.path()), read_file(dir / entry.path().filename())) << c.input;
      EXPECT_EQ(snapshot(dir / "gnu").size() + 2, snapshot(dir).size() - snapshot(dir / "gnu").size())
          << "same number of parts";
    }
    fs::rename(dir / "IN.BIN", dir / "ORIGINAL");
    Outcome rejoin = korvande({"-u", "P"});
    EXPECT_EQ(rejoin.status, 0) << c.input << rejoin.output;
    EXPECT_EQ(read_file(dir / "IN.BIN"), data) << c.input;
  }
}

TEST_P(EndToEnd, SetsFromTheOtherBuildVerify) {
  const Program& other = &GetParam() == &programs[0] ? programs[1] : programs[0];
  write_file(dir / "DATA", pattern(90000));
  ASSERT_EQ(run(other, {"DATA", "S", "30000"}, dir).status, 0);
  Outcome check = korvande({"-c", "S"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.output.rfind(std::string("Files created using: KORVANDE 2.00.MSDOS.") + other.tag, 0), 0u);
}

TEST_P(EndToEnd, SplitRefusals) {
  fs::create_directory(dir / "SUB");
  write_file(dir / "A*", "abc");
  write_file(dir / "EMPTY", "");
  write_file(dir / "DATA.001", "precious data");
  write_file(dir / "DATA.000", "precious manifest");
  fs::create_symlink("DATA.000", dir / "LINK");
  write_file(dir / "BIG", std::string(1000, 'x'));
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
    int status;
  } cases[] = {
      {{"A*", "P", "2"}, "\nError opening input file: A*\n", 2},
      {{"SUB", "P", "2"}, "\nError, input file: SUB is of zero length.\n", 3},
      {{"EMPTY", "P", "2"}, "\nError, input file: EMPTY is of zero length.\n", 3},
      {{"EMPTY", "NODIR/P", "2"}, "\nError, input file: EMPTY is of zero length.\n", 3},
      {{"DATA.000", "DATA", "1000"}, "\nError writing to file: DATA.000\n", 5},
      {{"LINK", "DATA", "1000"}, "\nError writing to file: DATA.000\n", 5},
      {{"DATA.001", "NODIR/P", "1000"}, "\nError writing to file: NODIR/P.000\n", 5},
      {{"BIG", "P", "1"}, "\nError: You cannot create more than 999 files.\n", 10},
  };
  for (const Case& c : cases) {
    auto before = snapshot(dir);
    Outcome r = korvande(c.arguments);
    EXPECT_EQ(r.output, c.output) << c.arguments[0];
    EXPECT_EQ(r.status, c.status) << c.arguments[0];
    EXPECT_EQ(snapshot(dir), before) << c.arguments[0] << ": nothing created or changed";
  }
  // The input itself as a part: the manifest and part 1 are written, and the
  // run stops before touching DATA.001.
  fs::remove(dir / "DATA.000");
  Outcome r = korvande({"DATA.001", "DATA", "1000"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.output.substr(r.output.find('\n') + 1), "\nError writing to file: DATA.001\n");
  EXPECT_EQ(read_file(dir / "DATA.001"), "precious data");
}

// A real file system that fills up part-way: never status 0, the error names
// the file, and nothing written earlier is deleted.
TEST_P(EndToEnd, FullDisk) {
  fs::path small = dir / "small";
  fs::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  std::string data = pattern(150000);
  write_file(dir / "IN.BIN", data);
  Outcome split = korvande({"IN.BIN", "small/P", "50000"});
  ASSERT_EQ(korvande({"IN.BIN", "Q", "60000"}).status, 0);
  set_recorded_path(dir / "Q.000", "small/OUT");
  Outcome rejoin = korvande({"-u", "Q"});
  auto left = snapshot(small);
  umount(small.c_str());

  EXPECT_EQ(split.status, 9) << split.output;
  EXPECT_NE(split.output.find("\nError writing to file: small/P.00"), std::string::npos);
  EXPECT_EQ(left["P.001"], data.substr(0, 50000)) << "finished parts stay";
  EXPECT_NE(rejoin.status, 0) << rejoin.output;
  EXPECT_NE(rejoin.output.find("\nError writing to file: small/OUT\n"), std::string::npos) << rejoin.output;
  EXPECT_EQ(left.count("OUT"), 0u);
}

TEST_P(EndToEnd, FileSizeLimit) {
  std::string data = pattern(300000);
  write_file(dir / "IN.BIN", data);
  Outcome split = korvande({"IN.BIN", "P", "200000"}, 100000);
  EXPECT_EQ(split.status, 9);
  EXPECT_EQ(split.output.substr(split.output.size() - 30), "\nError writing to file: P.001\n");
  ASSERT_EQ(korvande({"IN.BIN", "P", "200000"}).status, 0);
  write_file(dir / "OLD", "old");
  set_recorded_path(dir / "P.000", "OLD");
  Outcome rejoin = korvande({"-u", "P"}, 250000);
  EXPECT_EQ(rejoin.status, 9) << rejoin.output;
  EXPECT_NE(rejoin.output.find("\nError writing to file: OLD\n"), std::string::npos) << rejoin.output;
  EXPECT_EQ(read_file(dir / "OLD"), "old") << "the file at the recorded path survives";
  EXPECT_EQ(read_file(dir / "OLD.KVP").size(), 250000u) << "partial data stays under the work name";
}

// Sizes beyond 32 bits: a sparse input of 4 GiB and 100 bytes, with marked
// bytes around the part boundaries, cut at the largest part size and rebuilt.
TEST(LargeFile, SplitAndRejoinBeyond4GiB) {
  const std::int64_t size = (INT64_C(1) << 32) + 100;
  const std::int64_t max = 2147483647;
  fs::path dir = fs::temp_directory_path() / ("korvande-large-" + std::to_string(getpid()));
  fs::create_directory(dir);
  struct statvfs space;
  if (statvfs(dir.c_str(), &space) != 0 ||
      static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize) < 3 * size) {
    fs::remove_all(dir);
    GTEST_SKIP() << "needs 13 GiB free beside " << dir << " for a 4 GiB split and rejoin";
  }
  const std::int64_t marks[] = {0, max - 1, max, 2 * max - 1, 2 * max, (INT64_C(1) << 32) - 1,
                                INT64_C(1) << 32, size - 1};
  {
    int fd = open((dir / "BIG").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    for (std::int64_t at : marks) {
      char byte = static_cast<char>(0x41 + (at % 26));
      ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
    }
    close(fd);
  }
  Outcome split = run(programs[0], {"BIG", "P", "2147483647"}, dir);
  EXPECT_EQ(split.status, 0) << split.output;
  EXPECT_NE(split.output.find("Splitting file: BIG into 3 parts.\n"), std::string::npos);
  std::string manifest = read_file(dir / "P.000");
  EXPECT_NE(manifest.find("\r\nBIG\r\n4294967396\r\n2147483647\r\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\r\n102\r\n"), std::string::npos) << manifest;
  EXPECT_EQ(fs::file_size(dir / "P.003"), 102u);

  fs::rename(dir / "BIG", dir / "ORIGINAL");
  Outcome rejoin = run(programs[0], {"-u", "P"}, dir);
  EXPECT_EQ(rejoin.status, 0) << rejoin.output;
  EXPECT_NE(rejoin.output.find("Recreating file    : BIG 4294967396 Bytes.\n"), std::string::npos);
  for (int part = 1; part <= 3; ++part) fs::remove(dir / ("P.00" + std::to_string(part)));
  std::string command = "cmp '" + (dir / "ORIGINAL").string() + "' '" + (dir / "BIG").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "rebuilt file differs";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, EndToEnd, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<Program>& param) {
                           return std::string("tag") + param.param.tag;
                         });

}  // namespace
