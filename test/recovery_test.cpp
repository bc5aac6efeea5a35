// Recovery data: the field and its kernels, the CRC, the PAR2 layout a
// split chooses, the choice of recovery slices, and whole repairs on the
// in-memory platform, including one where the first recovery slices that
// offer themselves are singular.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "checksum.h"
#include "cli.h"
#include "crc32.h"
#include "gf16.h"
#include "join.h"
#include "md5.h"
#include "par2_format.h"
#include "par2_reader.h"
#include "file_map_printer.h"
#include "platform_memory.h"
#include "recovery.h"
#include "repair.h"
#include "split.h"

namespace {

std::string& file(const std::string& name) { return memory_platform::files()[name]; }

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(Gf16, FieldLaws) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    auto a = static_cast<std::uint16_t>(random()), b = static_cast<std::uint16_t>(random()),
         c = static_cast<std::uint16_t>(random());
    ASSERT_EQ(gf16_multiply(a, b), gf16_multiply(b, a));
    ASSERT_EQ(gf16_multiply(a, b ^ c), gf16_multiply(a, b) ^ gf16_multiply(a, c));
    ASSERT_EQ(gf16_multiply(gf16_multiply(a, b), c), gf16_multiply(a, gf16_multiply(b, c)));
    if (a != 0) {
      ASSERT_EQ(gf16_multiply(a, gf16_inverse(a)), 1);
      ASSERT_EQ(gf16_exp(gf16_log(a)), a);
    }
  }
  // The generator: 2^16 reduces by 0x1100B.
  EXPECT_EQ(gf16_exp(16), 0x100B);
  EXPECT_EQ(gf16_exp(gf16_order), 1);
  EXPECT_EQ(gf16_power(3, 0), 1);
  EXPECT_EQ(gf16_power(0, 5), 0);
  EXPECT_EQ(gf16_power(2, 17), gf16_multiply(0x100B, 2));
}

// Every kernel against the word-by-word definition, over sizes and offsets
// that leave no alignment to rely on.
TEST(Gf16, RegionKernelMatchesTheDefinition) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::size_t size = 2 * (random() % 5000);
    std::size_t offset = random() % 64;
    auto factor_value = static_cast<std::uint16_t>(round < 3 ? static_cast<unsigned>(round) : random());
    std::string from = random_bytes(size + offset, static_cast<unsigned>(round));
    std::string to = random_bytes(size + offset, static_cast<unsigned>(round) + 1000);
    std::string expected = to;
    for (std::size_t at = offset; at < offset + size; at += 2) {
      auto word = static_cast<std::uint16_t>(static_cast<unsigned char>(from[at]) |
                                             static_cast<unsigned char>(from[at + 1]) << 8);
      std::uint16_t product = gf16_multiply(word, factor_value);
      expected[at] = static_cast<char>(expected[at] ^ (product & 0xFF));
      expected[at + 1] = static_cast<char>(expected[at + 1] ^ (product >> 8));
    }
    gf16_factor factor;
    prepare_gf16_factor(&factor, factor_value);
    std::vector<gf16_kernel> kernels = {{"dispatched", gf16_multiply_add, [] { return true; }, nullptr}};
    for (const gf16_kernel& each : gf16_kernels())
      if (each.available()) kernels.push_back(each);
    for (const gf16_kernel& kernel : kernels) {
      std::string result = to;
      kernel.run(reinterpret_cast<unsigned char*>(result.data()) + offset,
                 reinterpret_cast<const unsigned char*>(from.data()) + offset, size, factor);
      ASSERT_EQ(result, expected) << kernel.name << ", size " << size << " offset " << offset << " factor "
                                  << factor_value;
    }
  }
}

// Several regions into one at once: as each added in turn by the
// reference, for every kernel that has a way of its own.
TEST(Gf16, ManyRegionsAtOnceMatchOneAtATime) {
  std::mt19937 random(13);
  std::vector<gf16_kernel> kernels = {
      {"dispatched", gf16_multiply_add, [] { return true; }, gf16_multiply_add_many}};
  for (const gf16_kernel& each : gf16_kernels())
    if (each.available() && each.many) kernels.push_back(each);
  for (int round = 0; round < 100; ++round) {
    std::size_t count = 1 + random() % 16;
    std::size_t size = 2 * (random() % 3000);
    std::size_t offset = random() % 64;
    std::vector<std::string> regions;
    std::vector<gf16_factor> factors(count);
    for (std::size_t k = 0; k < count; ++k) {
      regions.push_back(random_bytes(size + offset, static_cast<unsigned>(round) * 20 + static_cast<unsigned>(k)));
      unsigned value = k == 0 && round < 2 ? static_cast<unsigned>(round) : static_cast<unsigned>(random());
      prepare_gf16_factor(&factors[k], static_cast<std::uint16_t>(value));
    }
    std::string to = random_bytes(size + offset, static_cast<unsigned>(round) + 5000);
    std::string expected = to;
    std::vector<const unsigned char*> froms;
    std::vector<const gf16_factor*> each_factor;
    for (std::size_t k = 0; k < count; ++k) {
      gf16_multiply_add_portable(reinterpret_cast<unsigned char*>(expected.data()) + offset,
                                 reinterpret_cast<const unsigned char*>(regions[k].data()) + offset, size, factors[k]);
      froms.push_back(reinterpret_cast<const unsigned char*>(regions[k].data()) + offset);
      each_factor.push_back(&factors[k]);
    }
    for (const gf16_kernel& kernel : kernels) {
      std::string result = to;
      kernel.many(reinterpret_cast<unsigned char*>(result.data()) + offset, froms.data(), each_factor.data(), count,
                  size);
      ASSERT_EQ(result, expected) << kernel.name << ", " << count << " regions of " << size << " at " << offset;
    }
  }
}

