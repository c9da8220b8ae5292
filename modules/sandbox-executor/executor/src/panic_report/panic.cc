/*
 * Raises panics and passes each to one process-wide hook before anything unwinds. panic() runs the
 * hook and then throws, while exceptions of other types get their hook run only at the catch
 * point, through note_foreign_panic. The hook sits behind a mutex as a shared pointer, where null
 * stands for default_panic_hook.
 */
#include "panic_report/panic.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

namespace zv {
namespace {

std::mutex g_hook_mutex;
std::shared_ptr<const PanicHook> g_hook;

// Returns a shared reference so that the hook runs without the mutex held; it may then replace the
// hook itself, and stays alive if another thread does.
std::shared_ptr<const PanicHook> current_hook() {
  std::lock_guard lock(g_hook_mutex);
  return g_hook;
}

void run_hook(const PanicInfo& info) noexcept {
  try {
    if (auto hook = current_hook()) {
      (*hook)(info);
    } else {
      default_panic_hook(info);
    }
  } catch (...) {
    // A failing hook must not turn one panic into a crash.
  }
}

}  // namespace

void default_panic_hook(const PanicInfo& info) {
  std::string text = "thread '";
  // On Linux the main thread's id equals the process id.
  text += getpid() == gettid() ? "main" : "<unnamed>";
  text += "' panicked at ";
  if (info.file.empty()) {
    text += "<unknown>";
  } else {
    text.append(info.file);
    text += ':' + std::to_string(info.line) + ':' + std::to_string(info.column);
  }
  text += ":\n";
  text += info.message ? *info.message : std::string("(no message)");
  text += '\n';
  // One write, so that panics of different threads do not interleave.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

PanicHook take_panic_hook() {
  std::lock_guard lock(g_hook_mutex);
  std::shared_ptr<const PanicHook> hook = std::move(g_hook);
  g_hook.reset();
  if (!hook) return default_panic_hook;
  return *hook;
}

void set_panic_hook(PanicHook hook) {
  auto shared = std::make_shared<const PanicHook>(std::move(hook));
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(shared);
}

void panic(std::string message, std::source_location location) {
  PanicInfo info;
  info.message = &message;
  info.file = location.file_name();
  info.line = location.line();
  info.column = location.column();
  run_hook(info);
  // Thrown after the hook ran, so catch points must not report a Panic a second time.
  throw Panic(std::move(message), location);
}

void note_foreign_panic(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const Panic&) {
    // Already went through the hook when it was raised.
  } catch (const std::exception& e) {
    std::string message = e.what();
    PanicInfo info;
    info.message = &message;
    run_hook(info);
  } catch (...) {
    // Nothing is known of such an exception, so the default hook prints "<unknown>" and "(no
    // message)".
    run_hook(PanicInfo{});
  }
}

void abort_on_panic(std::exception_ptr error) noexcept {
  note_foreign_panic(error);
  std::abort();
}

}  // namespace zv
