// The control connection's reader against generated and mutated streams: it
// must never step outside its input, must stop at the first line that is not
// UTF-8, and must do to the slots exactly what the commands it read ask.
// Generated streams carry a model of their effect; mutated seeds only the
// invariants that hold for any stream. Built with the address and UB
// sanitizers.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "corpus.h"
#include "slots.h"

namespace zv::executor {
namespace {

constexpr std::uint64_t kSlots = 3;
// Registered generations; the last one is the largest number a command can name.
constexpr std::array<std::uint64_t, kSlots> kGens = {1, 7, UINT64_MAX};

struct Model {
  std::array<bool, kSlots> active = {true, false, false};
  std::array<std::uint64_t, kSlots> backoff = {0, 0, 0};
  std::array<bool, kSlots> killed = {false, false, false};
  std::array<bool, kSlots> stopped = {false, false, false};
};

struct Table {
  SlotTable slots{kSlots};
  std::array<SessionRegistration, kSlots> sessions;
  Table() {
    for (std::uint64_t i = 0; i < kSlots; ++i) {
      sessions[i] = {std::make_shared<IsolateHandle>(), std::make_shared<StopSignal>(),
                     std::make_shared<std::atomic<bool>>(false), kGens[i]};
      *slots[i].registration.lock() = sessions[i];
    }
  }
  Model state() {
    Model m;
    for (std::uint64_t i = 0; i < kSlots; ++i) {
      m.active[i] = *slots[i].active.lock();
      m.backoff[i] = slots[i].backoff_ms.load();
      m.killed[i] = sessions[i].killed->load();
      m.stopped[i] = sessions[i].stop_signal->take();
    }
    return m;
  }
};

// Feeds `bytes` to the reader the way the control connection would.
Model run(const std::string& bytes) {
  int fd = memfd_create("control", 0);
  EXPECT_GE(fd, 0);
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  Table table;
  read_commands(table.slots, fd);
  ::close(fd);
  return table.state();
}

std::string describe(const Model& m) {
  std::string s;
  for (std::uint64_t i = 0; i < kSlots; ++i) {
    s += "slot " + std::to_string(i) + ": active " + std::to_string(m.active[i]) + " backoff " +
         std::to_string(m.backoff[i]) + " killed " + std::to_string(m.killed[i]) + " stopped " +
         std::to_string(m.stopped[i]) + "\n";
  }
  return s;
}

// What any stream may leave behind.
std::string invariants(const Model& m) {
  if (!m.active[0]) return "slot 0 was deactivated";
  for (std::uint64_t i = 0; i < kSlots; ++i) {
    if (m.backoff[i] > kMaxBackoffMs) return "backoff above the cap";
    if (m.killed[i] && !m.stopped[i]) return "killed without its stop signal";
  }
  return {};
}

// Characters with the White_Space property, and look-alikes that have not.
const std::vector<std::string> kSpaces = {
    " ", "\t", "\v", "\f", "\r", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x85",
    "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
const std::vector<std::string> kNotSpaces = {"\xe2\x80\x8b", "\xe1\xa0\x8e", "\xef\xbb\xbf", std::string(1, '\0'),
                                             "x", "\xc2\xa1"};
const std::vector<std::string> kBadNumbers = {
    "", "+", "++1", "-1", "0x1", "1e3", "5ms", "1.0", "18446744073709551616", "99999999999999999999999",
    "\xef\xbc\x91", "\xd9\xa1", "1\xe2\x80\x8b"};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  // A stream of commands and the slots it must leave.
  std::pair<std::string, Model> stream() {
    Model model;
    std::string out;
    bool reading = true;
    const int lines = static_cast<int>(pick(40));
    for (int i = 0; i < lines; ++i) {
      if (pick(60) == 0) {
        // Not UTF-8: the reader stops here, whatever follows.
        out += pick_of({"kill 0 1 \xff", "\xc0\x80", "grow\xed\xa0\x80", "\xf4\x90\x80\x80"});
        reading = false;
      } else {
        out += line(reading ? &model : nullptr);
      }
      out += pick(4) == 0 ? "\r\n" : "\n";
    }
    // The last line may lack its line end.
    if (pick(3) == 0) out += line(reading ? &model : nullptr);
    return {out, model};
  }

 private:
  std::uint64_t pick(std::uint64_t n) { return random_() % n; }
  std::string pick_of(const std::vector<std::string>& list) { return list[pick(list.size())]; }

  std::string space() {
    std::string s;
    for (std::uint64_t n = 1 + pick(3); n > 0; --n) s += pick_of(kSpaces);
    // Now and then a run longer than the reader's buffer.
    if (pick(200) == 0) s += std::string(9000 + pick(9000), ' ');
    return s;
  }

  std::string number(std::uint64_t value) {
    std::string s = pick(4) == 0 ? "+" : "";
    s += std::string(pick(3) == 0 ? pick(30) : 0, '0');
    return s + std::to_string(value);
  }

  std::uint64_t slot() { return pick(8) == 0 ? kSlots + pick(3) : pick(kSlots); }
  std::uint64_t gen(std::uint64_t slot) {
    if (slot < kSlots && pick(3) != 0) return kGens[slot];
    return pick(4) == 0 ? UINT64_MAX - 1 : pick(10);
  }

  std::string join(std::vector<std::string> words) {
    std::string s = pick(3) == 0 ? space() : "";
    for (std::size_t i = 0; i < words.size(); ++i) s += (i ? space() : "") + words[i];
    return s + (pick(3) == 0 ? space() : "");
  }

  // One line; applies its effect to `model` unless the reader has stopped.
  std::string line(Model* model) {
    switch (pick(8)) {
      case 0:
        if (model) grow(*model);
        return join({"grow"});
      case 1: {
        const std::uint64_t s = slot(), ms = pick(2) ? pick(1000) : pick(3) ? 60000 + pick(50000) : UINT64_MAX;
        if (model && s < kSlots) model->backoff[s] = std::min(ms, kMaxBackoffMs);
        return join({"backoff", number(s), number(ms)});
      }
      case 2: case 3: {
        const std::uint64_t s = slot(), g = gen(s);
        if (model && s < kSlots && g == kGens[s]) {
          model->killed[s] = true;
          model->stopped[s] = true;
        }
        return join({"kill", number(s), number(g)});
      }
      case 4: {
        const std::uint64_t s = slot(), g = gen(s);
        if (model && s != 0 && s < kSlots && g == kGens[s]) {
          model->active[s] = false;
          model->stopped[s] = true;
        }
        return join({"retire", number(s), number(g)});
      }
      default:
        return ignored();
    }
  }

  // A line that does nothing: a known command with one part wrong.
  std::string ignored() {
    std::vector<std::string> words;
    switch (pick(4)) {
      case 0: words = {"grow", pick_of({"1", "grow", "0"})}; break;
      case 1: words = {pick_of({"kill", "retire", "backoff"}), number(0), number(1), number(1)}; break;
      case 2: words = {pick_of({"kill", "retire", "backoff"}), number(pick(kSlots))}; break;
      default:
        words = {pick_of({"kill", "retire", "backoff"}), number(pick(kSlots)), number(kGens[0])};
        words[1 + pick(2)] = pick_of(kBadNumbers);
    }
    switch (pick(4)) {
      case 0: words[0] = pick_of({"KILL", "Grow", "Retire", "stop", "kil", "growl", "backoff:"}); break;
      case 1: {
        // A look-alike of white space glued into a word keeps the word whole
        // (at an end when the word holds a multi-byte character, so that it
        // stays UTF-8).
        std::string& word = words[pick(words.size())];
        const bool ascii = std::all_of(word.begin(), word.end(), [](char c) { return c >= 0; });
        word.insert(ascii ? pick(word.size() + 1) : word.size(), pick_of(kNotSpaces));
        break;
      }
      default: break;
    }
    return words.empty() ? std::string() : join(words);
  }

  void grow(Model& m) {
    for (bool& active : m.active) {
      if (!active) {
        active = true;
        return;
      }
    }
  }

  std::mt19937_64 random_;
};

TEST(ControlFuzz, GeneratedStreamsDoWhatTheirCommandsSay) {
  Generator generator(20261218);
  for (int i = 0; i < 4000; ++i) {
    auto [bytes, want] = generator.stream();
    const Model got = run(bytes);
    ASSERT_EQ(describe(got), describe(want)) << "input " << fuzz::hex(bytes);
  }
}

std::string mutate(std::string s, std::mt19937_64& random) {
  for (int n = 1 + static_cast<int>(random() % 6); n > 0; --n) {
    const std::size_t at = s.empty() ? 0 : random() % (s.size() + 1);
    switch (random() % 5) {
      case 0: if (at < s.size()) s[at] = static_cast<char>(random()); break;
      case 1: s.insert(at, 1, static_cast<char>(random())); break;
      case 2: if (at < s.size()) s.erase(at, 1 + random() % 8); break;
      case 3: s.insert(at, kSpaces[random() % kSpaces.size()]); break;
      default: s.insert(at, s.substr(random() % (s.size() + 1), random() % 24)); break;
    }
  }
  return s;
}

TEST(ControlFuzz, SeedCorpusAndItsMutationsKeepTheInvariants) {
  const std::vector<fuzz::Seed> corpus = fuzz::read_corpus(ZV_CONTROL_CORPUS);
  ASSERT_FALSE(corpus.empty());
  std::mt19937_64 random(7);
  for (const fuzz::Seed& seed : corpus) {
    EXPECT_EQ(invariants(run(seed.bytes)), "") << seed.name;
    for (int i = 0; i < 2000; ++i) {
      const std::string input = mutate(seed.bytes, random);
      ASSERT_EQ(invariants(run(input)), "") << seed.name << ", input " << fuzz::hex(input);
    }
  }
}

// Arbitrary bytes, mostly ASCII with a share of multi-byte lead bytes.
TEST(ControlFuzz, RandomBytesKeepTheInvariants) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    std::string input(random() % 200, '\0');
    for (char& c : input) {
      const std::uint64_t r = random() % 16;
      c = static_cast<char>(r < 10 ? "kilgrowetbac 0123456789+\n\r\t"[random() % 27] : random());
    }
    ASSERT_EQ(invariants(run(input)), "") << "input " << fuzz::hex(input);
  }
}

}  // namespace
}  // namespace zv::executor
