#include "import_refusals.h"

#include "operations.h"

namespace zv::executor_ext {
namespace {

using v8::Context;
using v8::Isolate;
using v8::Local;
using v8::Value;

// Where a run's continuation data keeps its package admission: a private
// key, which no script can read.
v8::Local<v8::Private> admission_key(Isolate* isolate) {
  return v8::Private::ForApi(isolate, runtime::v8_string(isolate, "zv.run.admission"));
}

// The refusals made from a map, and the version of the session's entries
// they match, kept on the map itself: a safe-mode session hands the same
// frozen map to every execute, and converting it to text and back cost more
// than the rest of the call.
Local<v8::Object> known_refusals(Isolate* isolate, Local<Context> context, const RefusedImports& refused,
                                 Local<Value> given) {
  if (!given->IsObject()) return {};
  Local<v8::Object> map = given.As<v8::Object>();
  Local<Value> version, refusals;
  if (!map->GetPrivate(context, v8::Private::ForApi(isolate, runtime::v8_string(isolate, "zv.refusalsVersion"))).ToLocal(&version) ||
      !version->IsNumber() || version.As<v8::Number>()->Value() != static_cast<double>(refused.version) ||
      !map->GetPrivate(context, v8::Private::ForApi(isolate, runtime::v8_string(isolate, "zv.refusals"))).ToLocal(&refusals) ||
      !refusals->IsObject())
    return {};
  return refusals.As<v8::Object>();
}

bool keep_refusals(Isolate* isolate, Local<Context> context, const RefusedImports& refused, Local<Value> given,
                   Local<v8::Object> refusals) {
  Local<v8::Object> map = given.As<v8::Object>();
  // Kept, the map must stay as it was converted.
  return map->SetIntegrityLevel(context, v8::IntegrityLevel::kFrozen).IsJust() &&
         map->SetPrivate(context, v8::Private::ForApi(isolate, runtime::v8_string(isolate, "zv.refusals")), refusals).IsJust() &&
         map->SetPrivate(context, v8::Private::ForApi(isolate, runtime::v8_string(isolate, "zv.refusalsVersion")),
                         v8::Number::New(isolate, static_cast<double>(refused.version)))
             .IsJust();
}

// Replaces the session's refusals with `map`. Given a function `run`, also
// calls it with `map` as the refusals of that run, and a function `admit` as
// its package admission: they are the engine's continuation data while `run`
// runs, so every promise continuation made in it carries them, and a dynamic
// import or a load of the run finds its own while other runs go on beside
// it. A developer-mode session refuses nothing. A kept map is frozen.
v8::MaybeLocal<Value> op_refuse_node_imports(runtime::OpCall& call, Local<Value> given, Local<Value> run,
                                             Local<Value> admit) {
  Isolate* isolate = call.isolate();
  Local<Context> context = call.context();
  auto* refused = call.state().try_get<RefusedImports>();
  Local<v8::Object> refusals;
  if (refused != nullptr) refusals = known_refusals(isolate, context, *refused, given);
  if (refusals.IsEmpty()) {
    runtime::arg::StringMap map;
    if (!runtime::Arg<runtime::arg::StringMap>::from(call, given, map)) return {};
    if (refused != nullptr) {
      // Plain data without a prototype, reachable from no script.
      refusals = v8::Object::New(isolate, v8::Null(isolate), nullptr, nullptr, 0);
      for (const auto& [specifier, refusal] : map.entries)
        if (refusals->CreateDataProperty(context, runtime::v8_string(isolate, specifier), runtime::v8_string(isolate, refusal)).IsNothing()) {
          call.propagate();
          return {};
        }
      refused->entries = std::move(map.entries);
      refused->version++;
      if (!keep_refusals(isolate, context, *refused, given, refusals)) {
        call.propagate();
        return {};
      }
    }
  }
  if (!run->IsFunction()) return v8::Undefined(isolate);
  Local<Value> previous = context->GetContinuationPreservedEmbedderData();
  if (refused != nullptr) {
    // The run's own record: the kept refusals (its prototype, which lookups
    // reach) and its admission.
    Local<v8::Object> own = v8::Object::New(isolate, refusals, nullptr, nullptr, 0);
    if (admit->IsFunction() && own->SetPrivate(context, admission_key(isolate), admit).IsNothing()) {
      call.propagate();
      return {};
    }
    context->SetContinuationPreservedEmbedderData(own);
  }
  v8::MaybeLocal<Value> result = run.As<v8::Function>()->Call(context, v8::Undefined(isolate), 0, nullptr);
  if (refused != nullptr) context->SetContinuationPreservedEmbedderData(previous);
  if (result.IsEmpty()) call.propagate();
  return result;
}

// The package admission of the run whose continuation is going on, or
// undefined outside any run that has one.
v8::MaybeLocal<Value> op_run_admission(runtime::OpCall& call) {
  Isolate* isolate = call.isolate();
  Local<Context> context = call.context();
  Local<Value> data = context->GetContinuationPreservedEmbedderData();
  if (!data->IsObject()) return v8::Undefined(isolate);
  Local<Value> admit;
  if (!data.As<v8::Object>()->GetPrivate(context, admission_key(isolate)).ToLocal(&admit)) {
    call.propagate();
    return {};
  }
  return admit->IsFunction() ? admit : v8::Undefined(isolate).As<Value>();
}

}  // namespace

std::vector<runtime::OpDecl> refusal_ops() {
  return {guarded_op<op_refuse_node_imports>("op_refuse_node_imports"),
          guarded_op<op_run_admission>("op_run_admission")};
}

}  // namespace zv::executor_ext
