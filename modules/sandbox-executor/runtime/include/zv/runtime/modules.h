// Module loading: a loader resolves specifiers to URLs and loads a URL's
// source; the runtime keeps one module map per realm, keyed by resolved URL,
// and serves static imports, dynamic import() and the realm's CommonJS
// require through it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "zv/base/result.h"

namespace zv::runtime {

enum class RequestKind {
  main,            // the runtime's own request for a module
  static_import,   // an import statement of a module
  dynamic_import,  // import() and import.meta.resolve
};

struct ModuleSource {
  enum class Type {
    javascript,  // a source-text ES module (or, for require, a CommonJS file)
    json,        // parsed; its one export is default
    builtin,     // one of the realm's built-in modules: `text` is its name
  } type = Type::javascript;
  std::string text;
};

// A loader's answer; a failure is thrown into the JavaScript that asked (an
// Error, or a TypeError for an error of kind wrong_type).
template <class T>
using LoadResult = base::Result<T>;

enum class FileKind { none, file, directory };

class ModuleLoader {
 public:
  virtual ~ModuleLoader() = default;
  // `referrer` is the URL of the module or the name of the script that asks
  // ("" when unknown).
  virtual LoadResult<std::string> resolve(std::string_view specifier, std::string_view referrer,
                                          RequestKind kind) = 0;
  virtual LoadResult<ModuleSource> load(std::string_view url) = 0;
  // True when an import of a bare package name from `referrer` resolves the
  // way Node does, through "node_modules" (the realm's own resolver answers
  // it); the loader then only loads what that resolver names.
  virtual bool resolves_packages(std::string_view) const { return false; }
  // For the realm's require, which resolves the way Node does: what lies at
  // `url`, and a file's text. A loader that serves no files has none.
  virtual LoadResult<FileKind> stat(std::string_view) { return FileKind::none; }
  virtual LoadResult<std::string> read(std::string_view url);
};

// The realm's built-in modules: "events" and "node:events" resolve to
// "node:events"; every other specifier is refused.
std::shared_ptr<ModuleLoader> builtin_module_loader();

}  // namespace zv::runtime
