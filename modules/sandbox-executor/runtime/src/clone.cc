// structuredClone through the engine's value serializer. Built without RTTI:
// it derives from the engine's delegate classes.
#include <v8.h>
#include <v8-wasm.h>

#include <cstdlib>
#include <vector>

namespace zv::runtime {
namespace {

using v8::ArrayBuffer;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::String;
using v8::Value;

Local<String> str(Isolate* isolate, const char* text) {
  return String::NewFromUtf8(isolate, text).ToLocalChecked();
}

// One delegate serves both the writing and the reading side, so a module id handed out while
// serializing still resolves while deserializing. It holds a Local handle, so it must not outlive
// the callback's handle scope.
class CloneDelegate final : public v8::ValueSerializer::Delegate,
                            public v8::ValueDeserializer::Delegate {
 public:
  CloneDelegate(Isolate* isolate, Local<Value> make_error)
      : isolate_(isolate), make_error_(make_error) {}

  // Wraps the message in whatever `make_error_` returns, or in a plain Error when that is not a
  // function. If the call itself throws, its exception is already pending and is left in place.
  void ThrowDataCloneError(Local<String> message) override {
    Local<Value> error = v8::Exception::Error(message);
    if (make_error_->IsFunction()) {
      Local<Value> argv[] = {message};
      Local<Value> made;
      if (!make_error_.As<v8::Function>()
               ->Call(isolate_->GetCurrentContext(), v8::Undefined(isolate_), 1, argv)
               .ToLocal(&made))
        return;
      error = made;
    }
    isolate_->ThrowException(error);
  }

  // The engine's default throws a plain Error; shared memory is never cloned.
  v8::Maybe<uint32_t> GetSharedArrayBufferId(Isolate*, Local<v8::SharedArrayBuffer>) override {
    ThrowDataCloneError(str(isolate_, "A SharedArrayBuffer cannot be cloned"));
    return v8::Nothing<uint32_t>();
  }

  // A compiled module is shared with its copy, as within one agent.
  v8::Maybe<uint32_t> GetWasmModuleTransferId(Isolate*, Local<v8::WasmModuleObject> module) override {
    // The id is the module's index in `modules_`: the first module gets 0, the second 1. An id
    // outside that range reads back as empty.
    modules_.emplace_back(isolate_, module);
    return v8::Just(static_cast<uint32_t>(modules_.size() - 1));
  }
  v8::MaybeLocal<v8::WasmModuleObject> GetWasmModuleFromId(Isolate*, uint32_t id) override {
    if (id >= modules_.size()) return {};
    return modules_[id].Get(isolate_);
  }

 private:
  Isolate* isolate_;
  Local<Value> make_error_;
  std::vector<v8::Global<v8::WasmModuleObject>> modules_;
};

}  // namespace

// clone(value, transfer array or undefined, makeError) -> structured clone.
void Clone(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  CloneDelegate delegate(isolate, info[2]);
  std::vector<Local<ArrayBuffer>> transfer;
  if (info[1]->IsArray()) {
    Local<v8::Array> list = info[1].As<v8::Array>();
    for (uint32_t i = 0; i < list->Length(); ++i) {
      Local<Value> item;
      if (!list->Get(context, i).ToLocal(&item)) return;
      // Every check on the list runs before anything is detached, so a refused entry leaves all
      // the buffers usable.
      if (!item->IsArrayBuffer()) {
        delegate.ThrowDataCloneError(str(isolate, "Only ArrayBuffers can be transferred"));
        return;
      }
      Local<ArrayBuffer> ab = item.As<ArrayBuffer>();
      for (auto& seen : transfer) {
        // Handles compare by object identity, so two different buffers with equal contents pass.
        if (seen == ab) {
          delegate.ThrowDataCloneError(str(isolate, "An ArrayBuffer is transferred twice"));
          return;
        }
      }
      if (!ab->IsDetachable() || ab->WasDetached()) {
        delegate.ThrowDataCloneError(str(isolate, "An ArrayBuffer cannot be transferred"));
        return;
      }
      transfer.push_back(ab);
    }
  }
  v8::ValueSerializer serializer(isolate, &delegate);
  serializer.WriteHeader();
  // The index is the transfer id and must match the one used when reading: for [a, b], a is 0 and
  // b is 1, and `moved` keeps that order.
  for (size_t i = 0; i < transfer.size(); ++i)
    serializer.TransferArrayBuffer(static_cast<uint32_t>(i), transfer[i]);
  // On failure the exception is pending and no buffer has been detached yet; the serializer still
  // owns its output and frees it.
  if (serializer.WriteValue(context, info[0]).IsNothing()) return;
  std::pair<uint8_t*, size_t> data = serializer.Release();
  std::vector<Local<ArrayBuffer>> moved;
  for (auto& ab : transfer) {
    // The new buffer takes over the same backing store without copying bytes. The store has to be
    // fetched before Detach, which cuts the old buffer off from it.
    moved.push_back(ArrayBuffer::New(isolate, ab->GetBackingStore()));
    ab->Detach();
  }
  {
    v8::ValueDeserializer deserializer(isolate, data.first, data.second, &delegate);
    for (size_t i = 0; i < moved.size(); ++i)
      deserializer.TransferArrayBuffer(static_cast<uint32_t>(i), moved[i]);
    Local<Value> result;
    // A failed read leaves the return value unset but still falls through to the free below.
    if (deserializer.ReadHeader(context).FromMaybe(false) &&
        deserializer.ReadValue(context).ToLocal(&result))
      info.GetReturnValue().Set(result);
  }
  // Release passed ownership here, and the delegate keeps the default realloc-based allocation, so
  // free is the match.
  std::free(data.first);
}

}  // namespace zv::runtime
