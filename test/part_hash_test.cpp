#include "part_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "checksum.h"
#include "file_map_printer.h"
#include "platform_memory.h"
#include "sha256_reference.h"
#include "split_set.h"

namespace {

// Hashing at `workers` workers, the file H of the in-memory platform
// holding every part's bytes one after another.
part_hashing* start_with(int workers) {
  memory_platform::reset();
  setenv("KORVANDE_HASH_WORKERS", std::to_string(workers).c_str(), 1);
  part_hashing* hashing = start_hashing();
  setenv("KORVANDE_HASH_WORKERS", "1", 1);
  return hashing;
}

// One worker or several give the digest of the bytes in the order fed,
// however they are cut (in one piece, in two, a byte at a time, in pieces
// larger than a block), or as they stand in the file: parts one after
// another, each starting afresh, and an empty part.
TEST(PartHash, AgreesWithTheLibrarysOneShotDigest) {
  for (int workers : {1, 3}) {
    part_hashing* hashing = start_with(workers);
    ASSERT_NE(hashing, nullptr);
    EXPECT_EQ(hashing_width(hashing), workers == 1 ? 1 : 2 * workers + 1);
    std::string& file = memory_platform::files()["H"];
    platform_file* held = open_for_reading("H");
    unsigned char digest[sha256_size];
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                             std::size_t{65}, std::size_t(transfer_buffer_size) - 1,
                             std::size_t(transfer_buffer_size), std::size_t(transfer_buffer_size) * 5 + 17}) {
      const std::string data = seeded_bytes(size, static_cast<unsigned>(size) + 1);
      const std::string wanted = sha256_hex(data);
      auto cut = [&](std::size_t piece) {
        file_size offset = static_cast<file_size>(file.size());
        file += data;
        for (std::size_t at = 0; at < data.size(); at += piece) {
          std::size_t count = std::min(piece, data.size() - at);
          feed_part_hash(hashing, data.data() + at, static_cast<std::int32_t>(count));
        }
        end_part_hash(hashing, held, offset, static_cast<file_size>(data.size()));
        EXPECT_EQ(parts_in_flight(hashing), 1);
        EXPECT_TRUE(take_part_hash(hashing, digest));
        return digest_hex(digest);
      };
      EXPECT_EQ(cut(data.size() + 1), wanted) << workers << ": " << size << " in one piece";
      EXPECT_EQ(cut(data.size() / 2 + 1), wanted) << workers << ": " << size << " in two";
      if (size < 100000) {
        EXPECT_EQ(cut(1), wanted) << workers << ": " << size << " a byte at a time";
      }
      EXPECT_EQ(cut(std::size_t(transfer_buffer_size) * 2 + 5), wanted) << workers << ": " << size << " beyond a block";
    }
    stop_hashing(hashing);
    close_file(held);
    EXPECT_EQ(memory_platform::open_files(), 0) << "every stream a worker read is closed";
  }
}

// Parts in flight on several workers come back in the order they were
// ended, though the small last one is done long before the large ones; each
// with the checksum of what the worker read and the byte past its record.
TEST(PartHash, SeveralPartsComeBackInOrder) {
  part_hashing* hashing = start_with(3);
  ASSERT_NE(hashing, nullptr);
  const std::vector<std::size_t> sizes = {std::size_t{3} << 20, std::size_t{2} << 20, 1};
  std::string& file = memory_platform::files()["H"];
  platform_file* held = open_for_reading("H");
  std::vector<std::string> wanted;
  std::vector<std::uint32_t> sums;
  for (std::size_t size : sizes) {
    const std::string data = seeded_bytes(size, static_cast<unsigned>(size));
    wanted.push_back(sha256_hex(data));
    sums.push_back(part_checksum_portable(0, data.data(), static_cast<std::int32_t>(data.size())));
    file += data;  // all before any worker reads
  }
  const unsigned char tail = 0xA7;
  sums.back() = part_checksum_portable(sums.back(), &tail, 1);
  file_size offset = 0;
  for (std::size_t size : sizes) {
    // The last range runs past the file's end, as a short part's does.
    bool last = size == sizes.back();
    end_part_hash(hashing, held, offset, static_cast<file_size>(last ? size + 5 : size), last ? tail : no_tail);
    offset += static_cast<file_size>(size);
  }
  EXPECT_EQ(parts_in_flight(hashing), 3);
  for (std::size_t at = 0; at < sizes.size(); ++at) {
    unsigned char digest[sha256_size];
    part_sums found{0, 0};
    EXPECT_TRUE(take_part_hash(hashing, digest, nullptr, &found));
    EXPECT_EQ(digest_hex(digest), wanted[at]);
    EXPECT_EQ(found.checksum, sums[at]) << "part " << at;
    EXPECT_EQ(found.length, static_cast<file_size>(sizes[at])) << "part " << at;
  }
  EXPECT_EQ(parts_in_flight(hashing), 0);
  stop_hashing(hashing);
  close_file(held);
}

