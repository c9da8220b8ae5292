// Panics: the executor's fatal-failure mechanism. The failing step raises one
// with a message; the installed hook records and prints it; it then unwinds to
// the nearest catch point (the control loop in run_main, or the worker around
// one session).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace zv {

class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location location)
      : message_(std::move(message)), location_(location) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& location() const noexcept { return location_; }

 private:
  std::string message_;
  std::source_location location_;
};

// What a panic hook sees. `message` is null when the panic carries no text.
struct PanicInfo {
  const std::string* message = nullptr;
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Prints the panic with its location on standard error.
void default_panic_hook(const PanicInfo& info);
// Removes the installed hook and returns it; the default hook takes its place.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// Runs the hook, then throws zv::Panic.
[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

// For a foreign exception (std::bad_alloc, std::system_error, ...) that reached
// a catch point: runs the hook for it as a panic without a location.
void note_foreign_panic(std::exception_ptr error) noexcept;

// Runs `body` inside a catch point. Returns true when it panicked (the report
// is then waiting in panic_report::take_last).
template <class F>
bool catch_panic(F&& body) {
  try {
    body();
    return false;
  } catch (const Panic&) {
    return true;
  } catch (...) {
    note_foreign_panic(std::current_exception());
    return true;
  }
}

// A panic must never unwind through the JavaScript engine: this ends the
// process at once (after the hook has printed it).
[[noreturn]] void abort_on_panic(std::exception_ptr error) noexcept;

// Wrap the body of every native callback the engine calls (operations,
// heap-limit and interrupt callbacks, ...) in this.
template <class F>
decltype(auto) in_engine_callback(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    abort_on_panic(std::current_exception());
  }
}

}  // namespace zv
