#include "loaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <v8.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "zv/base/fd.h"
#include "zv/base/json.h"
#include "zv/base/path.h"
#include "zv/base/utf8.h"
#include "zv/runtime/op.h"

namespace zv::executor {
namespace {

using runtime::FileKind;
using runtime::LoadResult;
using runtime::ModuleSource;
using runtime::RequestKind;

constexpr const char* kRequireOutside = "require may only load from the package store";
constexpr const char* kImportOutside = "import may only load from the package store";
constexpr const char* kDynamicImport = "import() is not available to scripts; use require";

base::Error error(std::string message) { return base::Error::other(std::move(message)); }

// The refusal of a dynamic import of a "node:" name: the importing run's own
// (the engine's continuation data, which op_refuse_node_imports set), else the
// session's latest, for a callback that no continuation of a run reached.
std::optional<std::string> refusal(const executor_ext::RefusedImports& refused, std::string_view specifier) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  if (isolate != nullptr && isolate->InContext()) {
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Value> run = context->GetContinuationPreservedEmbedderData();
    if (run->IsObject()) {
      v8::Local<v8::Value> text;
      if (!run.As<v8::Object>()->Get(context, runtime::v8_string(isolate, specifier)).ToLocal(&text) ||
          !text->IsString())
        return std::nullopt;
      return *v8::String::Utf8Value(isolate, text);
    }
  }
  auto it = refused.entries.find(std::string(specifier));
  if (it == refused.entries.end()) return std::nullopt;
  return it->second;
}

class RefusingLoader final : public runtime::ModuleLoader {
 public:
  explicit RefusingLoader(std::shared_ptr<executor_ext::RefusedImports> refused)
      : refused_(std::move(refused)), builtins_(runtime::builtin_module_loader()) {}

  LoadResult<std::string> resolve(std::string_view specifier, std::string_view referrer, RequestKind kind) override {
    if (kind == RequestKind::dynamic_import) {
      if (std::optional<std::string> text = refusal(*refused_, specifier)) return error(std::move(*text));
    }
    return builtins_->resolve(specifier, referrer, kind);
  }

  LoadResult<ModuleSource> load(std::string_view url) override { return builtins_->load(url); }

 private:
  std::shared_ptr<executor_ext::RefusedImports> refused_;
  std::shared_ptr<runtime::ModuleLoader> builtins_;
};

// The path of a file URL ("file:///a" or "file://localhost/a"), or nothing.
std::optional<std::string> path_of_url(std::string_view url) {
  if (url.substr(0, 7) != "file://") return std::nullopt;
  std::string_view rest = url.substr(7);
  if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  return std::string(rest);
}

bool is_inside(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// `path` opened with `flags`, with the path that every symbolic link and "."
// or ".." resolved gives it, as realpath(3) would. The kernel names what a
// descriptor leads to in one lookup, where realpath reads each folder of the
// path in turn (a require probes several paths per file it loads), and the
// descriptor serves the stat or read that follows without a second lookup.
struct Opened {
  base::Fd fd;
  std::string real;
};

std::optional<Opened> open_canonical(const std::string& path, int flags) {
  char resolved[PATH_MAX];
  base::Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  const ssize_t length = ::readlink(link.c_str(), resolved, sizeof resolved);
  if (length > 0 && length < static_cast<ssize_t>(sizeof resolved) && resolved[0] == '/')
    return Opened{std::move(fd), std::string(resolved, length)};
  // Without /proc, or a name the kernel marks as unreachable.
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return Opened{std::move(fd), std::string(resolved)};
}

// The canonical path, or nothing when it does not exist.
std::optional<std::string> canonical(const std::string& path) {
  std::optional<Opened> opened = open_canonical(path, O_PATH);
  if (!opened) return std::nullopt;
  return std::move(opened->real);
}

// Every byte of a regular file open for reading, or nothing.
std::optional<std::string> read_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) text.resize(text.size() + 4096);
    const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

std::string extension_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The top-level "type" of a package.json text is "module". Strings are
// skipped whole, so a nested "type" (of "repository", say) never counts.
bool type_is_module(const std::string& json) {
  int depth = 0;
  std::string last_string;
  bool after_key = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      std::string text;
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        text += json[i];
      }
      if (after_key) {
        if (last_string == "type") return text == "module";
        after_key = false;
      }
      last_string = text;
    } else if (c == ':') {
      after_key = depth == 1;
      if (!after_key) last_string.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
      after_key = false;
    } else if (c == '}' || c == ']') {
      --depth;
      after_key = false;
    } else if (c == ',') {
      after_key = false;
    }
  }
  return false;
}

class PackageStoreLoader final : public runtime::ModuleLoader {
 public:
  PackageStoreLoader(std::string root, std::shared_ptr<executor_ext::RefusedImports> refused)
      : root_(std::move(root)), refused_(std::move(refused)), builtins_(runtime::builtin_module_loader()) {}

