// Runs KORVANDE.COM inside DOSBox. Starting the emulator takes far longer
// than any case, so the runs of a whole test go into one batch file: each
// case in a directory of its own, its standard output captured with ">", its
// exit status with a chain of IF ERRORLEVEL tests (DOSBox does not hand the
// status back to the host).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

struct dos_job {
  std::string dir;   // below the root of drive C, 8.3
  std::string tail;  // the command tail exactly as typed
};

struct dos_outcome {
  std::string output;  // after the banner, CR LF turned back into LF
  int status;
};

constexpr int highest_status_told = 11;  // 11 stands for anything above 10

std::string command_tail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (const std::string& a : arguments)
    tail += a.empty() || a.find_first_of(" \t") != std::string::npos ? " \"" + a + '"' : " " + a;
  return tail;
}

int told_status(const std::string& lines) {
  // One line "S<n>" for every level n the status reached; the last one counts.
  std::size_t at = lines.rfind('S');
  return at == std::string::npos ? -1 : std::atoi(lines.c_str() + at + 1);
}

class DosBox : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(KORVANDE_COM).empty() || !fs::exists(KORVANDE_COM))
      GTEST_SKIP() << "KORVANDE.COM was not built: g++ cannot generate 16-bit code here (install g++-multilib)";
    if (std::string(KORVANDE_DOSBOX).empty()) GTEST_SKIP() << "DOSBox is not installed (apt-get install dosbox)";
    std::string pattern_text = (fs::temp_directory_path() / "korvande-dos-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern_text.data()), nullptr);
    root = pattern_text;
    fs::copy_file(KORVANDE_COM, root / "KORVANDE.COM");
    fs::create_directory(root / "OUT");
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }

  std::vector<dos_outcome> run_jobs(const std::vector<dos_job>& jobs) {
    std::string batch = "@ECHO OFF\r\n";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      std::string out = "\\OUT\\J" + std::to_string(i);
      batch += "CD \\" + jobs[i].dir + "\r\n\\KORVANDE.COM" + jobs[i].tail + " > " + out + ".TXT\r\n";
      // Every line's redirection is opened whether its IF holds or not, so
      // each appends rather than truncates.
      for (int level = 0; level <= highest_status_told; ++level)
        batch += "IF ERRORLEVEL " + std::to_string(level) + " ECHO S" + std::to_string(level) + " >> " + out +
                 ".ST\r\n";
    }
    batch += "CD \\\r\nEXIT\r\n";
    write_file(root / "RUN.BAT", batch);
    write_file(root / "dosbox.conf",
               "[sdl]\noutput=surface\n[cpu]\ncore=dynamic\ncycles=max\n[mixer]\nnosound=true\n"
               "[speaker]\npcspeaker=false\n[dos]\nxms=false\nems=false\numb=false\n");
    std::string command = "cd '" + root.string() + "' && HOME='" + root.string() +
                          "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 '" + KORVANDE_DOSBOX +
                          "' -conf dosbox.conf -c 'mount c \"" + root.string() +
                          "\"' -c 'c:' -c 'RUN.BAT' > dosbox.log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(root / "dosbox.log");
    std::vector<dos_outcome> outcomes;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      fs::path out = root / "OUT" / ("J" + std::to_string(i));
      dos_outcome o{without_cr_lf(read_file(out.string() + ".TXT")), told_status(read_file(out.string() + ".ST"))};
      take_banner(o.output, "386");
      outcomes.push_back(o);
    }
    return outcomes;
  }

  // Runs `program` (a quoted command) with `arguments` in `dir`; its exit status.
  static int run_in(const fs::path& dir, const std::string& program, const std::string& arguments) {
    std::string command = "cd '" + dir.string() + "' && " + program + " " + arguments + " > /dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The 386 build on the host, and its Windows program under Wine.
  static int run_host(const fs::path& dir, const std::string& arguments) {
    return run_in(dir, std::string("'") + KORVANDE_386_PROGRAM + "'", arguments);
  }
  static int run_windows(const fs::path& dir, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {KORVANDE_WINE, KORVANDE_EXE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run_tool(words, dir);
  }

  fs::path root;
};

TEST_F(DosBox, SharedCases) {
  const std::vector<shared_case>& cases = shared_cases();
  std::vector<dos_job> jobs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string dir = "C" + std::to_string(i);
    fs::create_directory(root / dir);
    prepare(cases[i], root / dir);
    jobs.push_back({dir, command_tail(cases[i].arguments)});
  }
  std::vector<dos_outcome> outcomes = run_jobs(jobs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const shared_case& c = cases[i];
    EXPECT_EQ(outcomes[i].output, with_version(c.output, "386")) << c.label;
    EXPECT_EQ(outcomes[i].status, c.status) << c.label;
    EXPECT_EQ(snapshot(root / jobs[i].dir), expected_files(c, "386")) << c.label;
  }
}

