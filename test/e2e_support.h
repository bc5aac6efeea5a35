// What the end-to-end runners share: file helpers, the banner check, and the
// table of cases that every build of the program must pass alike, from the
// host programs to KORVANDE.COM under DOSBox.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_map_printer.h"
#include "sha256_reference.h"

namespace fs = std::filesystem;

// Where tests make their directories: KORVANDE_TEST_TMPDIR when set (the
// Windows programs work in their own C: drive), else the system's.
fs::path test_temp_directory();

std::string read_file(const fs::path& path);

// Runs a command (sha256sum, say, or a program under test) with `words` in
// `directory`, without a shell, so that no name needs quoting, and its
// output thrown away; its exit status, or -1. Wine, as words[0], gets what
// launch_wine_steadily and start_wine_again describe.
int run_tool(const std::vector<std::string>& words, const fs::path& directory);

// Wine's loader needs a few fixed addresses free as it starts; where the
// layout of its process is randomized, a busy machine now and then has one
// taken, and Wine gives up before the program has run ("failed to map the
// shared user data"). A child calls this before it execs Wine, so that the
// layout is the same every time.
void launch_wine_steadily();

// Whether run number `attempt` of Wine, which ended with `wait_status` and
// wrote `errors`, is to be started again: Wine's loader gave up as it
// started, before the program had run at all, so the run changed nothing,
// and fewer than wine_start_attempts were made. A run in which the program
// ran never is. Each new start is told on the error stream with what Wine
// said.
inline constexpr int wine_start_attempts = 5;
bool start_wine_again(int attempt, int wait_status, const std::string& errors);

// A file that collects a child's error stream, to be read back with
// take_errors once it has ended.
int error_collector();
std::string take_errors(int collector);
void write_file(const fs::path& path, const std::string& data);

// Unmounts `point`, waiting up to ten seconds while it is busy: a program
// that has ended may still have files there open a moment longer (Wine's
// server closes a process's handles after the process is gone, a FUSE
// driver its last file). Returns umount's status, with errno set.
int unmount(const fs::path& point);

// Every file below `root` but directories, by relative name, with its
// content (only the size of one beyond 64 MiB; the target of a link; a mark
// for a FIFO or device).
std::map<std::string, std::string> snapshot(const fs::path& root);

// Removes from `files` every list PREFIX.SHA that `expected` does not hold,
// once it is found to give, line by line, "DIGEST  PREFIX.NNN" with CR LF for
// the parts .001, .002, ... in `files`. Returns what was wrong with the first
// list that does not, or empty text.
std::string take_hash_lists(std::map<std::string, std::string>& files,
                            const std::map<std::string, std::string>& expected);

// Reproducible bytes of every value.
std::string pattern(std::size_t size, unsigned seed = 1);

std::string version_line(const std::string& tag);

// Text-stream output back to plain line breaks: every CR LF becomes LF.
std::string without_cr_lf(const std::string& text);

// Removes the three banner lines from `output` when they have their exact
// form for the build `tag` (the stamp checked for its shape); otherwise
// marks the output as having no banner and leaves it for the comparison.
void take_banner(std::string& output, const std::string& tag);

// Replaces line 2 of a manifest: where a rejoin writes.
void set_recorded_path(const fs::path& manifest, const std::string& path);

struct file_entry {
  std::string name;
  std::string data;
};

// One run of the program in a directory of its own. All names fit 8.3. In
// `output` and in `changes`, "@V" stands for the version line of the build
// under test; files not named in `changes` must be left as they were.
struct shared_case {
  std::string label;
  std::vector<file_entry> files;
  std::vector<std::string> directories;
  std::vector<std::string> arguments;
  std::string output;
  int status;
  std::vector<file_entry> changes;
};

const std::vector<shared_case>& shared_cases();

std::string with_version(std::string text, const std::string& tag);

// Lays out the case's files and directories in `dir`, which exists.
void prepare(const shared_case& c, const fs::path& dir);

// The files that `dir` must hold after the case has run.
std::map<std::string, std::string> expected_files(const shared_case& c, const std::string& tag);
