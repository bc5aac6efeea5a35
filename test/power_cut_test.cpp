// A power cut at every step of a split and of a rejoin, simulated from what
// the program asked of the file system, as strace records it.
//
// The model is that of a journaling file system (ext4, XFS) with its usual
// options, kept on the safe side:
// - Data written to a file since its last fsync may be missing after the
//   cut, wholly or in part, in whole blocks of 4096 bytes: the file then
//   ends where its durable data ends, or keeps its size with the blocks past
//   its durable data reading as zeros; any one file may lose its data while
//   the others keep theirs.
// - Changes to the directory (a name created, linked, renamed or removed)
//   since the directory's last fsync may be missing, but only in order: what
//   is there is the durable state and then some prefix of the later changes.
//   A rename is atomic: the name holds the old file or the new one. A file
//   made with O_TMPFILE has no name until linkat gives it one, which is a
//   change like any other.
// - fsync of a file makes its data durable, fsync of the directory every
//   change to it so far. Nothing else does: not close, not sync_file_range.
// What the program writes, it writes from the start of a file it has just
// created, in order, so a file's content at any moment is a prefix of what it
// holds at the end (the runs here never cut an existing file; the test
// checks that).
//
// For every state a cut could leave, what users are promised must hold:
// - a split: if the cut came after "Finished.", -c passes and -u rebuilds
//   the input exactly; at any earlier point -c fails, or passes and -u
//   rebuilds the input exactly;
// - a rejoin: the recorded path holds the old file or the whole new one,
//   never a mix and never nothing; anything else new is a named work file
//   (.KVP to .KVZ), and the set's own files are as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

constexpr std::size_t block = 4096;