// Each worker hashes two parts at once: parts of every length, long beside
// short, so that one of a pair ends while the other goes on, alone or
// beside the next; all ended at once, then a window at a time, down to one
// part (which a worker must then hash alone, or the program would wait for
// ever), taken at once or after waiting for it with a timeout.
TEST(PartHash, PartsHashedSideBySideKeepTheirOwnDigests) {
  const std::vector<std::size_t> sizes = {std::size_t{3} << 20, 0, 1, 64, 131072 + 1, std::size_t{1} << 20, 65,
                                          std::size_t{2} << 20, 131072 * 3, 7, std::size_t{5} << 20, 100};
  struct way {
    std::size_t window;
    bool poll;
  };
  for (way taken : {way{sizes.size(), false}, way{3, false}, way{1, false}, way{2, true}}) {
    std::size_t window = taken.window;
    part_hashing* hashing = start_with(2);
    ASSERT_NE(hashing, nullptr);
    std::string& file = memory_platform::files()["H"];
    platform_file* held = open_for_reading("H");
    std::vector<std::string> wanted;
    std::vector<file_size> offsets;
    for (std::size_t size : sizes) {
      offsets.push_back(static_cast<file_size>(file.size()));
      const std::string data = seeded_bytes(size, static_cast<unsigned>(size) + 3);
      wanted.push_back(sha256_hex(data));
      file += data;
    }
    std::size_t ended = 0;
    for (std::size_t at = 0; at < sizes.size(); ++at) {
      for (; ended < sizes.size() && ended < at + window; ++ended)
        end_part_hash(hashing, held, offsets[ended], static_cast<file_size>(sizes[ended]));
      if (taken.poll)
        while (!wait_oldest_part(hashing, 1)) {
        }
      unsigned char digest[sha256_size];
      part_sums found{0, 0};
      EXPECT_TRUE(take_part_hash(hashing, digest, nullptr, &found));
      EXPECT_EQ(digest_hex(digest), wanted[at]) << "part " << at << ", " << window << " at once";
      EXPECT_EQ(found.length, static_cast<file_size>(sizes[at]));
    }
    stop_hashing(hashing);
    close_file(held);
  }
}

// A run that fails stops the pool with parts it never took: one being
// written, others waiting or hashed. Their streams close with the pool, for
// on Windows a work file deleted while one is open keeps its name.
TEST(PartHash, StoppingWithPartsInFlightClosesTheirStreams) {
  for (int taken : {0, 1}) {
    part_hashing* hashing = start_with(2);
    ASSERT_NE(hashing, nullptr);
    memory_platform::files()["H"] = seeded_bytes(std::size_t{4} << 20, 9);
    platform_file* held = open_for_reading("H");
    for (file_size offset : {0, 1 << 20, 2 << 20}) end_part_hash(hashing, held, offset, 1 << 20);
    begin_part_hash(hashing, held, 3 << 20);
    grow_part_hash(hashing, 1000);
    unsigned char digest[sha256_size];
    for (int at = 0; at < taken; ++at) EXPECT_TRUE(take_part_hash(hashing, digest));
    stop_hashing(hashing);
    close_file(held);
    EXPECT_EQ(memory_platform::open_files(), 0) << taken << " taken";
  }
}

TEST(PartHash, NoHashingDoesNothing) {
  unsigned char digest[sha256_size];
  feed_part_hash(nullptr, "abc", 3);
  end_part_hash(nullptr, nullptr, 0, 3);
  EXPECT_FALSE(take_part_hash(nullptr, digest));
  EXPECT_EQ(hashing_width(nullptr), 1);
  EXPECT_EQ(parts_in_flight(nullptr), 0);
  stop_hashing(nullptr);
}

}  // namespace
