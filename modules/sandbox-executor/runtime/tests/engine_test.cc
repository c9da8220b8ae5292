/*
 * Evaluates a small script in two isolates made one after the other on the same libuv loop.
 */
#include "zv/runtime/engine.h"

#include <gtest/gtest.h>

namespace {

TEST(Engine, EvaluatesInAFreshIsolateWithLimits) {
  ASSERT_TRUE(zv::runtime::init_process("zv_runtime_tests"));
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  for (int round = 0; round < 2; ++round) {
    zv::runtime::OwnedIsolate isolate(&loop, {});
    v8::Isolate::Scope isolate_scope(isolate.get());
    v8::HandleScope handles(isolate.get());
    v8::Local<v8::Context> context = v8::Context::New(isolate.get());
    v8::Context::Scope context_scope(context);
    v8::Local<v8::String> source =
        v8::String::NewFromUtf8Literal(isolate.get(), "6 * 7");
    v8::Local<v8::Value> result =
        v8::Script::Compile(context, source).ToLocalChecked()->Run(context).ToLocalChecked();
    EXPECT_EQ(result->Int32Value(context).FromJust(), 42);
  }
  // libuv returns UV_EBUSY while a handle is still open, so this also checks that both isolates
  // cleaned up after themselves on the loop.
  EXPECT_EQ(uv_loop_close(&loop), 0);
}

}  // namespace
