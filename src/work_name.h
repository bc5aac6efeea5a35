// The names a rejoin's work file may take beside the file it rebuilds. Every
// backend draws its candidates from here, so a work file is named the same
// way on every system.
#pragma once

#include <cstddef>
#include <string_view>

// .KVP to .KVZ: eleven tries before a rejoin gives up on a directory full of
// leftovers, and each form fits the 8.3 names of FAT.
inline constexpr int work_name_count = 11;

// Room for any work name of a target of `target_length` bytes: the whole
// path with a new extension, or its directory and the short form.
inline constexpr std::size_t work_name_size(std::size_t target_length) { return target_length + 16; }

// Candidate `number` (0 to work_name_count - 1) in the directory of `target`:
// its name with the extension .KVP, .KVQ, ... in place of its own; or, in
// the short form for a name the file system finds too long with a new
// extension, KORVANDE.KVP, .KVQ, ... False when `target` names no file (an
// empty name, . or ..) or the candidate would be `target` itself.
bool make_work_name(char* dest, std::string_view target, int number, bool short_form);

// The candidates of make_work_name in the order every backend tries them:
// the long form, then the short form once the file system has found a name
// too long.
struct work_name_walk {
  int number = 0;
  bool short_form = false;
};

// Writes the next candidate for `target` into `dest`; false when none is left.
bool next_work_name(work_name_walk* walk, char* dest, std::string_view target);

// The candidate just tried was too long for the file system: the short form
// follows, from its first. False when it was the short form already.
bool use_short_work_names(work_name_walk* walk);