// Several regions into each of several: as each added into each in turn by
// the reference, for every row count around the kernels' blocks of rows,
// rows any pitch apart in one region, and nothing written between them.
TEST(Gf16, ManyRegionsIntoManyRowsMatchOneAtATime) {
  std::mt19937 random(17);
  std::vector<gf16_rows_kernel> kernels = {gf16_multiply_add_rows};
  for (const gf16_kernel& each : gf16_kernels())
    if (each.available() && each.rows) kernels.push_back(each.rows);
  for (int round = 0; round < 60; ++round) {
    std::size_t count = 1 + random() % 16;
    std::size_t rows = 1 + static_cast<std::size_t>(round) % 26;
    std::size_t size = 2 * (random() % 1500);
    std::size_t offset = random() % 64;
    std::size_t pitch = size + random() % 200;
    std::vector<std::string> inputs;
    std::vector<const unsigned char*> froms;
    for (std::size_t k = 0; k < count; ++k) {
      inputs.push_back(random_bytes(size + offset, static_cast<unsigned>(round) * 40 + static_cast<unsigned>(k)));
      froms.push_back(reinterpret_cast<const unsigned char*>(inputs.back().data()) + offset);
    }
    std::vector<gf16_factor> factors(count * rows);
    for (gf16_factor& factor : factors) prepare_gf16_factor(&factor, static_cast<std::uint16_t>(random()));
    const std::string start = random_bytes(offset + rows * pitch, static_cast<unsigned>(round) + 1000);
    std::string expected = start;
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t k = 0; k < count; ++k)
        gf16_multiply_add_portable(reinterpret_cast<unsigned char*>(expected.data()) + offset + r * pitch, froms[k],
                                   size, factors[k * rows + r]);
    for (gf16_rows_kernel kernel : kernels) {
      std::string result = start;
      kernel(reinterpret_cast<unsigned char*>(result.data()) + offset, pitch, rows, froms.data(), factors.data(), count,
             size);
      ASSERT_EQ(result, expected) << rows << " rows " << pitch << " apart, " << count << " regions of " << size;
    }
  }
}

// Every variant against the table over sizes and offsets around its steps,
// and any cut of the data into two calls.
TEST(Crc32, KnownValuesAndAnyCut) {
  std::vector<std::uint32_t (*)(std::uint32_t, const void*, std::size_t)> variants = {crc32_update_table,
                                                                                       crc32_update};
#if KORVANDE_HAVE_CRC32_PCLMUL
  if (cpu_has_pclmul()) variants.push_back(crc32_update_pclmul);
#endif
  std::string data = random_bytes(5008, 3);  // room for the largest size at the largest offset
  for (auto crc : variants) {
    EXPECT_EQ(crc(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc(0, "", 0), 0u);
    for (std::size_t size : {15u, 16u, 63u, 64u, 65u, 80u, 127u, 128u, 129u, 1000u, 4999u}) {
      for (std::size_t offset : {0u, 1u, 3u}) {
        std::uint32_t expected = crc32_update_table(0x12345678, data.data() + offset, size);
        ASSERT_EQ(crc(0x12345678, data.data() + offset, size), expected) << size << " at " << offset;
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, size / 2, size})
          ASSERT_EQ(crc(crc(0x12345678, data.data() + offset, cut), data.data() + offset + cut, size - cut), expected);
      }
    }
  }
}

std::string md5_text(const unsigned char* digest) {
  std::string text;
  for (int at = 0; at < md5_size; ++at) text += "0123456789abcdef"[digest[at] >> 4], text += "0123456789abcdef"[digest[at] & 15];
  return text;
}

std::string md5_text_of(const std::string& data) {
  unsigned char digest[md5_size];
  EXPECT_TRUE(md5_of(data.data(), data.size(), digest));
  return md5_text(digest);
}

