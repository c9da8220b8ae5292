// What the sanitizer fuzz tests share: their seed corpus, one input a file,
// and a printable form of a failing input.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zv::fuzz {

struct Seed {
  std::string name;
  std::string bytes;
};

inline std::vector<Seed> read_corpus(const char* dir) {
  std::vector<Seed> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    seeds.push_back({entry.path().filename().string(),
                     std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())});
  }
  return seeds;
}

// Lower-case hex of a failing input; `xxd -r -p` turns it into a corpus file.
template <class Bytes>
std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (auto byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace zv::fuzz
