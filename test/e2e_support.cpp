/*
 * Supports the end-to-end tests: whole-file reads and writes, directory snapshots, child processes
 * with a retry for a Wine loader that fails to start, manifest edits, hash-list checks, repeatable
 * test data, banner stripping and the table of cases every build must pass. A shared case is laid
 * into a directory by prepare, the program runs there, and the snapshot of that directory is
 * compared with expected_files, whose "@V" markers with_version turns into the build's version
 * line. Program output is compared only after without_cr_lf and take_banner have removed line-end
 * and banner differences. The case table is built once, on the first call to shared_cases.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

// A set but empty KORVANDE_TEST_TMPDIR counts as unset and falls back to the system temporary
// directory.
fs::path test_temp_directory() {
  const char* chosen = std::getenv("KORVANDE_TEST_TMPDIR");
  return chosen && *chosen ? fs::path(chosen) : fs::temp_directory_path();
}

// A file that cannot be opened yields an empty string, because nothing is copied into the string
// stream; callers treat a missing file and an empty one alike.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Binary mode keeps CR LF and Ctrl-Z bytes exactly as given; an existing file is truncated first,
// and a failed open or write is not reported.
void write_file(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

namespace {

// Links are never followed, not even to see whether they lead to a directory:
// a loop of links is something a test lays out.
void take_snapshot(const fs::path& root, const fs::path& directory, std::map<std::string, std::string>& files) {
  // Keys are paths relative to the outer root, so two snapshots of different roots compare equal
  // when their contents match.
  for (const auto& entry : fs::directory_iterator(directory)) {
    // Cuts the root and the separator after it, e.g. root "/tmp/x" and entry "/tmp/x/SUB/A" give
    // "SUB/A".
    std::string name = entry.path().string().substr(root.string().size() + 1);
    // symlink_status looks at the entry itself, so a link to a directory is recorded as a link and
    // never descended into.
    fs::file_status status = fs::symlink_status(entry.path());
    // Directories add no entry of their own, only their contents, so an empty directory is
    // invisible; regular files above 64 MiB (67108864 bytes) are recorded by their size instead of
    // their bytes.
    if (fs::is_symlink(status))
      files[name] = "(link to " + fs::read_symlink(entry.path()).string() + ")";
    else if (fs::is_directory(status))
      take_snapshot(root, entry.path(), files);
    else if (fs::is_regular_file(status))
      files[name] = fs::file_size(entry.path()) > (std::uintmax_t{64} << 20)
                        ? "(" + std::to_string(fs::file_size(entry.path())) + " bytes)"
                        : read_file(entry.path());
    else
      files[name] = "(special)";
  }
}

}  // namespace

// Querying with 0xFFFFFFFF returns the current persona unchanged; adding ADDR_NO_RANDOMIZE then
// turns off address randomization for this process and the programs it later execs.
void launch_wine_steadily() { personality(static_cast<unsigned long>(personality(0xFFFFFFFF)) | ADDR_NO_RANDOMIZE); }

// Answers whether run_tool should start Wine once more: only while attempts remain, only for a
// normal exit with a nonzero status, and only when the collected error text holds one of the
// loader messages below.
bool start_wine_again(int attempt, int wait_status, const std::string& errors) {
  // What the loader says where it gives up before the program's first
  // instruction; each ends the process with status 1.
  static const char* const gave_up[] = {
      "wine: failed to map the shared user data",
      "wine: could not load ntdll.so",
      "wine: failed to start",
      "wine: failed to load start.exe",
      "could not exec the wine loader",
      "could not exec wineserver",
      "the wine server failed to run",
  };
  // attempt counts from 1, so at most wine_start_attempts runs happen; a child killed by a signal
  // or one that succeeded is never retried.
  if (attempt >= wine_start_attempts || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) == 0) return false;
  for (const char* text : gave_up) {
    if (errors.find(text) != std::string::npos) {
      // Only the first line of the error text is shown, on the test's own standard error.
      std::fprintf(stderr, "Wine did not start (%s); starting it again\n", errors.substr(0, errors.find('\n')).c_str());
      return true;
    }
  }
  return false;
}

// MFD_CLOEXEC closes this descriptor at exec, but the dup2 onto descriptor 2 in the child makes a
// copy without that flag, so the program's standard error still reaches the file; failure aborts,
// since no descriptor can be returned.
int error_collector() {
  int collector = memfd_create("errors", MFD_CLOEXEC);
  if (collector < 0) std::abort();
  return collector;
}

// Reads the collector from the start with pread, at an offset equal to the bytes gathered so far,
// so the file position the child's writes moved does not matter; it closes the descriptor, which
// the caller must not use afterwards.
std::string take_errors(int collector) {
  std::string errors;
  char chunk[4096];
  for (ssize_t got; (got = pread(collector, chunk, sizeof chunk, static_cast<off_t>(errors.size()))) > 0;)
    errors.append(chunk, static_cast<std::size_t>(got));
  close(collector);
  return errors;
}

// Runs words[0] with the rest as arguments in directory, standard input and output on /dev/null,
// and returns its exit status, or -1 when a signal ended it; a failed chdir or exec gives 127,
// which cannot be told from a program exiting with 127.
int run_tool(const std::vector<std::string>& words, const fs::path& directory) {
  // Wine is recognised by a file name starting with "wine", so both "/usr/bin/wine" and "wine64"
  // match.
  const bool wine = fs::path(words[0]).filename().string().rfind("wine", 0) == 0;
  // The loop ends only by returning; it goes round again only when start_wine_again asks for
  // another start.
  for (int attempt = 1;; ++attempt) {
    int errors = error_collector();
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(errors, 2);
      // _exit rather than exit in the forked child, so the parent's buffered stdio and exit
      // handlers are not run a second time.
      if (chdir(directory.c_str()) != 0) _exit(127);
      // Set between fork and exec so it applies to the loader about to be executed, never to the
      // test process.
      if (wine) launch_wine_steadily();
      std::vector<char*> argv;
      // The strings in words outlive the exec call, so pointing argv at their buffers is enough.
      for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Read only after waitpid, when the child can write no more; each attempt closes its own
    // collector.
    std::string said = take_errors(errors);
    if (wine && start_wine_again(attempt, status, said)) continue;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

// A sorted map of relative path to contents, so two snapshots compare with == and a failure prints
// them in name order.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  take_snapshot(root, root, files);
  return files;
}

// Replaces the second line of a CR LF manifest, the recorded name, e.g. "V\r\nABC\r\n1..." gives
// start 3 and the '\r' at 6, so the three characters "ABC" are replaced.
void set_recorded_path(const fs::path& manifest, const std::string& path) {
  std::string text = read_file(manifest);
  std::size_t start = text.find('\n') + 1;
  // A new file rather than the old one cut: fusefat ignores O_TRUNC.
  fs::remove(manifest);
  write_file(manifest, text.replace(start, text.find('\r', start) - start, path));
}

// Each ".SHA" file in files that expected does not hold is checked against hashes of its own parts
// and then erased; any other ".SHA" stays. Returns "" when all agree, or else the first differing
// list with both texts.
std::string take_hash_lists(std::map<std::string, std::string>& files,
                            const std::map<std::string, std::string>& expected) {
  for (auto entry = files.begin(); entry != files.end();) {
    const std::string& name = entry->first;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".SHA") != 0 || expected.count(name)) {
      ++entry;
      continue;
    }
    std::string prefix = name.substr(0, name.size() - 4), wanted;
    for (int part = 1; part <= 999; ++part) {
      char number[8];
      std::snprintf(number, sizeof number, ".%03d", part);
      auto found = files.find(prefix + number);
      // Stops at the first missing part, or once the rebuilt text is as long as the list, so parts
      // past those the list names are not added.
      if (found == files.end() || wanted.size() >= entry->second.size()) break;
      // One line per part, the hex digest, two spaces and the part's bare file name, as sha256sum
      // lays out its lines, each ended by CR LF.
      wanted += sha256_hex(found->second) + "  " + fs::path(found->first).filename().string() + "\r\n";
    }
    if (entry->second != wanted) return name + " holds:\n" + entry->second + "\nrather than:\n" + wanted;
    entry = files.erase(entry);
  }
  return "";
}

// Repeatable bytes: the same size and seed always give the same data, so each side of a comparison
// can make its own copy.
std::string pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::uint32_t x = seed;
  for (char& c : data) {
    // A 32-bit linear congruential step; the byte kept is state bits 23 to 30, e.g. seed 7 steps
    // to 3429651764, and 3429651764 >> 23 = 408, whose low eight bits give 152 (0x98).
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return data;
}

// The version line a build of this tag writes as a manifest's first line, and the text that "@V"
// stands for in the cases.
std::string version_line(const std::string& tag) {
  return "KORVANDE 2.00.MSDOS." + tag + " (Quillotrane)";
}

// Drops a CR only when an LF follows, so "a\r\r\nb" becomes "a\r\nb" and a lone CR stays.
std::string without_cr_lf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  return out;
}

// Removes the banner only when the fixed first text, a 20-character build stamp and the fixed last
// text all match; otherwise "(no banner) " is put in front so the output comparison fails and
// shows why.
void take_banner(std::string& output, const std::string& tag) {
  const std::string first = "KORVANDE Version 2.00.MSDOS." + tag + " (Quillotrane)\nThis version compiled: ";
  const std::string last = "\nCuts a file into numbered parts with checksums; verifies and rejoins them.\n\n";
  const std::size_t stamp_size = 20;  // "Dec  2 2026 17:52:41"
  static const std::regex stamp("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  // The size test comes first so that the compares and the substr never reach past the end of a
  // short output.
  if (output.size() >= first.size() + stamp_size + last.size() && output.compare(0, first.size(), first) == 0 &&
      std::regex_match(output.substr(first.size(), stamp_size), stamp) &&
      output.compare(first.size() + stamp_size, last.size(), last) == 0)
    output.erase(0, first.size() + stamp_size + last.size());
  else
    output.insert(0, "(no banner) ");
}

// Every "@V" is replaced; the inserted line holds no "@V", so the loop ends.
std::string with_version(std::string text, const std::string& tag) {
  for (std::size_t at; (at = text.find("@V")) != std::string::npos;) text.replace(at, 2, version_line(tag));
  return text;
}

// Directories are made first and one level only, so a case's files may go into directories it
// names, but nested directories need each level listed.
void prepare(const shared_case& c, const fs::path& dir) {
  for (const std::string& d : c.directories) fs::create_directory(dir / d);
  for (const file_entry& f : c.files) write_file(dir / f.name, f.data);
}

// The directory the program should leave: every starting file unchanged unless a change names it,
// and the changed or new files with their version marker expanded.
std::map<std::string, std::string> expected_files(const shared_case& c, const std::string& tag) {
  std::map<std::string, std::string> files;
  for (const file_entry& f : c.files) files[f.name] = f.data;
  for (const file_entry& f : c.changes) files[f.name] = with_version(f.data, tag);
  return files;
}

namespace {

// The expected output of every wrong command line, together with status 1.
const std::string usage =
    "Usage: KORVANDE <input_file> <output_files_prefix> <max_filesize>\n"
    "   or: KORVANDE -u|c <split_file_prefix>\n";
// Hand-written sets carry this line, so each build is shown reading a set that another build's
// manifest header names.
const std::string v286 = "KORVANDE 2.00.MSDOS.286 (Quillotrane)";
const std::string validation_error = "\nError: File has failed validation check.\n";
const std::string finished = "\n\nFinished.\n\n";

// Every line, the last included, ends in CR LF, as the manifests the program writes do.
std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The two lines that open a check or a rejoin: rebuild picks the rejoin wording, and version
// defaults to v286 because the hand-written sets record it.
std::string opening(bool rebuild, const std::string& path, const std::string& size,
                    const std::string& version = v286) {
  return "Files created using: " + version + "\n" +
         (rebuild ? "Recreating file    : " : "Original filename  : ") + path + " " + size + " Bytes.\n";
}

// The reading line of a part; " - OK" follows when it passes.
std::string reading(const std::string& part, const std::string& expected, const std::string& got,
                    bool passes = true) {
  std::string line = "\nReading file: " + part + "  Check:" + expected + "/" + got;
  // passes = false is for a part whose checksum agrees but whose length does not: the line then
  // ends without " - OK".
  return passes && expected == got ? line + " - OK" : line;
}

// Each case lists its label, starting files, directories, arguments, expected output, status and
// file changes in that order; empty changes mean the directory must end exactly as it began.
std::vector<shared_case> make_cases() {
  std::vector<shared_case> cases;
  const std::vector<file_entry> in_abc = {{"IN", "abc"}};

  // The file IN exists in each of these, so the usage reply cannot come from a missing input.
  const std::vector<std::vector<std::string>> wrong_command_lines = {
      {}, {"IN"}, {"-u"}, {"-c"}, {"IN", "P", "2", "extra"}, {"-u", "P", "x", "y"},
      {"-x", "P"}, {"-U", "P"}, {"-C", "P"}, {"-u2", "P"}, {"/u", "P"}, {"u", "P"},
      {"IN", "P", "0"}, {"IN", "P", "-5"}, {"IN", "P", "k12"}, {"IN", "P", ""},
  };
  for (const auto& arguments : wrong_command_lines) {
    // Brackets make an empty argument visible, e.g. {"IN", "P", ""} gives "usage [IN] [P] []".
    std::string label = "usage";
    for (const std::string& a : arguments) label += " [" + a + "]";
    cases.push_back({label, in_abc, {}, arguments, usage, 1, {}});
  }
  // The word after the prefix is ignored, so the run fails only at the missing manifest, with
  // status 8.
  cases.push_back({"-u reads P.000", in_abc, {}, {"-u", "P", "ignored"},
                   "\nError opening input file: P.000\n", 8, {}});
  cases.push_back({"-c reads P.000", in_abc, {}, {"-c", "P", "ignored"},
                   "\nError opening input file: P.000\n", 8, {}});
  // Upper case is no option: three words are read as a split of a file named "-U".
  cases.push_back({"-U is a file name", in_abc, {}, {"-U", "P", "2"}, "\nError opening input file: -U\n", 2, {}});
  cases.push_back({"missing input", in_abc, {}, {"NONE", "P", "2"}, "\nError opening input file: NONE\n", 2, {}});

  // Splits.
  cases.push_back({"split abc at 2", {{"ABC.TXT", "abc"}}, {}, {"ABC.TXT", "ABC", "2"},
                   "Splitting file: ABC.TXT into 2 parts.\n"
                   "\nCreating file: ABC.001 Check:000004FB - 2 Bytes."
                   "\nCreating file: ABC.002 Check:0000027C - 1 Bytes." + finished,
                   0,
                   {{"ABC.000", crlf_lines({"@V", "ABC.TXT", "3", "2", "4FB", "1", "27C"})},
                    {"ABC.001", "ab"},
                    {"ABC.002", "c"}}});
  // A size with anything but a unit after its digits is refused, never read
  // as the digits alone.
  for (const char* size : {"2k2", "5.9", "1e3", "1,000", "25MBx", "B"}) {
    // Expects usage and status 1 even where leading digits could be read as a size.
    cases.push_back({std::string("size ") + size, in_abc, {}, {"IN", "P", size}, usage, 1, {}});
  }
  // Each size is at least 3 bytes, so the 3 bytes of IN make one part; the manifest holds the
  // version, the name, the total size, then a length and a check for each part.
  for (const char* size : {"3", "4", "1K", "1kb", "2MiB"}) {
    cases.push_back({std::string("split abc at ") + size, in_abc, {}, {"IN", "P", size},
                     "Splitting file: IN into 1 parts.\n\nCreating file: P.001 Check:00000777 - 3 Bytes." + finished,
                     0,
                     {{"P.000", crlf_lines({"@V", "IN", "3", "3", "777"})}, {"P.001", "abc"}}});
  }
  {
    // 999 one-byte parts, the most a set may hold; each part is "a" and gets the same check.
    shared_case c{"exactly 999 parts", {{"N999", std::string(999, 'a')}}, {}, {"N999", "P", "1"},
                  "Splitting file: N999 into 999 parts.\n", 0, {}};
    std::vector<std::string> manifest = {"@V", "N999", "999"};
    for (int part = 1; part <= 999; ++part) {
      char name[8];
      std::snprintf(name, sizeof name, "P.%03d", part);
      c.output += std::string("\nCreating file: ") + name + " Check:0000027E - 1 Bytes.";
      c.changes.push_back({name, "a"});
      // One length and check pair per part, following the three header lines.
      manifest.insert(manifest.end(), {"1", "27E"});
    }
    c.output += finished;
    c.changes.push_back({"P.000", crlf_lines(manifest)});
    cases.push_back(c);
  }
  // 1000 bytes in parts of 1 would need part 1000; status 10 and no file is written.
  cases.push_back({"1000 parts refused", {{"N1000", std::string(1000, 'a')}}, {}, {"N1000", "P", "1"},
                   "\nError: You cannot create more than 999 files.\n", 10, {}});
  cases.push_back({"wildcard input", in_abc, {}, {"I*", "P", "2"}, "\nError opening input file: I*\n", 2, {}});
  // A directory given as input is reported as of zero length, with status 3.
  cases.push_back({"directory input", {}, {"SUB"}, {"SUB", "P", "2"},
                   "\nError, input file: SUB is of zero length.\n", 3, {}});
  cases.push_back({"empty input", {{"EMPTY", ""}}, {}, {"EMPTY", "P", "2"},
                   "\nError, input file: EMPTY is of zero length.\n", 3, {}});
  // The input bears the very name the manifest would take; it is refused with status 5 after the
  // announcement and keeps its bytes.
  cases.push_back({"input as manifest", {{"DATA.000", "precious"}}, {}, {"DATA.000", "DATA", "1000"},
                   "Splitting file: DATA.000 into 1 parts.\n\nError writing to file: DATA.000\n", 5, {}});
  cases.push_back({"input as part", {{"DATA.001", "precious data"}}, {}, {"DATA.001", "DATA", "1000"},
                   "Splitting file: DATA.001 into 1 parts.\n\nError writing to file: DATA.001\n", 5, {}});
  // Every name is checked before the first is created: the older set stays.
  cases.push_back({"input as a later part",
                   {{"D.000", "old manifest"}, {"D.001", "old one"}, {"D.002", "old two"}, {"D.003", std::string(500, 'd')}},
                   {}, {"D.003", "D", "200"}, "Splitting file: D.003 into 3 parts.\n\nError writing to file: D.003\n", 5, {}});
  // A new set over an older, longer one: every file it writes holds exactly
  // the new bytes, and the older part past the new set stays as it was.
  cases.push_back({"split over a longer older set",
                   {{"ABC.TXT", "abc"}, {"P.000", std::string(300, 'm')}, {"P.001", "old part one, longer"},
                    {"P.002", "old part two, longer"}, {"P.003", "old part three"}},
                   {}, {"ABC.TXT", "P", "2"},
                   "Splitting file: ABC.TXT into 2 parts.\n"
                   "\nCreating file: P.001 Check:000004FB - 2 Bytes."
                   "\nCreating file: P.002 Check:0000027C - 1 Bytes." + finished,
                   0,
                   {{"P.000", crlf_lines({"@V", "ABC.TXT", "3", "2", "4FB", "1", "27C"})}, {"P.001", "ab"}, {"P.002", "c"}}});
  // Sizes past 2147483647 are taken as 2147483647, however they are typed.
  for (const char* size : {"2147483648", "4294967295", "4294967298", "99999999999999999999"}) {
    // Each clamped size still exceeds the 3 bytes of IN, so the run matches the one-part split
    // above.
    cases.push_back({std::string("split abc at ") + size, in_abc, {}, {"IN", "P", size},
                     "Splitting file: IN into 1 parts.\n\nCreating file: P.001 Check:00000777 - 3 Bytes." + finished,
                     0,
                     {{"P.000", crlf_lines({"@V", "IN", "3", "3", "777"})}, {"P.001", "abc"}}});
  }

  // Checks and rejoins of sets written by hand.
  const std::vector<file_entry> abc_set = {
      {"ABC.000", crlf_lines({v286, "ABC.TXT", "3", "2", "4FB", "1", "27C"})}, {"ABC.001", "ab"}, {"ABC.002", "c"}};
  // Both part lines passing, shared by the check and the rejoin of the same set.
  const std::string abc_parts_ok = reading("ABC.001", "000004FB", "000004FB") +
                                   reading("ABC.002", "0000027C", "0000027C");
  // A check writes nothing; the rejoin below adds ABC.TXT with the joined bytes.
  cases.push_back({"check abc", abc_set, {}, {"-c", "ABC"},
                   opening(false, "ABC.TXT", "3") + abc_parts_ok + finished, 0, {}});
  cases.push_back({"rejoin abc", abc_set, {}, {"-u", "ABC"},
                   opening(true, "ABC.TXT", "3") + abc_parts_ok + finished, 0, {{"ABC.TXT", "abc"}}});
  {
    // An existing file at the recorded name is replaced by the joined bytes.
    std::vector<file_entry> over_old = abc_set;
    over_old.push_back({"ABC.TXT", "an older file"});
    cases.push_back({"rejoin over a file", over_old, {}, {"-u", "ABC"},
                     opening(true, "ABC.TXT", "3") + abc_parts_ok + finished, 0, {{"ABC.TXT", "abc"}}});
  }

  // The recorded name is one of the set's own parts: status 5 right after the opening lines,
  // before any part is read, with every part unchanged.
  cases.push_back({"rejoin onto its own part",
                   {{"S.000", crlf_lines({v286, "S.002", "3", "2", "4FB", "1", "27C"})}, {"S.001", "ab"}, {"S.002", "c"}},
                   {}, {"-u", "S"}, opening(true, "S.002", "3") + "\nError writing to file: S.002\n", 5, {}});

  // "abcde" in parts of 2, with part 2 damaged ("cX") and part 3 absent:
  // the run must end at part 2 without looking for part 3.
  const std::string five = crlf_lines({v286, "X", "5", "2", "4FB", "2", "4F7", "1", "27A"});
  // "cX" gives 4C3 where 4F7 was recorded; S.003 is left out of the files, so reading on to it
  // would add an opening error to the output.
  const std::string part_2_damaged = reading("S.001", "000004FB", "000004FB") +
                                     reading("S.002", "000004F7", "000004C3") + validation_error;
  cases.push_back({"check damaged part", {{"S.000", five}, {"S.001", "ab"}, {"S.002", "cX"}}, {}, {"-c", "S"},
                   opening(false, "X", "5") + part_2_damaged, 6, {}});
  // The older X must survive the failed rejoin, as the empty changes require.
  cases.push_back({"rejoin damaged part", {{"S.000", five}, {"S.001", "ab"}, {"S.002", "cX"}, {"X", "older"}}, {},
                   {"-u", "S"}, opening(true, "X", "5") + part_2_damaged, 6, {}});

  // Whatever holds the first work name is left alone: the next name is used.
  {
    // The user's ABC.KVP must come through unchanged, and no work file may remain beside ABC.TXT.
    std::vector<file_entry> taken = abc_set;
    taken.push_back({"ABC.KVP", "the user's own file"});
    cases.push_back({"rejoin, work name taken by a file", taken, {}, {"-u", "ABC"},
                     opening(true, "ABC.TXT", "3") + abc_parts_ok + finished, 0, {{"ABC.TXT", "abc"}}});
    // An empty directory never shows in a snapshot, so this case checks that the rejoin succeeds
    // and leaves no file inside it or beside it.
    cases.push_back({"rejoin, work name taken by a directory", abc_set, {"ABC.KVP"}, {"-u", "ABC"},
                     opening(true, "ABC.TXT", "3") + abc_parts_ok + finished, 0, {{"ABC.TXT", "abc"}}});
  }

  // The lengths decide with the checksums: a part that is longer or shorter
  // than its record fails, even when its checksum agrees, and the records
  // must add up to line 3. A failed rejoin leaves no file behind and the
  // older file at the recorded path as it was.
  struct length_case {
    // Each row holds a label, a manifest text, the bytes of S.001 and the expected output.
    const char* label;
    std::string manifest;
    std::string part_1;
    std::string output;
  } length_cases[] = {
      {"manifest cut before any record", crlf_lines({v286, "OLD", "3"}), "ab", opening(true, "OLD", "3") + validation_error},
      {"manifest cut after one of two records", crlf_lines({v286, "OLD", "3", "2", "4FB"}), "ab",
       opening(true, "OLD", "3") + reading("S.001", "000004FB", "000004FB") + validation_error},
      // Reading stops one byte past the record: "ab" and 00 are summed.
      {"00 FE appended to a part", crlf_lines({v286, "OLD", "3", "2", "4FB", "1", "27C"}), std::string("ab\x00\xFE", 4),
       opening(true, "OLD", "3") + reading("S.001", "000004FB", "0000071A") + validation_error},
      {"part one byte short, its checksum recorded", crlf_lines({v286, "OLD", "3", "2", "27E", "1", "27C"}), "a",
       opening(true, "OLD", "3") + reading("S.001", "0000027E", "0000027E", false) + validation_error},
      {"line 3 one more than the parts", crlf_lines({v286, "OLD", "4", "2", "4FB", "1", "27C"}), "ab",
       opening(true, "OLD", "4") + reading("S.001", "000004FB", "000004FB") +
           reading("S.002", "0000027C", "0000027C") + validation_error},
  };
  // Each case rejoins with S.002 "c" and an older OLD beside it; status 6 and no change may
  // follow.
  for (const length_case& l : length_cases) {
    cases.push_back({std::string("rejoin, ") + l.label,
                     {{"S.000", l.manifest}, {"S.001", l.part_1}, {"S.002", "c"}, {"OLD", "older file"}}, {},
                     {"-u", "S"}, l.output, 6, {}});
  }
  // S.002 is absent: status 8 after part 1, and S.003 is never reached.
  cases.push_back({"missing part", {{"S.000", five}, {"S.001", "ab"}, {"S.003", "e"}}, {}, {"-c", "S"},
                   opening(false, "X", "5") + reading("S.001", "000004FB", "000004FB") +
                       "\nError opening input file: S.002\n",
                   8, {}});
  // A part recorded with length 0 and check 0 passes, and the joined file is just the second
  // part's byte.
  cases.push_back({"zero-length part", {{"S.000", crlf_lines({v286, "ZERO", "1", "0", "0", "1", "27C"})}, {"S.001", ""}, {"S.002", "c"}}, {},
                   {"-u", "S"}, opening(true, "ZERO", "1") + reading("S.001", "00000000", "00000000") +
                   reading("S.002", "0000027C", "0000027C") + finished, 0,
                   {{"ZERO", "c"}}});
  // No split records an empty file, so a set of no bytes is a cut manifest.
  cases.push_back({"header-only manifest", {{"S.000", crlf_lines({v286, "NONE.OUT", "0"})}}, {}, {"-u", "S"},
                   opening(true, "NONE.OUT", "0") + "\nError: File has failed validation check.\n", 6, {}});

  // Manifest text variants over the parts of "abc".
  struct variant {
    // Each variant holds a manifest text, the output after part 1's line and the status.
    const char* label;
    std::string manifest;
    std::string tail;  // after the line of part 1
    int status;
  } variants[] = {
      {"LF-only, 0x and +", v286 + "\nABC.TXT\n3\n2\n0x4fb\n1\n+27c\n",
       reading("S.002", "0000027C", "0000027C") + finished, 0},
      {"minus sign, Ctrl-Z after", crlf_lines({v286, "ABC.TXT", "3", "2", "-FFFFFB05", "1", "0X27C"}) + "\x1A",
       reading("S.002", "0000027C", "0000027C") + finished, 0},
      {"no line end after checksum", crlf_lines({v286, "ABC.TXT", "3", "2", "4FB", "1"}) + "27C",
       reading("S.002", "0000027C", "0000027C") + finished, 0},
      {"Ctrl-Z inside", crlf_lines({v286, "ABC.TXT", "3", "2", "4FB"}) + "\x1A" + crlf_lines({"1", "27C"}),
       validation_error, 6},
      {"no line end after length", crlf_lines({v286, "ABC.TXT", "3", "2", "4FB"}) + "1", validation_error, 6},
      {"missing checksum line", crlf_lines({v286, "ABC.TXT", "3", "2", "4FB", "1"}), validation_error, 6},
  };
  // Every variant runs a check of the same two parts, e.g. "-FFFFFB05" must come out as
  // 0x100000000 - 0xFFFFFB05 = 0x4FB so that part 1 still passes.
  for (const variant& v : variants) {
    cases.push_back({std::string("manifest: ") + v.label, {{"S.000", v.manifest}, {"S.001", "ab"}, {"S.002", "c"}},
                     {}, {"-c", "S"},
                     opening(false, "ABC.TXT", "3") + reading("S.001", "000004FB", "000004FB") + v.tail,
                     v.status, {}});
  }
  return cases;
}

}  // namespace

// Built on the first call only; C++ makes the initialization of a function-local static happen
// once, even when several threads call it.
const std::vector<shared_case>& shared_cases() {
  static const std::vector<shared_case> cases = make_cases();
  return cases;
}

// While the unmount fails with EBUSY it is tried again every 100 ms, up to 100 more times, about
// 10 seconds; other errors return at once with umount's result and errno.
int unmount(const fs::path& point) {
  int status = umount(point.c_str());
  for (int tries = 0; status != 0 && errno == EBUSY && tries < 100; ++tries) {
    usleep(100000);
    status = umount(point.c_str());
  }
  return status;
}