TEST(Md5, KnownValuesAndTwoStreamsAtAnyPhase) {
  const std::pair<std::string, const char*> known[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"}};
  for (const auto& [text, digest] : known) EXPECT_EQ(md5_text_of(text), digest) << text.size();
  // Two streams fed together, each already partway into its block, the
  // same bytes or others: the same digests as each fed alone.
  std::string data = random_bytes(1600, 9);
  for (std::size_t second_from : {300u, 1000u})
    for (std::size_t first_lead : {0u, 1u, 63u, 64u, 70u})
      for (std::size_t second_lead : {0u, 5u, 64u, 127u})
        for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 200u, 513u}) {
          md5_state first, second;
          start_md5(&first);
          start_md5(&second);
          add_md5(&first, data.data(), first_lead);
          add_md5(&second, data.data() + 100, second_lead);
          add_md5_to_each(&first, data.data() + 300, &second, data.data() + second_from, size);
          unsigned char a[md5_size], b[md5_size];
          finish_md5(&first, a);
          finish_md5(&second, b);
          ASSERT_EQ(md5_text(a), md5_text_of(data.substr(0, first_lead) + data.substr(300, size)));
          ASSERT_EQ(md5_text(b), md5_text_of(data.substr(100, second_lead) + data.substr(second_from, size)));
        }
}

// Every kernel this processor runs, at every count of lanes around its
// width (the spare lanes filled), some lanes partway into a block (those go
// alone), each lane its own bytes at its own alignment: the digests of each
// fed alone.
TEST(Md5, ManyLanesAtOnceEqualOneAtATime) {
  std::string data = random_bytes(40000, 11);
  int ran = 0;
  for (const md5_lanes_kernel& kernel : md5_lanes_kernels()) {
    if (!kernel.available()) {
      std::printf("MD5 kernel %s: not on this processor, not tested\n", kernel.name);
      continue;
    }
    ++ran;
    for (int lanes : {1, 2, 3, 7, 8, 9, 15, 16, 17, 33})
      for (std::size_t size : {0u, 63u, 64u, 129u, 1000u}) {
        md5_state states[33];
        md5_state* pointers[33];
        const unsigned char* from[33];
        std::string expected[33];
        for (int l = 0; l < lanes; ++l) {
          auto lane = static_cast<std::size_t>(l);
          std::size_t lead = lane % 5 == 4 ? 7 : 64 * (lane % 3);  // every fifth lane mid-block
          std::size_t at = 97 * lane + lane % 4;
          start_md5(&states[l]);
          add_md5(&states[l], data.data() + 30000, lead);
          pointers[l] = &states[l];
          from[l] = reinterpret_cast<const unsigned char*>(data.data()) + at;
          expected[l] = md5_text_of(data.substr(30000, lead) + data.substr(at, size));
        }
        ASSERT_TRUE(add_md5_to_lanes(pointers, from, lanes, size, &kernel));
        for (int l = 0; l < lanes; ++l) {
          unsigned char digest[md5_size];
          finish_md5(&states[l], digest);
          ASSERT_EQ(md5_text(digest), expected[l]) << kernel.name << ", " << lanes << " lanes, lane " << l << ", "
                                                   << size << " bytes";
        }
      }
  }
  EXPECT_GT(ran, 0);
}

TEST(Par2Format, InputConstantsAreThoseOfOrder65535) {
  std::uint32_t exponents[11];
  par2_input_exponents(exponents, 11);
  const std::uint16_t expected[] = {2, 4, 16, 128, 256, 2048, 8192, 16384, 4107, 32856, 17132};
  for (int at = 0; at < 11; ++at) EXPECT_EQ(gf16_exp(exponents[at]), expected[at]) << at;
}

TEST(Recovery, PercentArgument) {
  struct {
    const char* text;
    int percent;
    std::uint32_t blocks;
  } cases[] = {{"10%", 10, 0},      {"10", 10, 0},      {"1", 1, 0},           {"100%", 100, 0},
               {"0", 0, 0},         {"101", 0, 0},      {"", 0, 0},            {"%", 0, 0},
               {"5%%", 0, 0},       {"-5", 0, 0},       {"5x", 0, 0},          {"007", 7, 0},
               {"99999999999", 0, 0}, {"10%:2000", 10, 2000}, {"10:1", 10, 1}, {"10%:32768", 10, 32768},
               {"10%:32769", 0, 0}, {"10%:0", 0, 0},    {"10%:", 0, 0},        {"10%:5x", 0, 0},
               {":100", 0, 0},      {"10%%:5", 0, 0}};
  for (const auto& c : cases) {
    recovery_request request = parse_recovery_request(c.text);
    EXPECT_EQ(request.percent, c.percent) << c.text;
    if (c.percent) {
      EXPECT_EQ(request.blocks, c.blocks) << c.text;
    }
  }
}

