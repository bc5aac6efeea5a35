// The DOS program makes no recovery data: `-r` is not offered there.
#include "recovery.h"

recovery_request parse_recovery_request(const char*) { return {}; }

std::uint64_t recovery_memory_cap() { return 0; }

recovery_plan plan_recovery(file_size, std::int32_t, recovery_request) { return {}; }

bool remove_older_recovery_files(platform_directory*, std::string_view) { return true; }

recovery_pass* start_recovery(platform_directory*, std::string_view, platform_file*, const char*, file_size,
                              std::int32_t, recovery_request, bool, int* status) {
  *status = 1;
  return nullptr;
}

void note_part_md5(recovery_pass*, int, const unsigned char*) {}

unsigned char* recovery_space(recovery_pass*, std::int32_t*) { return nullptr; }

void feed_recovery_in_place(recovery_pass*, std::int32_t) {}

int finish_recovery(recovery_pass*) { return 1; }

void stop_recovery(recovery_pass*) {}


// Nor does it read any: recovery files beside a set are left alone.
#include "set_repair.h"

bool has_recovery_files(std::string_view) { return false; }

bool start_damaged_set(damaged_set*) { return false; }

void release_damaged_set(damaged_set*) {}

int repair_damaged_parts(std::string_view, damaged_set&, platform_file*, bool) { return 1; }
