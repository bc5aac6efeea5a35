// The DOS program's hashing: none at all, so that a set is checked there by
// its manifest alone.
#include "part_hash.h"

part_hashing* start_hashing() { return nullptr; }
void stop_hashing(part_hashing*) {}
void feed_part_hash(part_hashing*, const void*, std::int32_t) {}
bool end_part_hash(part_hashing*, unsigned char*) { return false; }