// DOS hands a program its command line as one text; the program splits it at
// spaces and tabs, with double quotes grouping words, and expands nothing.
TEST_F(DosBox, CommandTailSplitting) {
  struct Case {
    std::string tail;
    std::string output_start;
    int status;
  } cases[] = {
      {" IN P \"2 3\"", "Usage: KORVANDE", 1},
      {" IN P 2", "Splitting file: IN into 2 parts.\n", 0},
      {"\t\"-c\"\t ABC  ", "Files created using: ", 0},
      {" \"IN P 2\"", "Usage: KORVANDE", 1},
      {" I\"N P\" 2", "Usage: KORVANDE", 1},
      {" I*.* P 2", "\nError opening input file: I*.*\n", 2},
      {" IN?? P 2", "\nError opening input file: IN??\n", 2},
      // Device names hold in every directory, whatever the extension: a
      // split never writes to one, and one at its manifest's name is refused
      // before the split is announced.
      {" IN NUL 2", "\nError writing to file: NUL.000\n", 5},
      {" IN CON 2", "\nError writing to file: CON.000\n", 5},
  };
  std::vector<dos_job> jobs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string dir = "T" + std::to_string(i);
    fs::create_directory(root / dir);
    write_file(root / dir / "IN", "abc");
    write_file(root / dir / "ABC.000", "V\r\nABC\r\n1\r\n1\r\n27C\r\n");
    write_file(root / dir / "ABC.001", "c");
    jobs.push_back({dir, cases[i].tail});
  }
  std::vector<dos_outcome> outcomes = run_jobs(jobs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcomes[i].output.rfind(cases[i].output_start, 0), 0u) << cases[i].tail << "\n" << outcomes[i].output;
    EXPECT_EQ(outcomes[i].status, cases[i].status) << cases[i].tail;
  }
}

// A set split on the host is checked and rejoined under DOS and the reverse,
// at sizes around the 36864-byte transfer buffer; both sides give the same
// bytes, and each side's set is the other side's set exactly. DOS rejoins
// where the manifest points, as its own sets (C:\DATA\BIG.ZIP) expect.
TEST_F(DosBox, SetsCrossBetweenHostAndDos) {
  const std::string host_data = pattern(100000, 7), dos_data = pattern(110593, 8), both_data = pattern(73728, 9);
  for (const char* dir : {"HOST", "DOS", "BOTH", "REF"}) fs::create_directory(root / dir);
  write_file(root / "HOST" / "DATA", host_data);
  ASSERT_EQ(run_host(root / "HOST", "DATA S 36864"), 0);
  fs::rename(root / "HOST" / "DATA", root / "HOST" / "ORIG");
  fs::create_directories(root / "AWAY" / "THERE");
  for (const char* part : {"S.000", "S.001", "S.002", "S.003"}) fs::copy_file(root / "HOST" / part, root / "AWAY" / part);
  set_recorded_path(root / "AWAY" / "S.000", "C:\\AWAY\\THERE\\DATA");
  write_file(root / "DOS" / "DATA", dos_data);
  write_file(root / "BOTH" / "DATA", both_data);

  // A host's set with recovery data: DOS checks it as any other, and, with
  // a part damaged, stops at that part as it always has.
  for (const char* dir : {"REC", "RECD"}) {
    fs::create_directory(root / dir);
    write_file(root / dir / "DATA", host_data);
    ASSERT_EQ(run_host(root / dir, "-r 50% DATA S 36864"), 0);
    fs::remove(root / dir / "DATA");
  }
  std::string damaged = read_file(root / "RECD" / "S.002");
  damaged[100] ^= 1;
  write_file(root / "RECD" / "S.002", damaged);

  std::vector<dos_outcome> outcomes = run_jobs({{"HOST", " -c S"},
                                                {"HOST", " -u S"},
                                                {"DOS", " DATA S 36864"},
                                                {"BOTH", " DATA S 36864"},
                                                {"BOTH", " -u S"},
                                                {"AWAY", " -u S"},
                                                {"REC", " -c S"},
                                                {"RECD", " -u S"}});
  for (std::size_t at = 0; at + 1 < outcomes.size(); ++at) EXPECT_EQ(outcomes[at].status, 0) << outcomes[at].output;
  EXPECT_EQ(outcomes.back().status, 6) << outcomes.back().output;
  EXPECT_EQ(outcomes.back().output.find("Recovery"), std::string::npos) << outcomes.back().output;
  EXPECT_FALSE(fs::exists(root / "RECD" / "DATA"));
  EXPECT_EQ(read_file(root / "HOST" / "DATA"), host_data) << "DOS rejoined the host's set";
  EXPECT_EQ(read_file(root / "BOTH" / "DATA"), both_data) << "DOS rejoined its own set over the input";
  EXPECT_EQ(read_file(root / "AWAY" / "THERE" / "DATA"), host_data) << "DOS rejoined at the recorded path";

  write_file(root / "REF" / "DATA", dos_data);
  ASSERT_EQ(run_host(root / "REF", "DATA S 36864"), 0);
  // The same set from both, but for the host's hash list, which DOS never writes.
  auto dos_set = snapshot(root / "DOS"), host_set = snapshot(root / "REF");
  EXPECT_EQ(take_hash_lists(host_set, dos_set), "");
  EXPECT_TRUE(dos_set == host_set) << "the same set from both";
  fs::rename(root / "DOS" / "DATA", root / "DOS" / "ORIG");
  EXPECT_EQ(run_host(root / "DOS", "-c S"), 0);
  EXPECT_EQ(run_host(root / "DOS", "-u S"), 0);
  EXPECT_EQ(read_file(root / "DOS" / "DATA"), dos_data) << "the host rejoined DOS's set";
}

}  // namespace

