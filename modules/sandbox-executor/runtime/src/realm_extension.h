// The realm's own extension and how operations become functions of the realm.
#pragma once

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zv/runtime/extension.h"

namespace zv::runtime {

class OpCall;

// A new zero-filled buffer through the isolate's allocator, so it counts
// against the isolate's budget. The engine's own ArrayBuffer::New ends the
// process when an allocation fails; this throws a RangeError instead.
v8::MaybeLocal<v8::ArrayBuffer> new_buffer(OpCall& call, std::size_t size);
// A new buffer holding a copy of `data`, made as new_buffer makes one.
v8::MaybeLocal<v8::ArrayBuffer> buffer_from(OpCall& call, const std::uint8_t* data, std::size_t size);

// The realm's operations and JavaScript; always the first extension.
Extension realm_extension();

// Every operation of `extensions`, in order, each passed through every
// extension's middleware.
std::vector<OpDecl> all_ops(const std::vector<Extension>& extensions);

// A null-prototype object of the operations' functions, made in `context`.
v8::Local<v8::Object> make_ops(v8::Local<v8::Context> context, const std::vector<OpDecl>& ops);

}  // namespace zv::runtime
