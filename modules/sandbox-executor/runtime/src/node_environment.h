// Developer mode's Node environment: made in the session's own isolate, in a
// context of its own, the first time the realm asks for a Node module that
// it does not have itself.
#pragma once

#include <v8.h>

#include "zv/base/result.h"

#include <memory>
#include <string>

namespace node {
class Environment;
class IsolateData;
}  // namespace node

namespace zv::runtime {

class Runtime;

class NodeEnvironment {
 public:
  // Boots Node's environment. The caller has entered the isolate.
  static base::Result<std::unique_ptr<NodeEnvironment>> create(Runtime& runtime);
  // Frees the environment and its isolate data while the isolate lives.
  ~NodeEnvironment();
  NodeEnvironment(const NodeEnvironment&) = delete;
  NodeEnvironment& operator=(const NodeEnvironment&) = delete;

  bool owns(v8::Local<v8::Context> context) const;
  v8::Local<v8::Context> context() const;
  // {process, load(name)}: what the realm hands out of Node, made once in
  // Node's context.
  v8::Local<v8::Object> exports() const;
  // Runs Node's tick queue (process.nextTick callbacks, and the microtasks
  // and rejections it processes with them) after realm code that may have
  // queued ticks outside any callback of Node's own.
  void run_ticks();

 private:
  explicit NodeEnvironment(Runtime& runtime);

  Runtime& runtime_;
  node::IsolateData* isolate_data_ = nullptr;
  node::Environment* env_ = nullptr;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Object> exports_;
  v8::Global<v8::Object> tick_resource_;
};

}  // namespace zv::runtime
