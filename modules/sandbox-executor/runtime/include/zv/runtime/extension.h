// How native code and JavaScript plug into a session's runtime: extensions
// with operations, module files and an entry module, and the per-runtime op
// state where operations find their session's objects.
#pragma once

#include <uv.h>
#include <v8.h>

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zv::runtime {

// Holds one value per type for the life of one runtime.
class OpState {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::move(value);
  }

  template <class T>
  T* try_get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  std::shared_ptr<T> take() {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    std::shared_ptr<T> value = std::static_pointer_cast<T>(it->second);
    values_.erase(it);
    return value;
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// One native operation. The callback runs on the runtime's thread inside its
// context; it must never let a C++ exception reach V8. Operations are made
// once, when the startup snapshot is built, and reach JavaScript as the named
// exports of "ext:core/ops". An asynchronous operation settles its promise
// from a loop callback inside a CallbackScope (runtime.h), which runs the
// microtask checkpoint afterwards. `op<F>()` (op.h) makes the callback from a
// typed C++ function.
struct OpDecl {
  std::string name;
  v8::FunctionCallback callback = nullptr;
  // Optional engine fast-call path with the same behaviour as `callback`.
  const v8::CFunction* fast = nullptr;
};

// A JavaScript module that an extension brings: its specifier ("ext:<name>/...")
// and the file it is read from when the snapshot is bundled.
struct ModuleFile {
  std::string specifier;
  std::string path;
};

// Everything one extension brings to a runtime. The snapshot tool and the
// sessions take the same list, in the same order; an extension comes after
// the ones it depends on.
struct Extension {
  std::string name;
  std::vector<std::string> deps;
  std::vector<OpDecl> ops;
  // Bundled into the snapshot; only the entry module and what it imports are
  // evaluated, in the order of the extensions.
  std::vector<ModuleFile> modules;
  std::string entry;
  // Puts the extension's initial values into a new runtime's op state.
  std::function<void(OpState&)> state;
  // Applied to every operation of every extension of the runtime.
  std::function<OpDecl(OpDecl)> middleware;
};

// What every way of making a worker throws: sessions run no threads of their own.
inline constexpr const char* kWorkersRefused = "Workers are not available in scripts";

// The op state and event loop of the runtime that owns `isolate`.
OpState& op_state(v8::Isolate* isolate);
uv_loop_t* event_loop(v8::Isolate* isolate);

}  // namespace zv::runtime
