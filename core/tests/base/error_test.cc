/*
 * Checks that errors keep their kind and text as they are built, wrapped in context and passed up
 * through results.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace wexo {
namespace {

TEST(Error, OsErrorRendersMessageAndNumber) {
  Error e = Error::os(ENOENT);
  EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  EXPECT_EQ(e.to_string(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.os_code(), 2);
}

TEST(Error, ContextChainIsOutermostFirst) {
  // Each context call wraps what is there, so the last one added is read first, while the kind
  // stays that of the innermost error.
  Error e = Error(ErrorKind::InvalidData, "bad byte").context("reading frame").context("connecting");
  EXPECT_EQ(e.to_string(), "connecting: reading frame: bad byte");
  EXPECT_EQ(e.chain(), (std::vector<std::string>{"connecting", "reading frame", "bad byte"}));
  EXPECT_EQ(e.kind(), ErrorKind::InvalidData);
}

Result<int> parse_positive(int v) {
  if (v <= 0) return fail(ErrorKind::InvalidInput, "not positive");
  return v;
}

Result<int> doubled(int v) {
  // On failure the macro returns the error from this function, so -1 never reaches the doubling; 4
  // is unwrapped and gives 8.
  int x = WEXO_TRY(parse_positive(v));
  return x * 2;
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(doubled(4).value(), 8);
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "not positive");
}

}  // namespace
}  // namespace wexo
