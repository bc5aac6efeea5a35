// Rebuilding lost slices from recovery data. Every recovery slice is a sum
// over all input slices, each times its constant raised to the recovery
// slice's exponent; with M slices lost, M recovery slices whose matrix of
// those powers is invertible give them back. The recovery slices are chosen
// greedily in exponent order, skipping any whose row depends on those taken,
// so a repair fails only where the recovery data present cannot rebuild the
// set at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "par2_reader.h"

// The recovery slices chosen and the inverse of their matrix.
struct repair_choice {
  std::uint32_t missing_count;
  std::uint32_t* missing;   // the places of the lost slices, ascending
  std::uint32_t* chosen;    // indices into set.recovery, one per lost slice
  std::uint16_t* inverse;   // missing_count rows of missing_count
};

enum class repair_result { done, too_few, unreadable, no_memory };

// Chooses recovery slices for the slices not `good` (one flag per place).
// too_few, with `more_needed` set, where the recovery slices present cannot
// rebuild them.
repair_result choose_recovery(const par2_set& set, const bool* good, repair_choice* choice,
                              std::uint32_t* more_needed);
void release_repair_choice(repair_choice* choice);

// Marks each slice of the set's file `file` good whose bytes in the file at
// `path` (padded with zeros past its end) have the MD5 recorded; none where
// it cannot be opened. The file is read once; a shorter or longer file
// keeps the slices that match.
bool check_file_slices(const par2_set& set, std::uint32_t file, const char* path, bool* good);

// Where the repair reads the slices it knows and hands over what it makes.
struct repair_io {
  const char* const* paths;  // for each file of the set, where its good slices are read
  // Called with each stretch of a lost slice, rebuilt: `offset` from the
  // slice's start, the bytes past the file's end included (zeros).
  bool (*rebuilt)(void* context, std::uint32_t place, std::uint64_t offset, const unsigned char* bytes,
                  std::size_t length);
  // Called with each stretch of a good slice as it is read, for the files
  // `wanted` marks (a part being rebuilt takes its good slices too).
  bool (*known)(void* context, std::uint32_t place, std::uint64_t offset, const unsigned char* bytes,
                std::size_t length);
  const bool* wanted;  // per file of the set
  void* context;
};

// Rebuilds every lost slice of `choice`, reading every good slice and the
// chosen recovery slices once, in as many passes over the slices' byte
// ranges as keep its memory within `memory` bytes.
repair_result run_repair(const par2_set& set, const bool* good, const repair_choice& choice, const repair_io& io,
                         std::uint64_t memory);

// The file of the set that holds slice `place`.
std::uint32_t file_of_slice(const par2_set& set, std::uint32_t place);
