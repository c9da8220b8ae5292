#include "test_extension.h"

#include "zv/runtime/runtime.h"

namespace zv::runtime::testing {
namespace {

struct Counter {
  int calls = 0;
};

// op_test_count(): how often it was called in this runtime, through the op
// state.
void op_test_count(const v8::FunctionCallbackInfo<v8::Value>& info) {
  OpState& state = op_state(info.GetIsolate());
  Counter* counter = state.try_get<Counter>();
  if (counter == nullptr) {
    state.put(std::make_shared<Counter>());
    counter = state.try_get<Counter>();
  }
  info.GetReturnValue().Set(++counter->calls);
}

}  // namespace

std::vector<Extension> test_extensions() {
  return {Extension{"zv_test", {OpDecl{"op_test_count", op_test_count, nullptr}}, nullptr}};
}

}  // namespace zv::runtime::testing
