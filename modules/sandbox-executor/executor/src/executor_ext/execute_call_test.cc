// The execute calls read without the engine: which lines are read, and that a
// line read gives what the engine's JSON parse of it gives.
#include "execute_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_runtime.h"
#include "zv/base/utf8.h"
#include "zv/runtime/engine.h"

namespace zv::executor_ext {
namespace {

// The raw literal keeps its backslashes, so there are two layers of escapes: undoing those of the
// call gives {"script":"a\"b"}, which is itself JSON with one escape left.
const std::string kPlain = R"({"id":7,"method":"execute","ring":0,"inputJson":"{\"script\":\"a\\\"b\"}","budgetMs":5000})";

TEST(ExecuteCall, ReadsThePlainFormInAnyOrderAndSpacing) {
  struct Case {
    std::string line;
    double id, ring, budget;
    std::u16string input;
  };
  // After the plain line come one with the keys reordered, spaces around the tokens and an empty
  // input; one with the largest id of 15 digits and every kind of escape, including a surrogate
  // pair and a lone surrogate; and one with raw characters of two, three and four bytes, whose 9
  // bytes become 4 UTF-16 units.
  const Case cases[] = {
      {kPlain, 7, 0, 5000, u"{\"script\":\"a\\\"b\"}"},
      {R"( { "budgetMs" : 1 ,"inputJson":"","ring":3, "method":"execute","id":0 } )", 0, 3, 1, u""},
      {R"({"id":999999999999999,"method":"execute","ring":1,"inputJson":"\b\f\n\r\t\/\\\u00e9\uD83D\uDE00\ud800x","budgetMs":2})",
       999999999999999, 1, 2, u"\b\f\n\r\t/\\\u00e9\U0001F600\xD800x"},
      {"{\"id\":1,\"method\":\"execute\",\"ring\":1,\"inputJson\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"budgetMs\":2}", 1, 1, 2,
       u"\u00e9\u20ac\U0001F600"},
  };
  for (const Case& c : cases) {
    ExecuteCall call;
    // A refused line may leave the fields half filled, so comparing them after a failure would
    // mean nothing.
    ASSERT_TRUE(read_execute_call(c.line, call)) << c.line;
    EXPECT_EQ(call.id, c.id) << c.line;
    EXPECT_EQ(call.ring, c.ring) << c.line;
    EXPECT_EQ(call.budget_ms, c.budget) << c.line;
    EXPECT_EQ(call.input_json, c.input) << c.line;
  }
}

TEST(ExecuteCall, LeavesEveryOtherLineToTheGuest) {
  // Not all of these are malformed: 1.5, 1e3, -1 and the escaped key are good JSON that lies
  // outside the plain form. The id 1000000000000000 has 16 digits, one more than the reader takes,
  // and 01 has a leading zero.
  const std::string others[] = {
      R"({"id":1,"method":"ready"})",
      R"({"id":1,"method":"reply","replyJson":"{}"})",
      R"({"id":1,"method":"execute","ring":0,"inputJson":"{}"})",                          // a key missing
      R"({"id":1,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1,"x":1})",       // one more
      R"({"id":1,"id":2,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1})",      // twice
      R"({"\u0069d":1,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1})",        // escaped key
      R"({"id":1,"method":"exec\u0075te","ring":0,"inputJson":"{}","budgetMs":1})",        // escaped method
      R"({"id":1.5,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1})",
      R"({"id":1e3,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1})",
      R"({"id":-1,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1})",
      R"({"id":01,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1})",
      R"({"id":1000000000000000,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1})",
      R"({"id":"1","method":"execute","ring":0,"inputJson":"{}","budgetMs":1})",
      R"({"id":1,"method":"execute","ring":0,"inputJson":{},"budgetMs":1})",
      R"({"id":1,"method":"execute","ring":0,"inputJson":"\x","budgetMs":1})",
      R"({"id":1,"method":"execute","ring":0,"inputJson":"\u12g4","budgetMs":1})",
      "{\"id\":1,\"method\":\"execute\",\"ring\":0,\"inputJson\":\"\t\",\"budgetMs\":1}",  // a raw control
      R"({"id":1,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1}x)",
      R"({"id":1,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1,})",
      R"([{"id":1,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1}])",
      "\xEF\xBB\xBF" R"({"id":1,"method":"execute","ring":0,"inputJson":"{}","budgetMs":1})",  // a byte order mark
      R"({"id":1,"method":"execute","ring":0,"inputJson":"{})",
      "",
  };
  for (const std::string& line : others) {
    // Made anew for each line, because a refused line can already have filled fields: the one with
    // the extra key "x" fails only after all five were read.
    ExecuteCall call;
    EXPECT_FALSE(read_execute_call(line, call)) << line;
  }
}

