// The realm's own extension and how operations become functions of the realm.
#pragma once

#include <v8.h>

#include <vector>

#include "zv/runtime/extension.h"

namespace zv::runtime {

// The realm's operations and JavaScript; always the first extension.
Extension realm_extension();

// Every operation of `extensions`, in order, each passed through every
// extension's middleware.
std::vector<OpDecl> all_ops(const std::vector<Extension>& extensions);

// A null-prototype object of the operations' functions, made in `context`.
v8::Local<v8::Object> make_ops(v8::Local<v8::Context> context, const std::vector<OpDecl>& ops);

}  // namespace zv::runtime
