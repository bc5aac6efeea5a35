// MD5 from Windows' own CNG (bcrypt.dll), as sha256_cng.cpp takes SHA-256.
#include "md5.h"

#include <windows.h>
#include <bcrypt.h>

#include <new>

// algorithm is opened once per state, and hash is the message in progress. A null hash makes
// add_md5 and finish_md5 fail.
struct md5_state {
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
};

namespace {

// hash is cleared first, so a failed creation leaves null rather than a handle that was already
// destroyed.
bool begin(md5_state* state) {
  state->hash = nullptr;
  return BCRYPT_SUCCESS(BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0));
}

}  // namespace

md5_state* open_md5() {
  auto* state = new (std::nothrow) md5_state{nullptr, nullptr};
  if (!state) return nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
    delete state;
    return nullptr;
  }
  if (!begin(state)) {
    close_md5(state);
    return nullptr;
  }
  return state;
}

bool add_md5(md5_state* state, const void* data, std::size_t count) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (count > 0) {
    // BCryptHashData takes a ULONG count, so input goes in pieces of at most 2^30 bytes; 3 GiB
    // takes three calls.
    ULONG piece = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
    if (!state->hash || !BCRYPT_SUCCESS(BCryptHashData(state->hash, bytes, piece, 0))) return false;
    bytes += piece;
    count -= piece;
  }
  // With count zero the loop is skipped, and the result still depends on a hash object existing.
  return state->hash != nullptr;
}

bool finish_md5(md5_state* state, unsigned char* digest) {
  bool done = state->hash && BCRYPT_SUCCESS(BCryptFinishHash(state->hash, digest, md5_size, 0));
  if (state->hash) BCryptDestroyHash(state->hash);
  // Finishing uses up the hash object, so a new one is made for the next message. The call
  // succeeds only if both steps do.
  return begin(state) && done;
}

void close_md5(md5_state* state) {
  if (!state) return;
  if (state->hash) BCryptDestroyHash(state->hash);
  if (state->algorithm) BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

bool md5_of(const void* data, std::size_t count, unsigned char* digest) {
  md5_state* state = open_md5();
  bool done = state && add_md5(state, data, count) && finish_md5(state, digest);
  close_md5(state);
  return done;
}
