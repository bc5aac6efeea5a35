// Arbitrary bytes as the one recovery file beside a small set whose second
// part is damaged: read packet by packet, then checked and rejoined in the
// in-memory backend. Whatever the bytes, a rejoin either rebuilds the
// original file exactly or refuses and leaves no file, and it rebuilds only
// where the check said it could. (The reverse need not hold: a file whose
// packets are sound but whose slice checksums lie, as the fuzzer makes by
// copying the MD5 it is compared with into the packet, gives a hopeful
// check and a rejoin that refuses what it rebuilt.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "cli.h"
#include "join.h"
#include "par2_reader.h"
#include "platform_memory.h"
#include "split.h"

namespace {

#define require(holds) \
  ((holds) ? (void)0 : (std::fprintf(stderr, "broken: %s (line %d)\n", #holds, __LINE__), std::abort()))

// The set the seed's recovery file was made over (korvande -r 100% in.bin S
// 1000 of these 3000 bytes).
std::string original() {
  std::string bytes(3000, '\0');
  for (std::size_t at = 0; at < bytes.size(); ++at)
    bytes[at] = static_cast<char>((static_cast<std::uint32_t>(at) * 2654435761u) >> 13);
  return bytes;
}

const std::map<std::string, std::string>& pristine_set() {
  static std::map<std::string, std::string> set = [] {
    memory_platform::reset();
    memory_platform::files()["in.bin"] = original();
    require(split_file("in.bin", "S", 1000) == status_ok);
    std::map<std::string, std::string> files = memory_platform::files();
    files.erase("in.bin");
    return files;
  }();
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::map<std::string, std::string>& set = pristine_set();
  memory_platform::reset();
  memory_platform::files() = set;
  memory_platform::files()["S.par2"] = bytes;
  par2_set read{};
  require(read_par2_file("S.par2", &read));
  require(read.file_count == 0 || read.slice_size % 4 == 0);
  for (std::uint32_t at = 0; read.complete && at < read.file_count; ++at)
    require(read.files[at].first_slice + read.files[at].slices <= read.total_slices);
  release_par2_set(&read);
  memory_platform::files()["S.002"][500] ^= 0x20;
  int checked = join_parts("S", 0);
  require(checked == status_repairable || checked == status_checksum_mismatch);
  memory_platform::console().clear();
  int rebuilt = join_parts("S", 1);
  require(rebuilt == status_ok || rebuilt == status_checksum_mismatch);
  require(rebuilt != status_ok || checked == status_repairable);
  if (rebuilt == status_ok)
    require(memory_platform::files()["in.bin"] == original());
  else
    require(memory_platform::files().count("in.bin") == 0);
  memory_platform::reset();  // frees what the runs held to the end, as a process's exit would
  return 0;
}
