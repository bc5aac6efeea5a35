// Split and rejoin when the kernel copies the bytes: the same sets and
// transcripts as through the buffer, checksums only of bytes the program
// read, and a copy that fails or goes wrong never passing for success.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "join.h"
#include "file_map_printer.h"
#include "platform_memory.h"
#include "split.h"

namespace {

std::string& file(const std::string& name) { return memory_platform::files()[name]; }

std::string data(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
  return bytes;
}

std::string tail_of(const std::string& text, std::size_t size) {
  return text.substr(text.size() - std::min(text.size(), size));
}

// Splits 100000 bytes of IN.BIN into P.001 to P.003 of at most 40000 bytes.
int split_input(bool kernel) {
  memory_platform::reset();
  file("IN.BIN") = data(100000);
  memory_platform::faults().kernel_copy = kernel;
  int status = split_file("IN.BIN", "P", 40000);
  memory_platform::files().erase("IN.BIN");
  return status;
}

// A failed operation leaves its buffers to the end of the process, which
// reset() stands for here.
class KernelCopy : public testing::Test {
 protected:
  void TearDown() override { memory_platform::reset(); }
};

TEST_F(KernelCopy, SameSetAndTranscriptAsTheBuffer) {
  std::map<std::string, std::string> sets[2];
  std::string transcripts[2];
  for (bool kernel : {false, true}) {
    ASSERT_EQ(split_input(kernel), status_ok);
    ASSERT_EQ(join_parts("P", 1), status_ok);
    sets[kernel] = memory_platform::files();
    transcripts[kernel] = memory_platform::console();
  }
  EXPECT_EQ(sets[1], sets[0]);
  EXPECT_EQ(transcripts[1], transcripts[0]);
  EXPECT_EQ(sets[1]["IN.BIN"], data(100000));
  // The split read each part back as it landed in its work file (P.KVR,
  // after the list's and the manifest's), and of the input only the byte past
  // its size; the rejoin read back what landed in its work file, and of each
  // part only the byte past its record, which must not be there.
  using Reads = std::vector<std::int32_t>;
  EXPECT_EQ(memory_platform::read_requests("IN.BIN"), Reads{1});
  EXPECT_EQ(memory_platform::read_requests("IN.KVP"), (Reads{36864, 3136, 36864, 3136, 20000}));
  EXPECT_EQ(memory_platform::read_requests("P.KVR"), (Reads{36864, 3136}));
  EXPECT_EQ(memory_platform::read_requests("P.001"), Reads{1});
}

TEST_F(KernelCopy, FailureMidwayIsAWriteError) {
  memory_platform::reset();
  file("IN.BIN") = data(100000);
  memory_platform::faults().kernel_copy = true;
  memory_platform::faults().copy_room = 50000;
  EXPECT_EQ(split_file("IN.BIN", "P", 40000), status_short_write);
  EXPECT_EQ(tail_of(memory_platform::console(), 50), "Creating file: P.002\nError writing to file: P.002\n");

  ASSERT_EQ(split_input(true), status_ok);
  const auto set = memory_platform::files();
  memory_platform::faults().copy_room = 100000 + 90000;  // the split copied 100000
  EXPECT_EQ(join_parts("P", 1), status_short_write);
  EXPECT_EQ(tail_of(memory_platform::console(), 31), "\nError writing to file: IN.BIN\n");
  EXPECT_NE(memory_platform::console().find("Reading file: P.003"), std::string::npos);
  EXPECT_EQ(memory_platform::files(), set) << "the work file is gone, nothing else changed";
}

// The parts hold other bytes than the input had when the split began: the
// kernel changed them on the way, or the input was written to between the
// copy and any later read of it. The split records what landed in each
// part, so the set it calls finished always checks; a rejoin that finds
// other bytes in its work file than in the parts fails.
TEST_F(KernelCopy, WhatLandedIsWhatIsRecorded) {
  for (bool input_changes : {false, true}) {
    memory_platform::reset();
    file("IN.BIN") = data(100000);
    memory_platform::faults().kernel_copy = true;
    memory_platform::faults().copy_flips_a_bit = !input_changes;
    memory_platform::faults().source_changes = input_changes;
    ASSERT_EQ(split_file("IN.BIN", "P", 40000), status_ok) << input_changes;
    memory_platform::faults() = memory_platform::fault_plan{};
    memory_platform::files().erase("IN.BIN");
    EXPECT_EQ(join_parts("P", 0), status_ok) << input_changes;
    EXPECT_EQ(join_parts("P", 1), status_ok) << input_changes;
    EXPECT_EQ(file("IN.BIN"), file("P.001") + file("P.002") + file("P.003")) << input_changes;
  }

  ASSERT_EQ(split_input(true), status_ok);
  const auto set = memory_platform::files();
  memory_platform::faults().copy_flips_a_bit = true;
  EXPECT_EQ(join_parts("P", 1), status_checksum_mismatch) << "the rejoin sums what landed";
  EXPECT_EQ(memory_platform::files(), set);
}

}  // namespace
