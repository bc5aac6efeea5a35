// The system's digests from Windows' own CNG (bcrypt.dll), so that the
// program needs nothing beside it: the parts' SHA-256; and the threads the
// hashing runs on.
#include <windows.h>
#include <bcrypt.h>

#include <new>
#include <system_error>

#include "sha256.h"

namespace {

struct cng_digest {
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
};

bool begin(cng_digest* state) {
  state->hash = nullptr;
  return BCRYPT_SUCCESS(BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0));
}

template <typename State>
void close_digest(State* state) {
  if (!state) return;
  if (state->hash) BCryptDestroyHash(state->hash);
  if (state->algorithm) BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

template <typename State>
State* open_digest(LPCWSTR algorithm) {
  auto* state = new (std::nothrow) State{};
  if (!state) return nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state->algorithm, algorithm, nullptr, 0))) {
    delete state;
    return nullptr;
  }
  if (!begin(state)) {
    close_digest(state);
    return nullptr;
  }
  return state;
}

bool add_digest(cng_digest* state, const void* data, std::size_t count) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (count > 0) {
    ULONG piece = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
    if (!state->hash || !BCRYPT_SUCCESS(BCryptHashData(state->hash, bytes, piece, 0))) return false;
    bytes += piece;
    count -= piece;
  }
  return state->hash != nullptr;
}

// A hash object serves one digest; the next gets a new one.
bool finish_digest(cng_digest* state, unsigned char* digest, ULONG size) {
  bool done = state->hash && BCRYPT_SUCCESS(BCryptFinishHash(state->hash, digest, size, 0));
  if (state->hash) BCryptDestroyHash(state->hash);
  return begin(state) && done;
}

}  // namespace

struct system_sha256 : cng_digest {};

system_sha256* open_system_sha256() { return open_digest<system_sha256>(BCRYPT_SHA256_ALGORITHM); }

bool add_system_sha256(system_sha256* state, const void* data, std::int32_t count) {
  return add_digest(state, data, static_cast<std::size_t>(count));
}

bool finish_system_sha256(system_sha256* state, unsigned char* digest) { return finish_digest(state, digest, 32); }

void close_system_sha256(system_sha256* state) { close_digest(state); }

// Console control events arrive on a thread of the system's own, so there
// is no mask to set here.
bool start_hash_thread(std::thread* thread, void (*body)(void*), void* argument) {
  try {
    *thread = std::thread(body, argument);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int available_processors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
}
