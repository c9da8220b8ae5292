// Built-in libraries kept out of the startup snapshot, each a script of its
// own embedded in the program. The snapshot drops compiled code, so a library
// inside it compiled every function it ran again in each session: most of its
// first require. Here the first session of the process compiles a library's
// script and makes the engine's code cache of it once the library is
// evaluated; every later session deserialises that cache instead of parsing
// and compiling again.
//
//   op_run_library(id, [require, process, Buffer, global, setImmediate, clearImmediate])
//     → the exports of library `id`: its script's function called with those
//     six values. An id that is not embedded throws.
//
// The cache holds only what the engine compiled from the embedded text
// (bytecode, scopes, constants), never a value a script made; it is made
// after the library's evaluation so that it covers the functions that
// evaluation compiled. One cache per library for the process, shared by
// every session's isolate, guarded by a mutex.
#pragma once

#include <v8.h>

#include <optional>
#include <string_view>

#include "zv/base/result.h"
#include "zv/runtime/op.h"

namespace zv::executor_ext {

base::Result<v8::MaybeLocal<v8::Value>> op_run_library(runtime::OpCall& call, runtime::arg::Utf8 id,
                                                       v8::Local<v8::Object> args);

// The embedded script of library `id` (generated at build time), or nothing.
std::optional<std::string_view> separated_library(std::string_view id);

}  // namespace zv::executor_ext