// Parses each line one edit away from a plain call both ways.
void compare_with_engine(executor::SessionRuntime& rt) {
  v8::Isolate* isolate = rt.isolate();
  // V8 needs the isolate entered, a handle scope open and a context entered before the parses
  // below. The handles of all lines live in this one scope until the function returns.
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = rt.runtime().context();
  v8::Context::Scope context_scope(context);

  const std::string base = R"({"id":12,"method":"execute","ring":3,"inputJson":"{\"a\":\"\\u00e9\u00e9\"}","budgetMs":40})";
  // The empty string removes a byte when put over one. Put in between, it leaves the line as it
  // was, so the unedited call is compared as well.
  const std::string bytes[] = {"", " ", "\"", "\\", "0", "9", ",", ":", "{", "}", "u", "e", ".", "-", "\x01", "\xC3\xA9"};
  std::vector<std::string> lines;
  // Runs one past the last byte so that text is also added at the end, where there is nothing to
  // replace. The base is 91 bytes long, which makes 92 positions to insert at.
  for (std::size_t at = 0; at <= base.size(); ++at) {
    for (const std::string& b : bytes) {
      lines.push_back(base.substr(0, at) + b + base.substr(at));
      if (at < base.size()) lines.push_back(base.substr(0, at) + b + base.substr(at + 1));
    }
  }
  int read = 0;
  for (const std::string& line : lines) {
    // Valid UTF-8 is a precondition of read_execute_call(), so other lines would prove nothing.
    if (!base::is_valid_utf8(line)) continue;
    ExecuteCall call;
    const bool ours = read_execute_call(line, call);
    // Many edits are syntax errors to the engine. Caught here, the exception of one line is gone
    // before the next is parsed.
    v8::TryCatch caught(isolate);
    v8::Local<v8::Value> parsed;
    const bool engine = v8::JSON::Parse(context, v8::String::NewFromUtf8(isolate, line.data(), v8::NewStringType::kNormal,
                                                                          static_cast<int>(line.size()))
                                                         .ToLocalChecked())
                            .ToLocal(&parsed);
    // The comparison goes one way: a line the engine takes and the reader refuses is fine, as the
    // guest then parses it.
    if (!ours) continue;
    ++read;
    // A failed ASSERT leaves only this function, so the calling test still tears down the runtime
    // and the loop.
    ASSERT_TRUE(engine && parsed->IsObject()) << line;
    v8::Local<v8::Object> object = parsed.As<v8::Object>();
    auto field = [&](const char* key) {
      return object->Get(context, v8::String::NewFromUtf8(isolate, key).ToLocalChecked()).ToLocalChecked();
    };
    // Five own properties, together with the five looked up by name below, mean that the reader
    // passed over no further key.
    EXPECT_EQ(object->GetOwnPropertyNames(context).ToLocalChecked()->Length(), 5u) << line;
    EXPECT_EQ(field("id")->NumberValue(context).FromJust(), call.id) << line;
    EXPECT_EQ(field("ring")->NumberValue(context).FromJust(), call.ring) << line;
    EXPECT_EQ(field("budgetMs")->NumberValue(context).FromJust(), call.budget_ms) << line;
    // NumberValue() converts, so an id of "12" would compare equal to 12 above; this check tells a
    // string from a number.
    EXPECT_TRUE(field("id")->IsNumber() && field("ring")->IsNumber() && field("budgetMs")->IsNumber()) << line;
    EXPECT_EQ(*v8::String::Utf8Value(isolate, field("method")), std::string("execute")) << line;
    v8::Local<v8::Value> input = field("inputJson");
    ASSERT_TRUE(input->IsString()) << line;
    // Compared as UTF-16 units, the form the reader produces, so no conversion can hide a
    // difference.
    std::u16string units(static_cast<std::size_t>(input.As<v8::String>()->Length()), u'\0');
    input.As<v8::String>()->Write(isolate, reinterpret_cast<std::uint16_t*>(units.data()));
    EXPECT_EQ(units, call.input_json) << line;
  }
  // Refused lines skip every check above, so without this lower bound a reader that refused
  // everything would pass.
  EXPECT_GT(read, 100);  // the edits that keep the form (spaces, digits, text) were read
}

// Every line one edit away from a plain call (each byte removed, and each of a
// few bytes put in at or over each position): a line read gives what the
// engine's parse gives, and a line that parse refuses is never read.
TEST(ExecuteCall, NeverDiffersFromTheEngineParse) {
  ASSERT_TRUE(runtime::init_process("zv_executor_ext_tests"));
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  {
    auto rt = executor::build_runtime(runtime::Mode::safe, &loop);
    compare_with_engine(*rt);
    rt.reset();
  }
  // One turn lets pending close callbacks run; uv_loop_close() fails with UV_EBUSY while a handle
  // is still open or closing.
  uv_run(&loop, UV_RUN_NOWAIT);
  EXPECT_EQ(uv_loop_close(&loop), 0);
}

}  // namespace
}  // namespace zv::executor_ext
