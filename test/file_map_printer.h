// A directory's files, or the memory platform's, are maps of names to whole
// contents. Two that differ would print every byte of both, and a file of
// 300 KB buries the one name that made them differ; each file prints instead
// as one line: its size and a hash of its bytes, and the bytes themselves
// where they are few enough to read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace testing::internal {

template <>
class UniversalPrinter<std::map<std::string, std::string>> {
 public:
  static void Print(const std::map<std::string, std::string>& files, std::ostream* os) {
    *os << "{";
    for (const auto& [name, bytes] : files) {
      *os << "\n  " << PrintToString(name) << ": ";
      if (bytes.size() <= 80) {
        *os << PrintToString(bytes);
        continue;
      }
      std::uint32_t hash = 2166136261u;  // FNV-1a
      for (char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 16777619u;
      char text[9];
      for (int at = 7; at >= 0; --at, hash >>= 4) text[at] = "0123456789abcdef"[hash & 15];
      text[8] = '\0';
      *os << bytes.size() << " bytes, FNV-1a " << text;
    }
    *os << "\n}";
  }
};

}  // namespace testing::internal