// The slices: a multiple of 4, within the format's limits and the memory a
// slice may take, and enough recovery slices for the share asked.
TEST(Recovery, PlanFitsTheFormat) {
  struct {
    file_size input;
    std::int32_t part;
    int percent;
    std::uint32_t blocks;
    std::uint32_t least_slices;  // where blocks are asked for
  } cases[] = {{1, 1, 1, 0, 0},
               {3, 1, 100, 0, 0},
               {1000, 10, 10, 0, 0},
               {3000001, 1000000, 10, 0, 0},
               {file_size{1} << 30, 100 << 20, 10, 0, 0},
               {file_size{999} * 0x7FFFFFFF, 0x7FFFFFFF, 100, 0, 0},
               {file_size{8} << 30, 100 << 20, 50, 0, 0},
               // Finer slices: as many as asked, up to what the format
               // allows each part; a slice is at least a word.
               {file_size{1} << 30, 100 << 20, 10, 2000, 2000},
               {file_size{1} << 30, 100 << 20, 10, 32768, 30000},
               {file_size{999} * 1000, 1000, 5, 32768, 31968},
               {file_size{999} * 0x7FFFFFFF, 0x7FFFFFFF, 100, 32768, 31968},
               {1000, 10, 10, 32768, 300},
               {3, 1, 10, 5, 3}};
  for (const auto& c : cases) {
    recovery_plan plan = plan_recovery(c.input, c.part, {c.percent, c.blocks});
    SCOPED_TRACE(std::to_string(c.input) + " by " + std::to_string(c.part) + ", " + std::to_string(c.blocks));
    if (c.blocks) {
      EXPECT_GE(plan.input_slices, c.least_slices);
    }
    EXPECT_EQ(plan.slice_size % 4, 0u);
    EXPECT_GE(plan.slice_size, 4u);
    EXPECT_LE(plan.slice_size, std::uint64_t{64} << 20);
    EXPECT_LE(plan.input_slices, par2_most_input_slices);
    EXPECT_GE(plan.recovery_slices, 1u);
    EXPECT_LE(plan.recovery_slices, par2_most_recovery_slices);
    EXPECT_GE(plan.recovery_slices * plan.slice_size * 100, static_cast<std::uint64_t>(c.input) * static_cast<std::uint64_t>(c.percent));
  }
}

class Repair : public testing::Test {
 protected:
  void SetUp() override { memory_platform::reset(); }
  // A run that fails keeps its buffers, as a process would until its exit.
  void TearDown() override {
    unsetenv("KORVANDE_RECOVERY_MIB");
    memory_platform::reset();
  }

  // A split of `input` into parts of `part` bytes with `percent` recovery
  // data, in slices of the default size or about `blocks` of them.
  void split(const std::string& input, std::int32_t part, int percent, std::uint32_t blocks = 0) {
    file("in.bin") = input;
    ASSERT_EQ(split_file("in.bin", "S", part, {percent, blocks}), status_ok) << memory_platform::console();
    // One reading of the input makes it all: no part is read back.
    for (const std::string& opened : memory_platform::opened_for_reading())
      EXPECT_NE(opened.rfind("S.", 0), 0u) << opened << " was read back";
    file("in.bin").clear();
    memory_platform::files().erase("in.bin");
    memory_platform::console().clear();
  }

  int rejoin() {
    memory_platform::console().clear();
    return join_parts("S", 1);
  }

  // Where the recovery packets of the set S lie, as its reader finds them.
  struct packets {
    std::vector<par2_recovery_slice> all;
    std::vector<std::string> sources;
    std::uint64_t slice_size;
  };
  static packets read_packets() {
    par2_set set{};
    EXPECT_TRUE(read_par2_set("S", &set));
    packets found{{set.recovery, set.recovery + set.recovery_count},
                  {set.sources, set.sources + set.source_count},
                  set.slice_size};
    release_par2_set(&set);
    return found;
  }

  // The packet of `slice` in `files`: a byte of its data flipped (way 0) or
  // its length made to swallow the next packet's header (way 1); false
  // where there is no next packet to swallow.
  static bool damage_packet(std::map<std::string, std::string>& files, const packets& layout,
                            const par2_recovery_slice& slice, int way) {
    std::string& data = files[layout.sources[slice.source]];
    if (way == 0) {
      data[static_cast<std::size_t>(slice.offset + layout.slice_size / 2)] ^= 0x40;
      return true;
    }
    std::size_t packet = static_cast<std::size_t>(slice.offset) - par2_header_size - 4;
    auto* length = reinterpret_cast<unsigned char*>(data.data()) + packet + 8;
    std::uint64_t swallowing = get_le64(length) + 64;
    if (packet + swallowing > data.size()) return false;
    put_le64(length, swallowing);
    return true;
  }
};