  LoadResult<std::string> resolve(std::string_view specifier, std::string_view referrer, RequestKind kind) override {
    const std::optional<std::string> referrer_path = path_of_url(referrer);
    const bool from_store = referrer_path && is_inside(root_, *referrer_path);
    const bool node_name = specifier.substr(0, 5) == "node:";
    if (kind == RequestKind::dynamic_import && !from_store) {
      if (std::optional<std::string> text = refusal(*refused_, specifier)) return error(std::move(*text));
      if (!node_name) return error(kDynamicImport);
    }
    if (node_name) return builtins_->resolve(specifier, referrer, kind);
    const bool relative = specifier.substr(0, 2) == "./" || specifier.substr(0, 3) == "../" || specifier.substr(0, 1) == "/";
    if (relative) {
      if (!referrer_path) return error("Cannot resolve '" + std::string(specifier) + "' without a file to start from");
      std::string folder = specifier[0] == '/' ? "" : referrer_path->substr(0, referrer_path->rfind('/') + 1);
      return "file://" + base::normalize_path(folder + std::string(specifier));
    }
    // An absolute URL ("file:", "data:", "https:" ...) stands for itself;
    // load admits only files of the store, so it refuses every other kind
    // with the store's own text.
    if (specifier.find(':') != std::string_view::npos) return std::string(specifier);
    // Bare names: the realm's built-in modules; packages of the store are
    // reached with require.
    return builtins_->resolve(specifier, referrer, kind);
  }

  LoadResult<ModuleSource> load(std::string_view url) override {
    if (url.substr(0, 5) == "node:") return builtins_->load(url);
    const std::optional<std::string> path = path_of_url(url);
    if (!path) return error(kImportOutside);
    const std::optional<std::string> real = canonical(*path);
    if (!real || !is_inside(root_, *real)) return error(kImportOutside);
    const std::string extension = extension_of(*real);
    const bool commonjs = extension == "cjs" || (extension == "js" && !module_typed(*real));
    if (commonjs) {
      return ModuleSource{ModuleSource::Type::javascript,
                          "import { createRequire } from 'node:module';\nexport default createRequire(import.meta.url)(" +
                              base::json_string(base::replace_invalid_utf8(*real)) + ");\n"};
    }
    std::optional<std::string> text = read_file(*real);
    if (!text) return error("Cannot read '" + *real + "'");
    return ModuleSource{extension == "json" ? ModuleSource::Type::json : ModuleSource::Type::javascript,
                        base::replace_invalid_utf8(*text)};
  }

  bool resolves_packages(std::string_view referrer) const override {
    const std::optional<std::string> path = path_of_url(referrer);
    return path && is_inside(root_, *path);
  }

  // A folder named node_modules passes wherever it lies (its files do not).
  LoadResult<FileKind> stat(std::string_view url) override {
    const std::optional<std::string> path = path_of_url(url);
    if (!path) return error(kRequireOutside);
    const std::size_t slash = path->rfind('/');
    const bool node_modules = path->compare(slash + 1, std::string::npos, "node_modules") == 0;
    struct stat st {};
    if (node_modules) {
      if (::stat(path->c_str(), &st) != 0) return FileKind::none;
    } else {
      std::optional<Opened> opened = open_canonical(*path, O_PATH);
      if (!is_inside(root_, opened ? opened->real : *path)) return error(kRequireOutside);
      if (!opened || ::fstat(opened->fd.get(), &st) != 0) return FileKind::none;
    }
    return S_ISDIR(st.st_mode) ? FileKind::directory : S_ISREG(st.st_mode) ? FileKind::file : FileKind::none;
  }

  LoadResult<std::string> read(std::string_view url) override {
    const std::optional<std::string> path = path_of_url(url);
    if (!path) return error(kRequireOutside);
    // A readable regular file in one lookup; anything else the long way.
    if (std::optional<Opened> opened = open_canonical(*path, O_RDONLY | O_NONBLOCK)) {
      if (!is_inside(root_, opened->real)) return error(kRequireOutside);
      if (std::optional<std::string> text = read_regular(opened->fd.get())) return base::replace_invalid_utf8(*text);
    }
    std::optional<std::string> inside = in_package_store(*path);
    if (!inside) return error(kRequireOutside);
    std::optional<std::string> text = read_file(*inside);
    if (!text) return error("Cannot read '" + *inside + "'");
    return base::replace_invalid_utf8(*text);
  }

 private:
  // The path, canonical when it can be made so, when it lies in the store.
  std::optional<std::string> in_package_store(const std::string& path) const {
    std::string resolved = canonical(path).value_or(path);
    if (!is_inside(root_, resolved)) return std::nullopt;
    return resolved;
  }

  // The nearest package.json above the file says "type": "module".
  bool module_typed(const std::string& file) const {
    for (std::string dir = file.substr(0, file.rfind('/')); is_inside(root_, dir) || dir == root_;) {
      if (std::optional<std::string> text = read_file(dir + "/package.json")) {
        return type_is_module(*text);
      }
      if (dir == root_ || dir.empty()) break;
      dir = dir.substr(0, dir.rfind('/'));
      if (dir.empty()) dir = "/";
    }
    return false;
  }


  std::string root_;
  std::shared_ptr<executor_ext::RefusedImports> refused_;
  std::shared_ptr<runtime::ModuleLoader> builtins_;
};

}  // namespace

std::shared_ptr<runtime::ModuleLoader> refusing_loader(std::shared_ptr<executor_ext::RefusedImports> refused) {
  return std::make_shared<RefusingLoader>(std::move(refused));
}

std::shared_ptr<runtime::ModuleLoader> package_store_loader(std::string root,
                                                            std::shared_ptr<executor_ext::RefusedImports> refused) {
  return std::make_shared<PackageStoreLoader>(std::move(root), std::move(refused));
}

}  // namespace zv::executor
