// The last panic of each thread, in a form that fits one control line: a short
// source location and the start of the message in Base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::panic_report {

struct PanicReport {
  std::string location;  // label "/" path ":" line, or "unknown"
  std::string message;   // Base64 of at most the first 512 bytes, or "-"
};

// Chains a recording hook in front of the installed one. Call once, first
// thing in the process, before other threads exist.
void install(std::string build_root);

// Removes and returns the calling thread's last report ("unknown", "-" if none).
PanicReport take_last();

std::string normalize_location(std::string_view file, std::uint32_t line,
                               std::string_view build_root);
std::string encode_message(std::optional<std::string_view> message);

}  // namespace zv::panic_report
