#include "node_environment.h"

#include <node.h>

#include <cstdint>

#include "zv/runtime/engine.h"
#include "zv/runtime/op.h"
#include "zv/runtime/runtime.h"

namespace node {
// Exported by libnode: what marks a context as one of Node's.
namespace ContextEmbedderTag {
extern void* kNodeContextTagPtr;
}
}  // namespace node

namespace zv::runtime {
namespace {

using v8::Context;
using v8::Function;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;

// Node's slots start here; its tag is the last of them.
constexpr int kFirstNodeSlot = 32;

// Made in Node's context, so every call the realm makes through it runs
// there. `load` is Node's public require: internal modules stay out of reach.
constexpr std::string_view kExportsSource = R"JS(
  'use strict';
  const load = nativeRequire('module').createRequire('/');
  return { __proto__: null, process, load(name) { return load(name); } };
)JS";

// Node's natives find their environment through the current context's slots,
// and property callbacks (process.env, process.pid) run in the caller's
// context: the realm's context gets the same slots as Node's.
int tag_slot(Local<Context> node_context) {
  const int fields = node_context->GetNumberOfEmbedderDataFields();
  for (int i = kFirstNodeSlot; i < fields; ++i)
    if (node_context->GetAlignedPointerFromEmbedderData(i) == node::ContextEmbedderTag::kNodeContextTagPtr) return i;
  return -1;
}

void mirror_slots(Local<Context> from, Local<Context> to, int last) {
  for (int i = kFirstNodeSlot; i <= last; ++i) {
    void* raw = from->GetAlignedPointerFromEmbedderData(i);
    if ((reinterpret_cast<std::uintptr_t>(raw) & 1) == 0)
      to->SetAlignedPointerInEmbedderData(i, raw);
    else
      to->SetEmbedderData(i, from->GetEmbedderData(i));
  }
}

void clear_slots(Local<Context> context, int last) {
  if (context->GetNumberOfEmbedderDataFields() <= last) return;
  for (int i = kFirstNodeSlot; i <= last; ++i) context->SetAlignedPointerInEmbedderData(i, nullptr);
}

// An error that escaped one of Node's callbacks (a script's fs callback that
// threw, a failing nextTick) goes where the realm's uncaught errors go.
void on_message(Local<v8::Message>, Local<Value> error) {
  Runtime* rt = Runtime::from(Isolate::GetCurrent());
  if (rt != nullptr) rt->report_uncaught(error);
}

}  // namespace

NodeEnvironment::NodeEnvironment(Runtime& runtime) : runtime_(runtime) {}

base::Result<std::unique_ptr<NodeEnvironment>> NodeEnvironment::create(Runtime& runtime) {
  Isolate* isolate = runtime.isolate();
  HandleScope handles(isolate);
  std::unique_ptr<NodeEnvironment> self(new NodeEnvironment(runtime));
  self->isolate_data_ = node::CreateIsolateData(isolate, runtime.loop(), &platform(), runtime.node_allocator());
  Local<Context> context = node::NewContext(isolate);
  if (self->isolate_data_ == nullptr || context.IsEmpty()) {
    return base::Error::other("Node's context could not be made");
  }
  self->context_.Reset(isolate, context);
  Context::Scope context_scope(context);
  namespace flags = node::EnvironmentFlags;
  // The realm's import() stays the realm's; no inspector, no global module
  // folders.
  self->env_ = node::CreateEnvironment(
      self->isolate_data_, context, {"zv-executor"}, {},
      static_cast<flags::Flags>(flags::kOwnsProcessState | flags::kNoRegisterESMLoader | flags::kNoCreateInspector |
                                flags::kNoGlobalSearchPaths));
  if (self->env_ == nullptr) {
    return base::Error::other("Node's environment could not be made");
  }
  // Nothing in Node may end the executor: the exit calls scripts reach throw
  // before they get here, and a fatal error of Node's own is reported, not
  // obeyed.
  node::SetProcessExitHandler(self->env_, [](node::Environment*, int) {});
  v8::TryCatch try_catch(isolate);
  MaybeLocal<Value> loaded = node::LoadEnvironment(self->env_, [&](const node::StartExecutionCallbackInfo& info) -> MaybeLocal<Value> {
    Local<String> params[] = {v8_string(isolate, "process"), v8_string(isolate, "nativeRequire")};
    v8::ScriptCompiler::Source source(v8_string(isolate, kExportsSource));
    Local<Function> fn;
    Local<Value> argv[] = {info.process_object, info.native_require};
    Local<Value> exports;
    if (!v8::ScriptCompiler::CompileFunction(context, &source, 2, params).ToLocal(&fn) ||
        !fn->Call(context, v8::Undefined(isolate), 2, argv).ToLocal(&exports) || !exports->IsObject())
      return {};
    self->exports_.Reset(isolate, exports.As<Object>());
    return exports;
  });
  if (loaded.IsEmpty() || self->exports_.IsEmpty()) {
    return base::Error::other(try_catch.HasCaught() ? "Node's environment did not load: " + runtime.describe(try_catch.Exception())
                                   : "Node's environment did not load");
  }
  self->tick_resource_.Reset(isolate, Object::New(isolate));
  const int last = tag_slot(context);
  if (last < 0) {
    return base::Error::other("Node's context carries no tag");
  }
  mirror_slots(context, runtime.context(), last);
  isolate->AddMessageListenerWithErrorLevel(on_message, Isolate::kMessageError);
  return self;
}

NodeEnvironment::~NodeEnvironment() {
  Isolate* isolate = runtime_.isolate();
  Isolate::Scope isolate_scope(isolate);
  HandleScope handles(isolate);
  isolate->RemoveMessageListeners(on_message);
  if (!context_.IsEmpty()) {
    const int last = tag_slot(context_.Get(isolate));
    if (last >= 0) clear_slots(runtime_.context(), last);
  }
  exports_.Reset();
  tick_resource_.Reset();
  // Closes Node's handles on the session's loop and waits for its requests.
  if (env_ != nullptr) node::FreeEnvironment(env_);
  if (isolate_data_ != nullptr) node::FreeIsolateData(isolate_data_);
  context_.Reset();
}

bool NodeEnvironment::owns(Local<Context> context) const {
  return !context_.IsEmpty() && context == context_.Get(runtime_.isolate());
}

Local<Context> NodeEnvironment::context() const { return context_.Get(runtime_.isolate()); }

Local<Object> NodeEnvironment::exports() const { return exports_.Get(runtime_.isolate()); }

void NodeEnvironment::run_ticks() {
  Isolate* isolate = runtime_.isolate();
  if (isolate->IsExecutionTerminating()) return;
  HandleScope handles(isolate);
  Context::Scope context_scope(context());
  // Leaving the scope runs Node's tick processor when ticks are queued.
  node::CallbackScope scope(env_, tick_resource_.Get(isolate), {0, 0});
}

}  // namespace zv::runtime