// Runs the program with `arguments` in `directory`, its output thrown away.
int run_quietly(const std::vector<std::string>& arguments, const fs::path& directory) {
  std::vector<std::string> words = {KORVANDE_386_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run_tool(words, directory);
}

// One change the run made, in the order it made them.
struct step {
  enum kind { write_data, sync_file, sync_directory, name, rename, unname, finished } what;
  int file = -1;           // which file (write, sync, name)
  std::size_t bytes = 0;   // written
  std::string from = {}, to = {};  // names
};

// What the run did to the directory `where`, read from strace's record.
struct recording {
  std::vector<step> steps;
  std::map<std::string, int> names_before;  // name -> file, all durable
  int files = 0;
  std::vector<std::string> problems;  // what the model does not cover
};

// The name inside `where` that `path` (absolute, or relative to it) gives, or
// empty text for a path elsewhere.
std::string name_in(const std::string& path, const fs::path& where) {
  if (path.empty()) return "";
  if (path[0] != '/') return path.find('/') == std::string::npos ? path : "";
  std::string prefix = where.string() + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return "";
  std::string rest = path.substr(prefix.size());
  return rest.find('/') == std::string::npos ? rest : "";
}

recording record(const std::vector<std::string>& arguments, const fs::path& where) {
  recording r;
  for (const auto& entry : fs::directory_iterator(where))
    if (entry.is_regular_file()) r.names_before[entry.path().filename().string()] = r.files++;
  fs::path trace = where.parent_path() / (where.filename().string() + ".trace");
  std::string command = "cd '" + where.string() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -y -s 64 -o '" +
                        trace.string() +
                        "' -e trace=open,openat,creat,write,fsync,fdatasync,linkat,link,rename,renameat,renameat2,"
                        "unlink,unlinkat,ftruncate,truncate,ioctl,copy_file_range '" +
                        KORVANDE_386_PROGRAM + "'";
  for (const std::string& a : arguments) command += " '" + a + "'";
  command += " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) r.problems.push_back("the run failed: " + command);
  std::istringstream lines(read_file(trace));
  fs::remove(trace);

  std::map<std::string, int> names = r.names_before;  // as the run sees them
  std::map<int, int> descriptors;                     // fd -> file, -2 for the directory
  const std::string dir = where.string();
  std::smatch m;
  // A descriptor shows as 5</dir/name>, and a file without a name as
  // 5</dir/#1234>(deleted).
  static const std::regex open_call(R"re(open(?:at)?\((?:[^,]*, )?"([^"]*)", ([A-Z_|]+)[^)]*\) = (\d+)<([^>]*)>)re");
  static const std::regex write_call(R"re(write\((\d+)<([^>]*)>(?:\(deleted\))?, "(.*)"(?:\.\.\.)?, \d+\) = (\d+))re");
  static const std::regex sync_call(R"re(f(?:data)?sync\((\d+)<([^>]*)>(?:\(deleted\))?\) = 0)re");
  static const std::regex link_call(
      R"re(linkat\((\d+|AT_FDCWD)<[^>]*>(?:\(deleted\))?, "([^"]*)", [^,]+, "([^"]*)", [A-Z_]+\) = 0)re");
  static const std::regex rename_call(R"re(rename(?:at2?)?\((?:[^,]*, )?"([^"]*)", (?:[^,]*, )?"([^"]*)"[^)]*\) = 0)re");
  static const std::regex unlink_call(R"re(unlink(?:at)?\((?:[^,]*, )?"([^"]*)"[^)]*\) = 0)re");
  static const std::regex truncate_call(R"re((?:f)?truncate\()re");
  // Bytes the kernel copies land in the file as written ones do; blocks it
  // shares are written where the model does not see them.
  static const std::regex moved_call(
      R"re(copy_file_range\(\d+<[^>]*>(?:\(deleted\))?, [^,]+, (\d+)<([^>]*)>(?:\(deleted\))?, [^,]+, \d+, \d+\) = (\d+))re");
  // What the run says on standard output, gathered from its writes however
  // they fall: a write that another thread's traced call interrupts shows
  // its text on the line that starts it ("<unfinished ...>"), and a text
  // may come in two writes. "Finished." is noted where it first appears.
  static const std::regex console_call(R"re(write\(1<[^"]*, "(.*)"(?:\.\.\.)?, \d+)re");
  std::string console;
  bool finished = false;
  for (std::string line; std::getline(lines, line);) {
    if (!finished && line.find(" = -1 ") == std::string::npos && std::regex_search(line, m, console_call)) {
      console += m[1];
      finished = console.find("Finished.") != std::string::npos;
      if (finished) r.steps.push_back({step::finished});
      continue;
    }
    if (line.find(" = -1 ") != std::string::npos || line.find("resumed>") != std::string::npos) continue;
    if (std::regex_search(line, m, open_call)) {
      std::string flags = m[2], name = name_in(m[1], where);
      int fd = std::stoi(m[3]);
      if (m[4] == dir) {
        descriptors[fd] = -2;
      } else if (flags.find("O_TMPFILE") != std::string::npos) {
        descriptors[fd] = r.files++;
      } else if (!name.empty() && flags.find("O_CREAT") != std::string::npos && !names.count(name)) {
        int file = r.files++;
        names[name] = file;
        descriptors[fd] = file;
        r.steps.push_back({step::name, file, 0, "", name});
      } else if (!name.empty() && names.count(name)) {
        if (flags.find("O_TRUNC") != std::string::npos) r.problems.push_back("an existing file cut: " + line);
        descriptors[fd] = names[name];
      } else {
        descriptors[fd] = -1;  // elsewhere, or the program's own reading
      }
    } else if (std::regex_search(line, m, moved_call)) {
      int fd = std::stoi(m[1]);
      bool in_here = std::string(m[2]).rfind(dir + "/", 0) == 0;
      if (in_here && descriptors.count(fd) && descriptors[fd] >= 0)
        r.steps.push_back({step::write_data, descriptors[fd], std::stoul(m[3])});
    } else if (std::regex_search(line, m, write_call)) {
      // A descriptor the run got by a call not traced here (a pipe of the
      // hashing thread, say) may have the number of a file closed before:
      // what it names decides.
      int fd = std::stoi(m[1]);
      bool in_here = std::string(m[2]).rfind(dir + "/", 0) == 0;
      if (in_here && descriptors.count(fd) && descriptors[fd] >= 0)
        r.steps.push_back({step::write_data, descriptors[fd], std::stoul(m[4])});
    } else if (std::regex_search(line, m, sync_call)) {
      int fd = std::stoi(m[1]);
      if (m[2] == dir)
        r.steps.push_back({step::sync_directory});
      else if (std::string(m[2]).rfind(dir + "/", 0) == 0 && descriptors.count(fd) && descriptors[fd] >= 0)
        r.steps.push_back({step::sync_file, descriptors[fd]});
    } else if (std::regex_search(line, m, link_call)) {
      std::string to = name_in(m[3], where);
      int file = -1;
      if (m[1] != "AT_FDCWD") {
        file = descriptors[std::stoi(m[1])];
      } else {
        std::smatch p;
        std::string source = m[2];
        static const std::regex through_proc(R"(/proc/self/fd/(\d+))");
        if (std::regex_search(source, p, through_proc)) file = descriptors[std::stoi(p[1])];
      }
      if (file < 0 || to.empty()) {
        r.problems.push_back("a link the model cannot follow: " + line);
        continue;
      }
      names[to] = file;
      r.steps.push_back({step::name, file, 0, "", to});
    } else if (std::regex_search(line, m, rename_call)) {
      std::string from = name_in(m[1], where), to = name_in(m[2], where);
      if (from.empty() || to.empty() || !names.count(from)) {
        r.problems.push_back("a rename the model cannot follow: " + line);
        continue;
      }
      names[to] = names[from];
      names.erase(from);
      r.steps.push_back({step::rename, -1, 0, from, to});
    } else if (std::regex_search(line, m, unlink_call)) {
      std::string name = name_in(m[1], where);
      if (name.empty()) continue;
      names.erase(name);
      r.steps.push_back({step::unname, -1, 0, name});
    } else if (std::regex_search(line, m, truncate_call)) {
      r.problems.push_back("a file cut: " + line);
    } else if (line.find("FICLONE") != std::string::npos && line.find(") = 0") != std::string::npos) {
      r.problems.push_back("data shared by the kernel: " + line);
    }
  }
  return r;
}

