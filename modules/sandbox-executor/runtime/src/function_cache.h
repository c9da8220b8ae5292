// The compiled code of CommonJS files, shared by every session of the
// process. A session compiles each file its require loads (the package
// store's files: the same ones in every session, and again in every script
// that requires them); the first compile of a text makes the engine's code
// cache of its function, and later compiles of the same text, file name and
// parameters deserialise that instead of parsing and compiling again.
//
// An entry is found by the whole text, never by a name or a date: a file
// whose text changed is compiled afresh. The cache holds only what the engine
// compiled from that text, never a value a script made. Entries stop being
// added once they hold kFunctionCacheMaxBytes.
#pragma once

#include <v8.h>

#include <cstddef>
#include <vector>

namespace zv::runtime {

inline constexpr std::size_t kFunctionCacheMaxBytes = std::size_t{64} << 20;

// ScriptCompiler::CompileFunction of `code` named `url` with `parameters`,
// through the process's cache.
v8::MaybeLocal<v8::Function> compile_cached_function(v8::Local<v8::Context> context, v8::Local<v8::String> code,
                                                     v8::Local<v8::String> url,
                                                     std::vector<v8::Local<v8::String>>& parameters);

}  // namespace zv::runtime
