/*
 * Records the last panic of each thread as a short location and a Base64 message. The hook set by
 * install runs on the panicking thread, fills that thread's slot and then calls the hook it
 * replaced; take_last empties the slot on the same thread. Text that does not fit the strict path
 * and label rules becomes "unknown", so a report holds no spaces or line breaks.
 */
#include "panic_report/panic_report.h"

#include <vector>

#include "panic_report/panic.h"

namespace zv::panic_report {
namespace {

constexpr std::size_t kMaxMessageBytes = 512;
constexpr std::size_t kMaxPathBytes = 160;
constexpr std::uint32_t kMaxLine = 999999;
const char kUnknown[] = "unknown";

// Per-thread report. The flag is trivially destructible, so it can still be
// read while the thread's storage is being torn down.
enum class SlotState : unsigned char { unborn, alive, gone };
thread_local SlotState t_state = SlotState::unborn;

struct Slot {
  std::optional<PanicReport> report;
  Slot() { t_state = SlotState::alive; }
  ~Slot() { t_state = SlotState::gone; }
};

// Null once the thread's slot has been destroyed. The flag is tested before the slot is named,
// because using a destroyed thread_local object is undefined.
Slot* thread_slot() {
  if (t_state == SlotState::gone) return nullptr;
  thread_local Slot slot;
  return &slot;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits at "/" into at most `max` parts; the last keeps its own slashes.
std::vector<std::string_view> split_max(std::string_view text, std::size_t max) {
  std::vector<std::string_view> parts;
  // Stops one short of the limit, leaving the rest to the last part: "a/b/c/d" with a limit of 3
  // gives "a", "b" and "c/d".
  while (parts.size() + 1 < max) {
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) break;
    parts.push_back(text.substr(0, slash));
    text.remove_prefix(slash + 1);
  }
  parts.push_back(text);
  return parts;
}

// "1.2.3", "0.4.11-beta.2": three dot-separated parts, each starting with a digit.
bool is_version(std::string_view candidate) {
  std::vector<std::string_view> parts;
  // Cuts only at the first two dots, so "0.4.11-beta.2" gives "0", "4" and "11-beta.2".
  for (int i = 0; i < 2; ++i) {
    std::size_t dot = candidate.find('.');
    if (dot == std::string_view::npos) return false;
    parts.push_back(candidate.substr(0, dot));
    candidate.remove_prefix(dot + 1);
  }
  parts.push_back(candidate);
  for (std::string_view part : parts) {
    if (part.empty() || !is_digit(part.front())) return false;
  }
  return true;
}

bool valid_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  for (char c : path) {
    if (!is_alnum(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // An empty part also rules out a leading, trailing or doubled slash.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Slashes are refused, so the first "/" of a finished location ends its label.
bool valid_label(std::string_view label) {
  for (char c : label) {
    if (!is_alnum(c) && c != '+' && c != '-' && c != '.' && c != '@' && c != '_') return false;
  }
  return true;
}

std::string base64(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended where char is signed, which would
    // spoil the higher bits.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over and "=" fills the group to four: "M" is 77, which gives the
  // indexes 19 and 16, so "TQ==".
  if (std::size_t rest = bytes.size() - i) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (rest == 2) v |= (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string normalize_location(std::string_view file_in, std::uint32_t line,
                               std::string_view root_in) {
  std::string file(file_in);
  std::string root(root_in);
  for (char& c : file) if (c == '\\') c = '/';
  for (char& c : root) if (c == '\\') c = '/';
  while (!root.empty() && root.back() == '/') root.pop_back();

  std::string label;
  std::string path;
  if (std::size_t at = file.find("/registry/src/"); at != std::string::npos) {
    // 14 is the length of "/registry/src/"; the parts after it are the index directory, the
    // package directory and the path inside the package.
    auto parts = split_max(std::string_view(file).substr(at + 14), 3);
    if (parts.size() < 3) return kUnknown;
    std::string_view dir = parts[1];
    bool found = false;
    for (std::size_t dash = dir.find('-'); dash != std::string_view::npos;
         dash = dir.find('-', dash + 1)) {
      if (is_version(dir.substr(dash + 1))) {
        label = std::string(dir.substr(0, dash)) + "@" + std::string(dir.substr(dash + 1));
        found = true;
        break;
      }
    }
    if (!found) return kUnknown;
    path = parts[2];
  } else if (std::size_t at = file.find("/git/checkouts/"); at != std::string::npos) {
    auto parts = split_max(std::string_view(file).substr(at + 15), 3);
    if (parts.size() < 3) return kUnknown;
    std::string_view checkout = parts[0];
    // Only the text after the last dash is cut off, so "my-lib-0a1b" is labelled "my-lib". The
    // second part, the directory of the revision, is left out of the report.
    std::size_t dash = checkout.rfind('-');
    label = dash == std::string_view::npos ? checkout : checkout.substr(0, dash);
    path = parts[2];
  } else if (!root.empty() && file.size() > root.size() && file.starts_with(root) &&
             file[root.size()] == '/') {
    label = "zv-executor";
    path = file.substr(root.size() + 1);
  } else if (file.starts_with("src/")) {
    label = "zv-executor";
    path = file;
  } else {
    return kUnknown;
  }
  if (!valid_path(path) || !valid_label(label) || line > kMaxLine) return kUnknown;
  return label + "/" + path + ":" + std::to_string(line);
}

std::string encode_message(std::optional<std::string_view> message) {
  if (!message || message->empty()) return "-";
  // 512 bytes encode to at most 684 characters.
  std::size_t n = std::min(message->size(), kMaxMessageBytes);
  // Cut at the last character boundary at or before the limit.
  while (n > 0 && n < message->size() && ((unsigned char)(*message)[n] & 0xC0) == 0x80) --n;
  // Reached when the limit falls in an unbroken run of continuation bytes that goes back to the
  // start, which is not valid UTF-8.
  if (n == 0) return "-";
  return base64(message->substr(0, n));
}

void install(std::string build_root) {
  PanicHook previous = take_panic_hook();
  set_panic_hook([root = std::move(build_root), previous = std::move(previous)](
                     const PanicInfo& info) {
    PanicReport report{
        normalize_location(info.file, info.line, root),
        encode_message(info.message ? std::optional<std::string_view>(*info.message)
                                    : std::nullopt)};
    // Stored before the previous hook runs, so the report is kept even if that hook throws.
    // Without a slot only the recording is skipped.
    if (Slot* slot = thread_slot()) slot->report = std::move(report);
    previous(info);
  });
}

PanicReport take_last() {
  Slot* slot = thread_slot();
  if (slot == nullptr || !slot->report) return {kUnknown, "-"};
  PanicReport report = std::move(*slot->report);
  // Moving the value out leaves the optional engaged; without the reset a second call would return
  // a moved-from report instead of "unknown".
  slot->report.reset();
  return report;
}

}  // namespace zv::panic_report