// A set split on Windows is checked and rejoined under DOS, and the reverse.
TEST_F(DosBox, SetsCrossWithWindows) {
  if (std::string(KORVANDE_EXE).empty() || std::string(KORVANDE_WINE).empty())
    GTEST_SKIP() << "the Windows program or Wine is missing (g++-mingw-w64-x86-64, wine64)";
  const std::string windows_data = pattern(80000, 5), dos_data = pattern(90001, 6);
  for (const char* dir : {"WIN", "DOS"}) fs::create_directory(root / dir);
  write_file(root / "WIN" / "DATA", windows_data);
  ASSERT_EQ(run_windows(root / "WIN", {"DATA", "S", "36864"}), 0);
  fs::rename(root / "WIN" / "DATA", root / "WIN" / "ORIG");
  write_file(root / "DOS" / "DATA", dos_data);

  std::vector<dos_outcome> outcomes =
      run_jobs({{"WIN", " -c S"}, {"WIN", " -u S"}, {"DOS", " DATA S 36864"}});
  for (const dos_outcome& o : outcomes) EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(read_file(root / "WIN" / "DATA"), windows_data) << "DOS rejoined the Windows set";

  fs::rename(root / "DOS" / "DATA", root / "DOS" / "ORIG");
  EXPECT_EQ(run_windows(root / "DOS", {"-c", "S"}), 0);
  EXPECT_EQ(run_windows(root / "DOS", {"-u", "S"}), 0);
  EXPECT_EQ(read_file(root / "DOS" / "DATA"), dos_data) << "Windows rejoined the DOS set";
}

// Sizes are signed 32-bit under DOS: a file of 2 GiB or more (FAT32 holds up
// to 4 GiB - 1) cannot be examined, rather than be split into a wrong set;
// one byte less is examined (and here refused for its part count alone).
TEST_F(DosBox, RefusesFilesFrom2GiB) {
  fs::create_directory(root / "BIG");
  for (const char* name : {"HUGE", "JUST"}) write_file(root / "BIG" / name, "");
  fs::resize_file(root / "BIG" / "HUGE", std::uintmax_t{1} << 31);
  fs::resize_file(root / "BIG" / "JUST", (std::uintmax_t{1} << 31) - 1);
  std::vector<dos_outcome> outcomes = run_jobs({{"BIG", " HUGE P 1000000000"}, {"BIG", " JUST P 2000000"}});
  EXPECT_EQ(outcomes[0].output, "\nError opening input file: HUGE\n");
  EXPECT_EQ(outcomes[0].status, 2);
  EXPECT_EQ(outcomes[1].output, "\nError: You cannot create more than 999 files.\n");
  EXPECT_EQ(outcomes[1].status, 10);
}
