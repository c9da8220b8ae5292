#include "test_extension.h"

#include "zv/runtime/op.h"

#ifndef ZV_REALM_TEST_DIR
#error "ZV_REALM_TEST_DIR names the realm tests' folder"
#endif

namespace zv::runtime::testing {
namespace {

struct Counter {
  int calls = 0;
};

// op_test_count(): how often it was called in this runtime, through the op
// state that the extension fills.
int op_test_count(OpCall& call) {
  Counter* counter = call.state().try_get<Counter>();
  return counter == nullptr ? -1 : ++counter->calls;
}

}  // namespace

std::vector<Extension> test_extensions() {
  Extension e;
  e.name = "zv_test";
  e.deps = {"runtime"};
  e.ops = {{"op_test_count", op<op_test_count>()}};
  e.modules = {{"ext:zv_test/entry.js", ZV_REALM_TEST_DIR "/entry.js"}};
  e.entry = "ext:zv_test/entry.js";
  e.state = [](OpState& state) { state.put(std::make_shared<Counter>()); };
  return {e};
}

}  // namespace zv::runtime::testing
