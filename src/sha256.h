// The parts' SHA-256 and a thread to run it on, as the hosts' hashing
// needs them. The digest is the system's own (digests_openssl.cpp on POSIX
// systems, digests_cng.cpp on Windows), except where the processor has the
// SHA extensions: there it is computed here (sha256_words.h), so that two
// streams can go through them at once.
#pragma once

#include <cstdint>
#include <thread>

struct sha256_state;  // opaque

// A new digest, ready for data; null on failure. KORVANDE_SHA256=system
// makes every digest the system's, as on a processor without the
// extensions.
sha256_state* open_sha256();
bool add_sha256(sha256_state* state, const void* data, std::int32_t count);
// Two streams at once, each its own bytes: interleaved where both digests
// are computed here, about half again the bytes per processor; one after
// the other elsewhere.
bool add_sha256_to_each(sha256_state* first, const void* first_data, std::int32_t first_count,
                        sha256_state* second, const void* second_data, std::int32_t second_count);
// Whether add_sha256_to_each takes two streams in less time than one after
// the other.
bool sha256_side_by_side();
// The digest of everything added since it was opened or last finished, into
// `digest` (32 bytes); the state is then ready for the next data.
bool finish_sha256(sha256_state* state, unsigned char* digest);
void close_sha256(sha256_state* state);

// The system's own SHA-256, the same four calls.
struct system_sha256;
system_sha256* open_system_sha256();
bool add_system_sha256(system_sha256* state, const void* data, std::int32_t count);
bool finish_system_sha256(system_sha256* state, unsigned char* digest);
void close_system_sha256(system_sha256* state);

// The processors this process may run on (its affinity, not the machine's
// count); at least 1.
int available_processors();

// Starts `body(argument)` on a thread of its own that takes no signals, so
// that every signal meets the main thread, whose handlers and masks guard
// the rejoin's work file. False when no thread could be started.
bool start_hash_thread(std::thread* thread, void (*body)(void*), void* argument);
