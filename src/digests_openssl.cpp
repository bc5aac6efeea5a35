// The system's digests from OpenSSL's libcrypto: the parts' SHA-256, for
// which it picks the processor's SHA extensions or AVX2 code at run time
// (OPENSSL_ia32cap can turn them off); and the threads the hashing runs
// on.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sched.h>
#include <signal.h>

#include <new>
#include <system_error>

#include "sha256.h"

struct system_sha256 {
  EVP_MD_CTX* context;
};

namespace {

// Neither the configuration file (OPENSSL_CONF may name any) nor the error
// strings nor the other algorithms are needed for a digest, and each costs
// memory; nor is a clean-up at exit, when the data is already safe.
template <typename State>
State* open_digest(const EVP_MD* kind) {
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                              OPENSSL_INIT_NO_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                              OPENSSL_INIT_NO_ATEXIT,
                          nullptr) != 1)
    return nullptr;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return nullptr;
  auto* state = EVP_DigestInit_ex(context, kind, nullptr) == 1 ? new (std::nothrow) State{context} : nullptr;
  if (!state) EVP_MD_CTX_free(context);
  return state;
}

// The digest into `digest` (`size` bytes), the context ready for the next.
bool finish_digest(EVP_MD_CTX* context, const EVP_MD* kind, unsigned char* digest, unsigned size) {
  unsigned int length = 0;
  bool done = EVP_DigestFinal_ex(context, digest, &length) == 1 && length == size;
  return EVP_DigestInit_ex(context, kind, nullptr) == 1 && done;
}

template <typename State>
void close_digest(State* state) {
  if (!state) return;
  EVP_MD_CTX_free(state->context);
  delete state;
}

}  // namespace

system_sha256* open_system_sha256() { return open_digest<system_sha256>(EVP_sha256()); }

bool add_system_sha256(system_sha256* state, const void* data, std::int32_t count) {
  return EVP_DigestUpdate(state->context, data, static_cast<std::size_t>(count)) == 1;
}

bool finish_system_sha256(system_sha256* state, unsigned char* digest) {
  return finish_digest(state->context, EVP_sha256(), digest, 32);
}

void close_system_sha256(system_sha256* state) { close_digest(state); }

// The new thread inherits the mask in force while it is created: all
// signals blocked. The main thread's mask is restored at once.
bool start_hash_thread(std::thread* thread, void (*body)(void*), void* argument) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    *thread = std::thread(body, argument);
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

int available_processors() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  int count = CPU_COUNT(&allowed);
  return count > 0 ? count : 1;
}