// Within what the recovery data covers, any mix of lost, cut and damaged
// parts comes back exactly; beyond it, the rejoin refuses and leaves
// nothing behind.
TEST_F(Repair, RandomDamageWithinAndBeyondTheRecoveryData) {
  std::mt19937 random(5);
  for (int round = 0; round < 24; ++round) {
    SetUp();
    // The arithmetic on workers and on the calling thread alone.
    setenv("KORVANDE_HASH_WORKERS", round % 2 ? "3" : "1", 1);
    std::size_t size = 2000 + random() % 30000;
    std::string input = random_bytes(size, static_cast<unsigned>(round));
    auto part = static_cast<std::int32_t>(size / (2 + random() % 6) + 1);
    int percent = 20 + static_cast<int>(random() % 60);
    split(input, part, percent, round % 4 == 3 ? 1000 : 0);
    par2_set set{};
    ASSERT_TRUE(read_par2_set("S", &set));
    ASSERT_TRUE(set.complete);
    std::uint32_t available = set.recovery_count;
    std::uint64_t slice = set.slice_size;
    int parts = static_cast<int>((size + static_cast<std::size_t>(part) - 1) / static_cast<std::size_t>(part));
    release_par2_set(&set);
    // Damage until the lost slices reach the recovery slices, or one past.
    bool beyond = round % 3 == 2;
    std::uint32_t lost = 0;
    std::vector<std::string> damaged;
    std::set<std::pair<int, std::uint64_t>> hit;
    for (int tries = 0; tries < 1000; ++tries) {
      int number = 1 + static_cast<int>(random() % static_cast<unsigned>(parts));
      char name[8];
      std::snprintf(name, sizeof name, "S.%03d", number);
      if (!memory_platform::files().count(name)) continue;
      std::string& data = file(name);
      std::uint64_t slices = (data.size() + slice - 1) / slice;
      int kind = static_cast<int>(random() % 3);
      std::uint32_t cost = kind == 0 ? static_cast<std::uint32_t>(slices) : 1;
      if (kind == 0) {
        // the part is lost
        std::uint32_t already = 0;
        for (const auto& h : hit) already += h.first == number;
        cost -= already;
        if (lost + cost > available + (beyond ? 1 : 0)) continue;
        memory_platform::files().erase(name);
      } else {
        std::uint64_t which = random() % slices;
        if (hit.count({number, which})) continue;
        if (lost + 1 > available + (beyond ? 1 : 0)) continue;
        if (kind == 1 && which == slices - 1) {
          data.resize(which * slice + (data.size() - which * slice) / 2);  // cut inside its last slice
        } else {
          data[which * slice + random() % std::min<std::uint64_t>(slice, data.size() - which * slice)] ^= 0x40;
        }
        hit.insert({number, which});
      }
      lost += cost;
      if (lost == available + (beyond ? 1 : 0)) break;
    }
    // Without PREFIX.SHA, the rebuilt parts answer to the slices' MD5.
    if (round % 4 == 1) memory_platform::files().erase("S.SHA");
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(lost) + " of " +
                 std::to_string(available) + " slices lost");
    int status = rejoin();
    if (lost <= available) {
      ASSERT_EQ(status, status_ok) << memory_platform::console();
      ASSERT_TRUE(memory_platform::files().count("in.bin"));
      EXPECT_TRUE(file("in.bin") == input);
    } else {
      EXPECT_EQ(status, status_checksum_mismatch) << memory_platform::console();
      EXPECT_NE(memory_platform::console().find("more recovery block"), std::string::npos)
          << memory_platform::console();
      EXPECT_FALSE(memory_platform::files().count("in.bin"));
      EXPECT_TRUE(memory_platform::work_files_created().empty() ||
                  !memory_platform::files().count(memory_platform::work_files_created().back()));
    }
  }
}

// A part that cannot be read to its end in a rejoin whose workers hash each
// part as it lands (the kernel copies, a worker reads back), at every place
// in the set: the part is passed over, and the next part's hash is its own.
TEST_F(Repair, UnreadablePartPassedOverWhileWorkersHashAsItLands) {
  std::string input = random_bytes(40000, 3);
  for (const char* workers : {"1", "3"}) {
    for (const char* part : {"S.001", "S.002", "S.003", "S.004"}) {
      SCOPED_TRACE(std::string(workers) + " workers, " + part + " unreadable");
      SetUp();
      setenv("KORVANDE_HASH_WORKERS", workers, 1);
      split(input, 10000, 30);
      memory_platform::faults().kernel_copy = true;
      memory_platform::faults().unreadable = part;
      memory_platform::faults().readable_bytes = 0;
      EXPECT_EQ(rejoin(), status_ok) << memory_platform::console();
      EXPECT_NE(memory_platform::console().find(std::string(part) + "  Check:"), std::string::npos)
          << memory_platform::console();
      EXPECT_NE(memory_platform::console().find(" - unreadable"), std::string::npos) << memory_platform::console();
      EXPECT_TRUE(file("in.bin") == input);
      unsetenv("KORVANDE_HASH_WORKERS");
    }
  }
}

// Lost parts at every place, alone, two together, and before a damaged
// part: while the workers still hash the parts before a lost one, its line
// waits its turn and the next parts are read. -c and -u, the kernel copying
// or not, say and leave exactly what they do with one worker.
TEST_F(Repair, LostPartsWaitTheirTurnBehindTheWorkers) {
  std::string input = random_bytes(60000, 29);
  for (int at = 1; at <= 6; ++at) {
    for (int also : {0, 1, 2}) {
      if (also && at + also > 6) continue;
      for (int rebuild : {0, 1}) {
        for (bool kernel_copy : {false, true}) {
          SCOPED_TRACE("S.00" + std::to_string(at) + " lost" +
                       (also == 1 ? ", the next too" : also == 2 ? ", the one after damaged" : "") +
                       (rebuild ? ", -u" : ", -c") + (kernel_copy ? ", kernel copies" : ""));
          std::string consoles[2];
          int statuses[2];
          for (int turn = 0; turn < 2; ++turn) {
            SetUp();
            split(input, 10000, 50);
            memory_platform::files().erase("S.00" + std::to_string(at));
            if (also == 1) memory_platform::files().erase("S.00" + std::to_string(at + 1));
            if (also == 2) file("S.00" + std::to_string(at + 2))[5000] ^= 1;
            memory_platform::faults().kernel_copy = kernel_copy;
            setenv("KORVANDE_HASH_WORKERS", turn ? "3" : "1", 1);
            memory_platform::console().clear();
            statuses[turn] = join_parts("S", rebuild);
            consoles[turn] = memory_platform::console();
            unsetenv("KORVANDE_HASH_WORKERS");
            if (rebuild) {
              EXPECT_EQ(statuses[turn], status_ok) << consoles[turn];
              EXPECT_TRUE(file("in.bin") == input);
            }
          }
          EXPECT_EQ(statuses[1], statuses[0]);
          EXPECT_EQ(consoles[1], consoles[0]);
        }
      }
    }
  }
}

