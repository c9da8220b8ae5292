/*
 * Checks that normalize_path works on the text alone: ".." at the root stays there, and an empty
 * path becomes "/".
 */
#include "zv/base/path.h"

#include <gtest/gtest.h>

namespace zv::base {
namespace {

TEST(Path, NormalizesLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b/../c", "/a/c"}, {"a//b/", "/a/b"}, {"/../..", "/"}, {"", "/"}, {"/store/x/../../etc", "/etc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

}  // namespace
}  // namespace zv::base
