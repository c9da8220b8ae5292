// Ring::take against arbitrary positions, lengths and bytes: it must stay
// inside the data area, consume exactly the records it returns, and leave a
// damaged ring untouched. Inputs come from a seed corpus and a seeded random
// generator; the binary is built with the address and UB sanitizers.
//
// Input format: u16 ring_bytes - 64 (mod 1024), u64 read_pos, u64 pending
// (write_pos - read_pos, wrapping), u8 max (255 = unlimited), then the data
// area's bytes, repeated to fill it.
#include "ring/ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string_view>

#include "corpus.h"

namespace zv::ring {
namespace {

constexpr std::size_t kPrefix = 19;

std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Runs one input; returns a failure description or an empty string. The
// reader's ring size comes from the host and a header it only compares, so a
// damaged region may claim any size: `ring_bytes` overrides the input's.
std::string check_one(const std::vector<unsigned char>& input,
                      std::optional<std::uint64_t> ring_bytes_override = std::nullopt) {
  std::vector<unsigned char> in = input;
  in.resize(std::max(in.size(), kPrefix));
  const std::uint64_t ring_bytes = ring_bytes_override.value_or(64 + le(in.data(), 2) % 1024);
  const std::uint64_t read_pos = le(in.data() + 2, 8);
  const std::uint64_t write_pos = read_pos + le(in.data() + 10, 8);
  const std::uint64_t max = in[18] == 255 ? UINT64_MAX : in[18];

  // Exactly the control block and the data area: any access beyond is caught.
  const std::size_t size = kControlBytes + ring_bytes;
  auto block = std::make_unique<unsigned char[]>(size);
  std::memset(block.get(), 0, kControlBytes);
  const std::size_t data_in = input.size() > kPrefix ? input.size() - kPrefix : 0;
  for (std::uint64_t i = 0; i < ring_bytes; ++i) {
    block[kControlBytes + i] = data_in ? input[kPrefix + i % data_in] : 0;
  }
  std::memcpy(block.get() + kWritePos, &write_pos, 8);
  std::memcpy(block.get() + kReadPos, &read_pos, 8);
  const Ring ring{block.get(), ring_bytes};
  const std::vector<unsigned char> data_before(block.get() + kControlBytes, block.get() + size);

  std::vector<std::string> out;
  const base::Status taken = ring.take(max, out);
  std::uint64_t new_read;
  std::memcpy(&new_read, block.get() + kReadPos, 8);

  if (!std::equal(data_before.begin(), data_before.end(), block.get() + kControlBytes)) {
    return "take wrote into the data area";
  }
  if (!taken) {
    static const std::set<std::string_view> known = {kCorruptPositions, kTruncatedLength,
                                                     kRecordPastWritten};
    const std::string error = taken.error().message();
    if (!known.count(error)) return "unknown error " + error;
    if (!out.empty()) return "records returned with an error";
    if (new_read != read_pos) return "read_pos moved on an error";
    return {};
  }
  if (write_pos < read_pos || write_pos - read_pos > ring_bytes) return "corrupt positions accepted";
  if (out.size() > max) return "more records than max";
  // The returned records, framed again, are exactly the bytes consumed.
  std::uint64_t pos = read_pos;
  for (const std::string& record : out) {
    std::string framed(4, '\0');
    const auto len = static_cast<std::uint32_t>(record.size());
    std::memcpy(framed.data(), &len, 4);
    framed += record;
    for (char c : framed) {
      if (static_cast<unsigned char>(c) != data_before[pos % ring_bytes]) return "record bytes differ";
      ++pos;
    }
  }
  if (new_read != pos) return "read_pos is not the end of the last record";
  if (pos > write_pos) return "consumed past write_pos";
  if (out.size() < max && pos != write_pos) return "stopped early without an error";
  return {};
}

TEST(RingTakeFuzz, SeedCorpus) {
  const std::vector<fuzz::Seed> corpus = fuzz::read_corpus(ZV_RING_CORPUS);
  EXPECT_FALSE(corpus.empty());
  for (const fuzz::Seed& seed : corpus) {
    EXPECT_EQ(check_one({seed.bytes.begin(), seed.bytes.end()}), "") << seed.name;
  }
}

// Mostly well-framed rings (records laid down by push), then damaged: a byte
// flipped, a position moved, or a length rewritten.
std::vector<unsigned char> generate(std::mt19937_64& random) {
  const std::uint64_t ring_bytes = 64 + random() % 200;
  std::vector<unsigned char> block(kControlBytes + ring_bytes);
  const Ring ring{block.data(), ring_bytes};
  const std::uint64_t start = random() % 4 == 0 ? random() : random() % (4 * ring_bytes);
  std::memcpy(block.data() + kWritePos, &start, 8);
  std::memcpy(block.data() + kReadPos, &start, 8);
  const std::atomic<bool> stop{true};
  for (int n = random() % 6; n > 0; --n) {
    std::string payload(random() % (ring_bytes / 2), 'p');
    for (char& c : payload) c = static_cast<char>(random());
    if (!push(ring, payload, stop, -1)) break;
  }
  std::uint64_t read_pos, write_pos;
  std::memcpy(&read_pos, block.data() + kReadPos, 8);
  std::memcpy(&write_pos, block.data() + kWritePos, 8);
  switch (random() % 5) {
    case 0: break;
    case 1: block[kControlBytes + random() % ring_bytes] = static_cast<unsigned char>(random()); break;
    case 2: write_pos += static_cast<std::int64_t>(random() % 16) - 8; break;
    case 3: read_pos += static_cast<std::int64_t>(random() % 16) - 8; break;
    case 4: write_pos = random(); break;
  }
  std::vector<unsigned char> input(kPrefix);
  const std::uint64_t size_field = ring_bytes - 64, pending = write_pos - read_pos;
  std::memcpy(input.data(), &size_field, 2);
  std::memcpy(input.data() + 2, &read_pos, 8);
  std::memcpy(input.data() + 10, &pending, 8);
  input[18] = random() % 3 == 0 ? static_cast<unsigned char>(random() % 4) : 255;
  input.insert(input.end(), block.begin() + kControlBytes, block.end());
  return input;
}

TEST(RingTakeFuzz, SeededRandomRings) {
  std::mt19937_64 random(20261217);
  for (int i = 0; i < 100000; ++i) {
    std::vector<unsigned char> input =
        i % 8 == 0 ? std::vector<unsigned char>(random() % 300) : generate(random);
    if (i % 8 == 0) {
      for (unsigned char& b : input) b = static_cast<unsigned char>(random());
    }
    const std::string failure = check_one(input);
    ASSERT_EQ(failure, "") << "input " << fuzz::hex(input);
  }
}

// Sizes below what a writer makes, down to an empty data area.
TEST(RingTakeFuzz, TinyRingsOfADamagedHeader) {
  std::mt19937_64 random(17);
  for (int i = 0; i < 20000; ++i) {
    std::vector<unsigned char> input(kPrefix + random() % 12);
    for (unsigned char& b : input) b = static_cast<unsigned char>(random());
    const std::uint64_t ring_bytes = random() % 9;
    // Mostly positions that the size allows, so that takes get to the records.
    const std::uint64_t pending = random() % (ring_bytes + 2);
    std::memcpy(input.data() + 10, &pending, 8);
    const std::string failure = check_one(input, ring_bytes);
    ASSERT_EQ(failure, "") << "ring_bytes " << ring_bytes << ", input " << fuzz::hex(input);
  }
}

}  // namespace
}  // namespace zv::ring