// Memory held to 1 MiB: a split takes more passes over its parts and a
// rejoin more over the slices' byte ranges, and both come out the same as
// with room for everything at once.
// With the default slices, input slices are staged in groups either way;
// with 30 slices of 200 KiB, the 1 MiB cap leaves no room to stage two, and
// the split takes one block at a time into every recovery slice.
TEST_F(Repair, PassesWithinAMemoryCapGiveTheSameFiles) {
  std::string input = random_bytes(6 << 20, 17);
  for (std::uint32_t blocks : {0u, 30u}) {
    SCOPED_TRACE(blocks);
    SetUp();
    split(input, 1 << 20, 60, blocks);
    std::map<std::string, std::string> at_once = memory_platform::files();
    SetUp();
    setenv("KORVANDE_RECOVERY_MIB", "1", 1);
    setenv("KORVANDE_HASH_WORKERS", "2", 1);
    file("in.bin") = input;
    ASSERT_EQ(split_file("in.bin", "S", 1 << 20, {60, blocks}), status_ok);
    EXPECT_NE(memory_platform::console().find(" times to keep memory within 1 MiB."), std::string::npos)
        << memory_platform::console();
    memory_platform::files().erase("in.bin");
    EXPECT_EQ(memory_platform::files(), at_once);
    memory_platform::files().erase("S.002");
    memory_platform::files().erase("S.005");
    file("S.003")[100000] ^= 1;
    EXPECT_EQ(rejoin(), status_ok) << memory_platform::console();
    EXPECT_TRUE(file("in.bin") == input);
    unsetenv("KORVANDE_RECOVERY_MIB");
    unsetenv("KORVANDE_HASH_WORKERS");
  }
}

// The parts' MD5s are made beside the slices' with one hashing worker, and
// by the hashing workers as they read each part again with several: the
// same files either way, with slices staged in groups (hashed side by side)
// and with slices too large to stage (each hashed as it comes).
TEST_F(Repair, SameFilesAtOneHashingWorkerAndAtSeveral) {
  std::string input = random_bytes((3 << 20) + 1001, 29);
  for (std::uint32_t blocks : {0u, 1u}) {
    std::map<std::string, std::string> made[2];
    for (int at = 0; at < 2; ++at) {
      SetUp();
      setenv("KORVANDE_HASH_WORKERS", at == 0 ? "1" : "3", 1);
      setenv("KORVANDE_RECOVERY_MIB", "4", 1);
      split(input, (1 << 20) + 3, 40, blocks);
      made[at] = memory_platform::files();
    }
    unsetenv("KORVANDE_HASH_WORKERS");
    EXPECT_EQ(made[0], made[1]) << blocks;
    file("S.002")[70000] ^= 1;
    memory_platform::files().erase("S.004");
    EXPECT_EQ(rejoin(), status_ok) << memory_platform::console();
    EXPECT_TRUE(file("in.bin") == input);
  }
}

// An input that changes between the reading of the parts' heads (for the
// order of the slices) and the split's own reading: the recovery data is
// made again from the parts as written, and repairs them.
TEST_F(Repair, InputChangedAfterItsHeadsWereRead) {
  std::string input = random_bytes(40000, 23);
  file("in.bin") = input;
  memory_platform::faults().changes_after_peek = "in.bin";
  ASSERT_EQ(split_file("in.bin", "S", 10000, {30, 0}), status_ok) << memory_platform::console();
  std::string written = file("in.bin");
  ASSERT_NE(written, input);
  bool read_back = false;
  for (const std::string& opened : memory_platform::opened_for_reading()) read_back = read_back || opened == "S.001";
  EXPECT_TRUE(read_back);
  memory_platform::files().erase("in.bin");
  file("S.001")[5] ^= 1;
  ASSERT_EQ(rejoin(), status_ok) << memory_platform::console();
  EXPECT_TRUE(file("in.bin") == written);
}