// The files' final contents: what each file holds once the run is over
// (files that end without a name hold bytes that nothing checks).
std::map<int, std::string> final_contents(const recording& r, const std::map<std::string, std::string>& before,
                                          const fs::path& where) {
  std::map<std::string, int> names = r.names_before;
  for (const step& s : r.steps) {
    if (s.what == step::name) names[s.to] = s.file;
    if (s.what == step::rename) names[s.to] = names[s.from], names.erase(s.from);
    if (s.what == step::unname) names.erase(s.from);
  }
  std::map<int, std::string> contents;
  for (const auto& [name, data] : before) contents[r.names_before.at(name)] = data;
  for (const auto& [name, file] : names)
    if (!contents.count(file)) contents[file] = read_file(where / name);
  return contents;
}

// Every state a cut after the first `done` steps may leave, as name ->
// content, each given once; `finished` tells whether "Finished." was
// printed by then.
void each_state(const recording& r, const std::map<int, std::string>& contents,
                const std::function<void(const std::map<std::string, std::string>&, bool)>& check) {
  std::set<std::pair<bool, std::map<std::string, std::string>>> seen;
  for (std::size_t done = 0; done <= r.steps.size(); ++done) {
    std::map<int, std::size_t> written, synced;
    for (const auto& [name, file] : r.names_before) written[file] = synced[file] = contents.at(file).size();
    std::vector<const step*> durable, pending;
    bool finished = false;
    for (std::size_t i = 0; i < done; ++i) {
      const step& s = r.steps[i];
      if (s.what == step::write_data) written[s.file] += s.bytes;
      if (s.what == step::sync_file) synced[s.file] = written[s.file];
      if (s.what == step::finished) finished = true;
      if (s.what == step::name || s.what == step::rename || s.what == step::unname) pending.push_back(&s);
      if (s.what == step::sync_directory) {
        durable.insert(durable.end(), pending.begin(), pending.end());
        pending.clear();
      }
    }
    // How much of each file is there: all it was written, only what was
    // synced, or its size with the blocks past the synced ones as zeros.
    enum loss { none, cut, zeroed };
    auto content_of = [&](int file, loss lost) {
      std::string data = contents.count(file) ? contents.at(file) : std::string();
      std::size_t size = written[file], kept = synced[file];
      data.resize(size, 'x');  // a file that ends without a name holds what nothing reads
      if (lost == cut) data.resize(kept);
      if (lost == zeroed)
        for (std::size_t at = kept / block * block; at < size; ++at) data[at] = '\0';
      return data;
    };
    std::vector<int> unsynced;
    for (const auto& [file, size] : written)
      if (synced[file] < size) unsynced.push_back(file);
    for (std::size_t kept_changes = 0; kept_changes <= pending.size(); ++kept_changes) {
      std::map<std::string, int> names = r.names_before;
      std::vector<const step*> changes = durable;
      changes.insert(changes.end(), pending.begin(), pending.begin() + static_cast<long>(kept_changes));
      for (const step* s : changes) {
        if (s->what == step::name) names[s->to] = s->file;
        if (s->what == step::rename) names[s->to] = names[s->from], names.erase(s->from);
        if (s->what == step::unname) names.erase(s->from);
      }
      // Every file keeps or loses alike, or one alone loses its data.
      std::vector<std::map<int, loss>> ways = {{}, {}, {}};
      for (int file : unsynced) ways[1][file] = cut, ways[2][file] = zeroed;
      for (int file : unsynced) ways.push_back({{file, cut}}), ways.push_back({{file, zeroed}});
      for (const auto& way : ways) {
        std::map<std::string, std::string> state;
        for (const auto& [name, file] : names) state[name] = content_of(file, way.count(file) ? way.at(file) : none);
        if (seen.insert({finished, state}).second) check(state, finished);
      }
    }
  }
}

