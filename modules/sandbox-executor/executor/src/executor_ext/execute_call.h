// The execute calls among the host's call lines, read without the engine.
// An execute call carries its input as a JSON text inside the call's own
// JSON: parsed in the guest, the input was scanned and copied once as a
// string of the call and then parsed again. Read here, the guest gets the
// call's fields and the input text, and parses only the input.
#pragma once

#include <string>
#include <string_view>

namespace zv::executor_ext {

struct ExecuteCall {
  double id = 0;
  double ring = 0;
  double budget_ms = 0;
  std::u16string input_json;  // the text of "inputJson", its escapes undone
};

// Reads `line` (valid UTF-8) when it is an execute call in the plain form a
// host writes: one JSON object with exactly the keys "id", "method", "ring",
// "inputJson" and "budgetMs", once each and in any order, "method" being
// "execute", the numbers integers of at most 15 digits, keys and "method"
// without escapes. False for every other line, which the guest parses itself;
// a line read here gives the fields that parse would give.
bool read_execute_call(std::string_view line, ExecuteCall& call);

}  // namespace zv::executor_ext
