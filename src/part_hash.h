// A SHA-256 of every part, beside the part checksum: a sum cannot see bytes
// that moved within a part, a cryptographic hash does. Hosts hash with the
// system's own SHA-256 (OpenSSL's libcrypto on Linux, CNG on Windows) on a
// second thread, fed in the order of the data through a small ring of
// transfer buffers, so that the thread reading the parts seldom waits. The
// DOS program hashes nothing: SHA-256 on a 386 would take hours for a set of
// floppies.
#pragma once

#include <cstdint>

inline constexpr int sha256_size = 32;

struct part_hashing;  // opaque: the ring, its thread and the digest state

// Starts hashing. Null where this build hashes nothing (hashes_parts, in
// platform.h), or where there was no memory or thread for it.
part_hashing* start_hashing();

// Waits for the thread to finish and releases everything; null does nothing.
void stop_hashing(part_hashing* hashing);

// Adds bytes to the part in hand. They are copied into the ring, so `data`
// may be reused at once; null `hashing` does nothing.
void feed_part_hash(part_hashing* hashing, const void* data, std::int32_t count);

// Ends the part in hand: its SHA-256 into `digest` (sha256_size bytes); the
// next bytes fed start the next part. False when the hash could not be
// computed.
bool end_part_hash(part_hashing* hashing, unsigned char* digest);

// Stops the hashing it holds however the run ends, so that no digest is in
// flight when the process exits.
struct hashing_scope {
  part_hashing* hashing;
  ~hashing_scope() { stop_hashing(hashing); }
};
