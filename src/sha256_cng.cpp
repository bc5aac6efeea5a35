// SHA-256 from Windows' own CNG (bcrypt.dll), so that the program needs
// nothing beside it.
#include "sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <new>
#include <system_error>

struct sha256_state {
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
};

namespace {

bool begin(sha256_state* state) {
  state->hash = nullptr;
  return BCRYPT_SUCCESS(BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0));
}

}  // namespace

sha256_state* open_sha256() {
  auto* state = new (std::nothrow) sha256_state{nullptr, nullptr};
  if (!state) return nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    delete state;
    return nullptr;
  }
  if (!begin(state)) {
    close_sha256(state);
    return nullptr;
  }
  return state;
}

bool add_sha256(sha256_state* state, const void* data, std::int32_t count) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  return state->hash && BCRYPT_SUCCESS(BCryptHashData(state->hash, bytes, static_cast<ULONG>(count), 0));
}

// A hash object serves one digest; the next part gets a new one.
bool finish_sha256(sha256_state* state, unsigned char* digest) {
  bool done = state->hash && BCRYPT_SUCCESS(BCryptFinishHash(state->hash, digest, 32, 0));
  if (state->hash) BCryptDestroyHash(state->hash);
  return begin(state) && done;
}

void close_sha256(sha256_state* state) {
  if (!state) return;
  if (state->hash) BCryptDestroyHash(state->hash);
  if (state->algorithm) BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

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
