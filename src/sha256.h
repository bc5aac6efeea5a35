// The system's SHA-256 and a thread to run it on, as the hosts' hashing ring
// needs them: digests_openssl.cpp on POSIX systems, digests_cng.cpp on Windows.
#pragma once

#include <cstdint>
#include <thread>

struct sha256_state;  // opaque: the library's digest context

// A new digest, ready for data; null on failure.
sha256_state* open_sha256();
bool add_sha256(sha256_state* state, const void* data, std::int32_t count);
// The digest of everything added since it was opened or last finished, into
// `digest` (32 bytes); the state is then ready for the next data.
bool finish_sha256(sha256_state* state, unsigned char* digest);
void close_sha256(sha256_state* state);

// The processors this process may run on (its affinity, not the machine's
// count); at least 1.
int available_processors();

// Starts `body(argument)` on a thread of its own that takes no signals, so
// that every signal meets the main thread, whose handlers and masks guard
// the rejoin's work file. False when no thread could be started.
bool start_hash_thread(std::thread* thread, void (*body)(void*), void* argument);
