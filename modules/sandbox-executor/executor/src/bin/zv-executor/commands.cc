/*
 * Turns the host's control lines into changes of the slot table. A reader cuts the descriptor's
 * bytes into lines, each line is split into words, and the verb picks the action on a slot. Lines
 * with an unknown verb, a bad number or a slot out of range are ignored without a reply.
 */
#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "text.h"
#include "zv/base/lines.h"
#include "zv/base/utf8.h"

namespace zv::executor {
namespace {

constexpr std::size_t kReadBuffer = 8192;

std::optional<std::uint64_t> number(std::string_view word) {
  base::Result<std::uint64_t> n = parse_number(word);
  if (!n) return std::nullopt;
  return n.value();
}

// Activates the lowest inactive slot and wakes its waiters; when every slot is active, nothing
// changes.
void grow(SlotTable& slots) {
  for (std::uint64_t i = 0; i < slots.size(); ++i) {
    auto active = slots[i].active.lock();
    if (!*active) {
      *active = true;
      slots[i].active_changed.notify_all();
      return;
    }
  }
}

void backoff(SlotTable& slots, std::string_view slot_word, std::string_view ms_word) {
  auto slot = number(slot_word);
  auto ms = number(ms_word);
  if (!slot || !ms || *slot >= slots.size()) return;
  slots[*slot].backoff_ms.exchange(std::min(*ms, kMaxBackoffMs));
}

void stop_session(SlotTable& slots, std::string_view verb, std::string_view slot_word,
                  std::string_view gen_word) {
  auto slot = number(slot_word);
  auto gen = number(gen_word);
  if (!slot || !gen || *slot >= slots.size()) return;
  WorkerSlot& target = slots[*slot];
  std::optional<SessionRegistration> session;
  {
    // Copied under the lock so that the signals below run without holding it.
    auto registration = target.registration.lock();
    session = *registration;
  }
  // Act only on the session registered at that moment, outside the lock.
  if (!session || session->gen != *gen) return;
  // The generation matched, so a late command for an earlier session cannot hit its successor in
  // the same slot.
  if (verb == "kill") {
    // Set before the notification and the termination, so whoever these wake can already see the
    // flag.
    session->killed->exchange(true);
    session->stop_signal->notify();
    // Slot 0 cannot be retired: "retire 0 4" falls through both branches and does nothing.
    session->isolate_handle->terminate();
  } else if (verb == "retire" && *slot != 0) {
    {
      auto active = target.active.lock();
      *active = false;
    }
    session->stop_signal->notify();
  }
}

// Reads lines as the framer cuts them; the rest at the end of the stream is a
// last line. Returns false when reading ends.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  bool next(std::string& line) {
    for (;;) {
      if (lines_.next_line(line)) return true;
      // The tail is handed out once, so the call after it returns false and ends the loop.
      if (eof_) return lines_.take_tail(line);
      char chunk[kReadBuffer];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) return false;  // a read error ends the loop at once
        eof_ = true;
        continue;
      }
      lines_.feed({chunk, static_cast<std::size_t>(n)});
    }
  }

 private:
  int fd_;
  base::LineFramer lines_;
  bool eof_ = false;
};

}  // namespace

void run_command(SlotTable& slots, std::string_view line) {
  std::vector<std::string_view> words = split_words(line);
  if (words.size() == 1 && words[0] == "grow") {
    grow(slots);
  } else if (words.size() == 3 && words[0] == "backoff") {
    backoff(slots, words[1], words[2]);
  } else if (words.size() == 3) {
    // Any three-word line lands here; verbs other than "kill" and "retire" have no effect.
    stop_session(slots, words[0], words[1], words[2]);
  }
}

void read_commands(SlotTable& slots, int fd) {
  LineReader reader(fd);
  std::string line;
  while (reader.next(line)) {
    if (!base::is_valid_utf8(line)) break;
    run_command(slots, line);
  }
}

}  // namespace zv::executor
