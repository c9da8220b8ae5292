/*
 * Pins the texts and codes of Error, which callers compare literally, and the two states of Result
 * and Status: each tests true on success and otherwise carries an Error.
 */
#include "zv/base/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace zv::base {
namespace {

// Hosts and tests match these texts.
TEST(Error, TextsOfSystemAndOtherErrors) {
  // An error made with other() has code 0, and its describe() is the bare message without an "(os
  // error N)" suffix.
  struct Case {
    Error error;
    bool system;
    int code;
    const char* message;
    const char* describe;
  } cases[] = {
      {Error::system(EEXIST), true, EEXIST, "File exists", "File exists (os error 17)"},
      {Error::system(ENOENT), true, ENOENT, "No such file or directory",
       "No such file or directory (os error 2)"},
      {Error::other("rings out of range"), false, 0, "rings out of range", "rings out of range"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.is_system(), c.system) << c.describe;
    EXPECT_EQ(c.error.os_code(), c.code) << c.describe;
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.describe(), c.describe);
  }
}

TEST(Result, HoldsAMoveOnlyValueOrAnError) {
  Result<std::unique_ptr<int>> value = std::make_unique<int>(7);
  ASSERT_TRUE(value);
  // The pointer is moved out through value(), since a unique_ptr cannot be copied.
  std::unique_ptr<int> taken = std::move(value.value());
  EXPECT_EQ(*taken, 7);

  Result<std::unique_ptr<int>> failed = Error::system(ENOMEM);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code(), ENOMEM);

  Status done;
  EXPECT_TRUE(done.ok());
  Status refused = Error::other("stopped");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "stopped");
  // Assigning an empty Status drops the earlier error and leaves success.
  refused = {};
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace zv::base
