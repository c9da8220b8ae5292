#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "panic_report/panic.h"
#include "text.h"
#include "zv/base/utf8.h"

namespace zv::executor {
namespace {

std::vector<std::string> g_args;

// The ring size in bytes must fit in 64 bits once multiplied by 1024.
constexpr std::uint64_t kMaxRingKib = (UINT64_MAX >> 10);

std::optional<std::string> find_value(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& a : args) {
    if (!base::is_valid_utf8(a)) panic("command-line argument is not valid UTF-8");
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 == args.size()) return std::nullopt;
      return args[i + 1];
    }
  }
  return std::nullopt;
}

}  // namespace

void set_process_args(std::vector<std::string> args) { g_args = std::move(args); }

std::string arg_in(const std::vector<std::string>& args, std::string_view name) {
  std::optional<std::string> value = find_value(args, name);
  if (!value) panic("missing " + std::string(name));
  return *value;
}

std::string arg(std::string_view name) { return arg_in(g_args, name); }

std::uint64_t number_arg(std::string_view name) {
  std::string text = arg(name);
  base::Result<std::uint64_t> n = parse_number(text);
  if (!n) panic(std::string(name) + " \"" + text + "\": " + n.error().message());
  return n.value();
}

std::optional<std::string> packages_dir() {
  std::optional<std::string> value = find_value(g_args, "--packages");
  if (!value) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(value->c_str(), nullptr),
                                                       &std::free);
  if (!resolved) panic(std::string("--packages must exist: ") + std::strerror(errno));
  return std::string(resolved.get());
}

Options read_options() {
  Options o;
  // Any mode but "developer" is safe.
  o.session.mode = zv::runtime::mode_named(arg("--mode")).value_or(zv::runtime::Mode::safe);
  o.max_threads = number_arg("--max-threads");
  o.session.socket_path = arg("--socket");
  o.session.proc = arg("--proc");
  o.session.rings = number_arg("--rings");
  std::uint64_t kib = number_arg("--ring-kib");
  // Wrapping would silently give a different, possibly valid, ring size.
  if (kib > kMaxRingKib) {
    panic("--ring-kib \"" + std::to_string(kib) + "\": ring size does not fit in 64 bits");
  }
  o.session.ring_bytes = kib << 10;
  return o;
}

}  // namespace zv::executor
