// The DOS program's hashing: none at all, so that a set is checked there by
// its manifest alone.
#include "part_hash.h"

part_hashing* start_hashing(bool, bool) { return nullptr; }
void stop_hashing(part_hashing*) {}
int hashing_width(part_hashing*) { return 1; }
int parts_in_flight(part_hashing*) { return 0; }
void feed_part_hash(part_hashing*, const void*, std::int32_t) {}
bool sums_in_workers(part_hashing*) { return false; }
bool md5s_in_workers(part_hashing*) { return false; }
void begin_part_hash(part_hashing*, platform_file*, file_size) {}
void grow_part_hash(part_hashing*, file_size) {}
void end_part_hash(part_hashing*, platform_file*, file_size, file_size, int) {}
bool wait_oldest_part(part_hashing*, std::uint32_t) { return true; }
file_size bytes_read_by_workers(part_hashing*) { return 0; }
bool take_part_hash(part_hashing*, unsigned char*, bool* unreadable, part_sums*, unsigned char*) {
  if (unreadable) *unreadable = false;
  return false;
}
