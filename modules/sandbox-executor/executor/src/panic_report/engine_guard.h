// Turns a native function into a v8::FunctionCallback that can never unwind
// into the engine: a panic inside it ends the process.
#pragma once

#include <v8.h>

#include "panic_report/panic.h"

namespace zv {

template <void (*F)(const v8::FunctionCallbackInfo<v8::Value>&)>
void guarded_callback(const v8::FunctionCallbackInfo<v8::Value>& info) noexcept {
  in_engine_callback([&] { F(info); });
}

}  // namespace zv
