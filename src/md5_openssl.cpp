// MD5 from OpenSSL's libcrypto, set up as sha256_openssl.cpp sets up its
// digest: no configuration file, no error strings.
#include "md5.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

struct md5_state {
  EVP_MD_CTX* context;
};

md5_state* open_md5() {
  // Sets up libcrypto without reading a configuration file, loading error strings, registering
  // every cipher and digest, or installing an exit handler. A failure here returns null.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                              OPENSSL_INIT_NO_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                              OPENSSL_INIT_NO_ATEXIT,
                          nullptr) != 1)
    return nullptr;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return nullptr;
  if (EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  auto* state = new (std::nothrow) md5_state{context};
  // If this allocation fails the context is freed, so the null return holds nothing.
  if (!state) EVP_MD_CTX_free(context);
  return state;
}

bool add_md5(md5_state* state, const void* data, std::size_t count) {
  return EVP_DigestUpdate(state->context, data, count) == 1;
}

bool finish_md5(md5_state* state, unsigned char* digest) {
  unsigned int length = 0;
  bool done = EVP_DigestFinal_ex(state->context, digest, &length) == 1 && length == md5_size;
  // The context is set up for MD5 again after every final, so one state can hash message after
  // message. A digest of the wrong length counts as failure.
  return EVP_DigestInit_ex(state->context, EVP_md5(), nullptr) == 1 && done;
}

void close_md5(md5_state* state) {
  if (!state) return;
  EVP_MD_CTX_free(state->context);
  delete state;
}

bool md5_of(const void* data, std::size_t count, unsigned char* digest) {
  md5_state* state = open_md5();
  bool done = state && add_md5(state, data, count) && finish_md5(state, digest);
  close_md5(state);
  return done;
}