void lay_out(const fs::path& where, const std::map<std::string, std::string>& state) {
  fs::remove_all(where);
  fs::create_directories(where);
  for (const auto& [name, data] : state) write_file(where / name, data);
}

// Each run happens in run/, where work files have no name until they are
// whole, and again on a FUSE file system (bindfs), which has no unnamed
// files, so that the named path takes the same cuts.
class PowerCut : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    std::string pattern_text = (test_temp_directory() / "korvande-cut-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern_text.data()), nullptr);
    dir = pattern_text;
    fs::create_directory(dir / "run");
    places.push_back(dir / "run");
    fs::create_directory(dir / "back");
    fs::create_directory(dir / "fuse");
    std::string mount = "bindfs '" + (dir / "back").string() + "' '" + (dir / "fuse").string() + "' 2>/dev/null";
    fuse_mounted = std::system(mount.c_str()) == 0;
    if (fuse_mounted) places.push_back(dir / "fuse");
  }
  void TearDown() override {
    if (fuse_mounted) {
      EXPECT_EQ(unmount(dir / "fuse"), 0) << std::strerror(errno);
    }
    if (!dir.empty()) fs::remove_all(dir);
  }
  fs::path dir;
  std::vector<fs::path> places;
  bool fuse_mounted = false;
};

TEST_F(PowerCut, SplitIsWholeOnceFinished) {
  const std::string input = pattern(25000, 17);
  for (const fs::path& where : places) {
    write_file(where / "IN", input);
    auto before = snapshot(where);
    recording r = record({"IN", "P", "10000"}, where);
    ASSERT_TRUE(r.problems.empty()) << r.problems.front();
    auto contents = final_contents(r, before, where);
    std::size_t states = 0, after_finished = 0;
    each_state(r, contents, [&](const std::map<std::string, std::string>& state, bool finished) {
      ++states;
      after_finished += finished;
      fs::path here = dir / "state";
      lay_out(here, state);
      int check = run_quietly({"-c", "P"}, here);
      if (finished) {
        EXPECT_EQ(check, 0) << where << ": a cut after \"Finished.\" left a set that fails its check";
      }
      if (check != 0) return;
      fs::remove(here / "IN");
      EXPECT_EQ(run_quietly({"-u", "P"}, here), 0) << where;
      EXPECT_TRUE(read_file(here / "IN") == input) << where << ": a set that passes rebuilds another file";
    });
    std::cout << where.filename() << ": " << states << " states, " << after_finished << " after \"Finished.\", from "
              << r.steps.size() << " steps\n";
    EXPECT_GT(after_finished, 0u) << "the record holds no \"Finished.\"";
  }
}

TEST_F(PowerCut, RejoinLeavesTheOldFileOrTheNewOne) {
  const std::string data = pattern(25000, 19);
  const std::string older = "the older file at the recorded path";
  for (const fs::path& where : places) {
    write_file(where / "ABC.TXT", data);
    ASSERT_EQ(run_quietly({"ABC.TXT", "S", "10000"}, where), 0);
    write_file(where / "ABC.TXT", older);
    auto before = snapshot(where);
    recording r = record({"-u", "S"}, where);
    ASSERT_TRUE(r.problems.empty()) << r.problems.front();
    ASSERT_EQ(read_file(where / "ABC.TXT"), data);
    auto contents = final_contents(r, before, where);
    std::size_t states = 0;
    each_state(r, contents, [&](const std::map<std::string, std::string>& state, bool) {
      ++states;
      auto at = state.find("ABC.TXT");
      ASSERT_NE(at, state.end()) << where << ": nothing where a file was";
      EXPECT_TRUE(at->second == older || at->second == data) << where << ": the recorded path holds a mix";
      for (const auto& [name, content] : state) {
        if (name == "ABC.TXT") continue;
        if (before.count(name)) {
          EXPECT_TRUE(before.at(name) == content) << where << ": " << name << " of the set changed";
        } else {
          EXPECT_TRUE(std::regex_match(name, std::regex(R"(ABC\.KV[P-Z])"))) << where << ": " << name << " is left";
        }
      }
    });
    std::cout << where.filename() << ": " << states << " states from " << r.steps.size() << " steps\n";
  }
}

}  // namespace