// Three lost slices and recovery slices 0, 1 and e whose matrix is
// singular, found by search: with the slices from 2 to e - 1 damaged, the
// rejoin must pass over e and take the next one.
TEST_F(Repair, SingularRecoverySlicesAreReplacedByOthers) {
  std::string input = random_bytes(12000, 99);
  split(input, 4000, 100);
  par2_set set{};
  ASSERT_TRUE(read_par2_set("S", &set));
  ASSERT_TRUE(set.complete);
  std::uint32_t n = set.total_slices;
  std::vector<std::uint32_t> exponents(n);
  par2_input_exponents(exponents.data(), n);
  std::vector<std::uint16_t> x(n), y(n);
  for (std::uint32_t at = 0; at < n; ++at) x[at] = gf16_exp(exponents[at]);
  std::uint32_t found[3] = {0, 0, 0}, singular = 0;
  for (std::uint32_t e = 2; !singular && e + 1 < set.recovery_count; ++e) {
    for (std::uint32_t at = 0; at < n; ++at) y[at] = gf16_power(x[at], e);
    for (std::uint32_t a = 0; !singular && a < n; ++a)
      for (std::uint32_t b = a + 1; !singular && b < n; ++b)
        for (std::uint32_t c = b + 1; c < n; ++c) {
          // The determinant of rows 1, x and x^e; in characteristic 2 every term adds.
          auto det = static_cast<std::uint16_t>(gf16_multiply(x[b], y[c]) ^ gf16_multiply(x[c], y[b]) ^
                                                gf16_multiply(x[a], y[c]) ^ gf16_multiply(x[c], y[a]) ^
                                                gf16_multiply(x[a], y[b]) ^ gf16_multiply(x[b], y[a]));
          if (det == 0) {
            found[0] = a, found[1] = b, found[2] = c, singular = e;
            break;
          }
        }
  }
  ASSERT_NE(singular, 0u) << "no singular choice among " << n << " slices";
  for (std::uint32_t place : found) {
    std::uint32_t owner = file_of_slice(set, place);
    std::string& data = file(set.files[owner].name);
    data[(place - set.files[owner].first_slice) * set.slice_size] ^= 1;
  }
  for (std::uint32_t at = 0; at < set.recovery_count; ++at) {
    const par2_recovery_slice& slice = set.recovery[at];
    if (slice.exponent >= 2 && slice.exponent < singular) file(set.sources[slice.source])[slice.offset] ^= 1;
  }
  release_par2_set(&set);
  ASSERT_EQ(rejoin(), status_ok) << memory_platform::console();
  EXPECT_TRUE(file("in.bin") == input);
}

// The recovery packets are read on trust and their MD5s checked together
// afterwards; one that fails sends the reader back over the files packet by
// packet. Either way exactly the sound ones count: a packet with a flipped
// byte is passed over, and so is one whose length was made to swallow the
// next, which is then found within it. Small sets are checked on the calling
// thread, large ones (here 12 MiB of recovery data) on workers too.
TEST_F(Repair, ReaderKeepsExactlyTheSoundRecoveryPackets) {
  for (std::size_t size : {std::size_t{30000}, std::size_t{12} << 20}) {
    SetUp();
    setenv("KORVANDE_HASH_WORKERS", "3", 1);
    split(random_bytes(size, 7), static_cast<std::int32_t>(size / 3 + 1), 100);
    packets layout = read_packets();
    const std::vector<par2_recovery_slice>& all = layout.all;
    ASSERT_GE(all.size(), 3u);
    std::map<std::string, std::string> pristine = memory_platform::files();
    auto exponents_read = [&] {
      par2_set again{};
      EXPECT_TRUE(read_par2_set("S", &again));
      std::set<std::uint32_t> found;
      for (std::uint32_t at = 0; at < again.recovery_count; ++at) found.insert(again.recovery[at].exponent);
      release_par2_set(&again);
      return found;
    };
    EXPECT_EQ(exponents_read().size(), all.size());
    // On the large set, the first packet, one within and the last.
    std::vector<par2_recovery_slice> picked = all;
    if (size > 100000) picked = {all.front(), all[all.size() / 2], all.back()};
    for (const par2_recovery_slice& damaged : picked) {
      SCOPED_TRACE("size " + std::to_string(size) + ", exponent " + std::to_string(damaged.exponent));
      for (int way = 0; way < 2; ++way) {
        memory_platform::files() = pristine;
        if (!damage_packet(memory_platform::files(), layout, damaged, way)) continue;
        std::set<std::uint32_t> found = exponents_read();
        EXPECT_EQ(found.size(), all.size() - 1);
        EXPECT_FALSE(found.count(damaged.exponent));
      }
    }
    unsetenv("KORVANDE_HASH_WORKERS");
  }
}

