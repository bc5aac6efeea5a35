// The reference SHA-256 that tests hold the programs' to: libcrypto's
// one-shot digest, in lower-case hexadecimal as sha256sum prints it.
#pragma once

#include <openssl/evp.h>

#include <string>

inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back("0123456789abcdef"[digest[i] >> 4]);
    text.push_back("0123456789abcdef"[digest[i] & 0xF]);
  }
  return text;
}
