/*
 * Checks the literals json_string builds: quotes, backslashes and control bytes are escaped, while
 * UTF-8 bytes pass unchanged.
 */
#include "zv/base/json.h"

#include <gtest/gtest.h>

namespace zv::base {
namespace {

TEST(Json, StringLiterals) {
  EXPECT_EQ(json_string("main"), "\"main\"");
  EXPECT_EQ(json_string("a\"b\\c\nd\x01\x1f\b\f\r\t\xc3\xa9"),
            "\"a\\\"b\\\\c\\nd\\u0001\\u001f\\b\\f\\r\\t\xc3\xa9\"");
}

}  // namespace
}  // namespace zv::base