// A rebuild takes the recovery packets on trust and checks what it rebuilt:
// a packet flipped or made to swallow the next is found only then, and the
// set read again, checked, gives what a set without that packet gives: the
// lost part rebuilt from the other packets where they suffice, else the
// count of blocks still needed, with nothing said of the first attempt.
// Without PREFIX.SHA, the slices' MD5s find the wrong rebuild.
TEST_F(Repair, PacketsTakenOnTrustAreCheckedWhereTheRebuildFails) {
  std::string input = random_bytes(30000, 9);
  split(input, 10001, 100);
  packets layout = read_packets();
  const std::vector<par2_recovery_slice>& all = layout.all;
  std::map<std::string, std::string> pristine = memory_platform::files();
  struct outcome {
    int status;
    std::string console;
    std::map<std::string, std::string> files;
  };
  // One part lost, which the other packets rebuild (with the list or
  // without), or all three, which need more than a packet short.
  struct loss {
    bool all_lost, listed;
  };
  auto rejoin_without = [&](const std::map<std::string, std::string>& files, loss lost) {
    memory_platform::reset();
    memory_platform::files() = files;
    for (const char* part : {"S.001", "S.002", "S.003"})
      if (lost.all_lost || std::string(part) == "S.002") memory_platform::files().erase(part);
    if (!lost.listed) memory_platform::files().erase("S.SHA");
    int status = rejoin();
    return outcome{status, memory_platform::console(), memory_platform::files()};
  };
  // Each recovery file's first packet and its last.
  std::vector<par2_recovery_slice> picked;
  for (std::size_t at = 0; at < all.size(); ++at)
    if (at == 0 || at + 1 == all.size() || all[at - 1].source != all[at].source ||
        all[at + 1].source != all[at].source)
      picked.push_back(all[at]);
  for (const par2_recovery_slice& damaged : picked) {
    std::size_t packet = static_cast<std::size_t>(damaged.offset) - par2_header_size - 4;
    std::map<std::string, std::string> without = pristine;
    std::string& cut = without[layout.sources[damaged.source]];
    auto length = get_le64(reinterpret_cast<const unsigned char*>(cut.data()) + packet + 8);
    cut.erase(packet, static_cast<std::size_t>(length));
    for (int way = 0; way < 2; ++way) {
      std::map<std::string, std::string> changed = pristine;
      if (!damage_packet(changed, layout, damaged, way)) continue;
      for (loss lost : {loss{false, true}, loss{false, false}, loss{true, true}}) {
        SCOPED_TRACE("exponent " + std::to_string(damaged.exponent) + (way ? ", swallowing" : ", flipped") +
                     (lost.all_lost ? ", every part lost" : ", one part lost") + (lost.listed ? "" : ", no list"));
        outcome expected = rejoin_without(without, lost);
        outcome found = rejoin_without(changed, lost);
        EXPECT_EQ(found.status, expected.status);
        EXPECT_EQ(found.console, expected.console);
        EXPECT_EQ(found.files.count("in.bin"), expected.files.count("in.bin"));
        if (!lost.all_lost) {
          ASSERT_EQ(found.status, status_ok) << found.console;
          EXPECT_TRUE(found.files["in.bin"] == input);
        } else {
          EXPECT_EQ(found.status, status_checksum_mismatch) << found.console;
          EXPECT_NE(found.console.find("more recovery block"), std::string::npos) << found.console;
        }
      }
    }
  }
}

// Recovery files damaged in every way a transfer or a hostile sender can:
// cut at every length, a byte flipped at every position, a packet's length
// field pointing anywhere. A rejoin never writes a wrong file and never
// crashes: it rebuilds from what is sound or refuses.
TEST_F(Repair, DamagedRecoveryFilesNeverGiveAWrongFile) {
  std::string input = random_bytes(3000, 41);
  split(input, 1000, 100);
  std::map<std::string, std::string> pristine = memory_platform::files();
  std::string index = pristine["S.par2"];
  auto attempt = [&](const std::string& name, const std::string& damaged) {
    memory_platform::reset();
    memory_platform::files() = pristine;
    file(name) = damaged;
    file("S.002")[10] ^= 1;
    int status = rejoin();
    if (status == status_ok) {
      ASSERT_TRUE(file("in.bin") == input) << name;
    } else {
      ASSERT_EQ(status, status_checksum_mismatch) << memory_platform::console();
      ASSERT_FALSE(memory_platform::files().count("in.bin"));
    }
  };
  for (std::size_t cut = 0; cut < index.size(); cut += 3) attempt("S.par2", index.substr(0, cut));
  for (std::size_t at = 0; at < index.size(); at += 5) {
    std::string flipped = index;
    flipped[at] ^= 0x10;
    attempt("S.par2", flipped);
  }
  // Every packet's length field made larger, smaller and huge.
  for (const auto& [name, data] : pristine) {
    if (name.find(".par2") == std::string::npos) continue;
    for (std::size_t at = data.find("PAR2"); at != std::string::npos; at = data.find("PAR2", at + 1)) {
      for (std::uint64_t length : {std::uint64_t{64}, std::uint64_t{68}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        std::string changed = data;
        put_le64(reinterpret_cast<unsigned char*>(changed.data()) + at + 8, length);
        attempt(name, changed);
      }
    }
  }
  // A set with no index at all, and recovery files of another set.
  memory_platform::reset();
  memory_platform::files() = pristine;
  memory_platform::files().erase("S.par2");
  file("S.002")[10] ^= 1;
  EXPECT_EQ(rejoin(), status_ok) << memory_platform::console();
  EXPECT_TRUE(file("in.bin") == input);
}

}  // namespace
