/*
 * Checks that logging is on only while a Capture lives, and what it records.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace wexo::log {
namespace {

TEST(Log, NoSinkByDefaultAndCaptureSeesRecords) {
  EXPECT_FALSE(enabled());
  warn("wexo::test", "dropped {}", 1);
  {
    Capture cap;
    warn("wexo::test", "kept {}", 2);
    info("wexo::other", "info");
    // Two, not three: the warning sent before the capture is gone.
    ASSERT_EQ(cap.records().size(), 2u);
    EXPECT_EQ(cap.records()[0], (Record{Level::Warn, "wexo::test", "kept 2"}));
    EXPECT_EQ(cap.messages(Level::Info), std::vector<std::string>{"info"});
  }
  EXPECT_FALSE(enabled());
}

}  // namespace
}  // namespace wexo::log
