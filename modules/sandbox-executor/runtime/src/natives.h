// The realm's native functions: made inside the realm's own context when the
// snapshot is built, and listed in the snapshot's external references.
#pragma once

#include <v8.h>

#include <vector>

#include "zv/runtime/extension.h"

namespace zv::runtime {

struct Native {
  const char* name;
  v8::FunctionCallback callback;
};

// The natives every realm has.
const std::vector<Native>& realm_natives();

// Natives that exist only in a developer-mode realm; made at boot, never in
// the snapshot.
const std::vector<Native>& developer_natives();

// The runtime's own operations followed by every extension's, each passed
// through every extension's middleware.
std::vector<OpDecl> all_ops(const std::vector<Extension>& extensions);

// A null-prototype object of functions made in `context`.
v8::Local<v8::Object> make_natives(v8::Local<v8::Context> context, const std::vector<Native>& natives);
v8::Local<v8::Object> make_ops(v8::Local<v8::Context> context, const std::vector<OpDecl>& ops);

void throw_error(v8::Isolate* isolate, const char* message);
void throw_type_error(v8::Isolate* isolate, const char* message);

}  // namespace zv::runtime
