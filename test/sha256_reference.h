// The reference SHA-256 that tests hold the programs' to: libcrypto's
// one-shot digest, in lower-case hexadecimal as sha256sum prints it.
#pragma once

#include <openssl/evp.h>

#include <string>

// A 32-byte digest in lower-case hexadecimal.
inline std::string digest_hex(const unsigned char* digest) {
  std::string text;
  for (int i = 0; i < 32; ++i) {
    text.push_back("0123456789abcdef"[digest[i] >> 4]);
    text.push_back("0123456789abcdef"[digest[i] & 0xF]);
  }
  return text;
}

inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return digest_hex(digest);
}

// `size` bytes that differ with `seed`, the same on every run.
inline std::string seeded_bytes(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(seed = seed * 1103515245u + 12345u, seed >> 23);
  return data;
}
