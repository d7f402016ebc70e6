/*
 * Checks which spellings of a UUID parse into a workspace id, that each prints back in lower-case
 * hyphenated form, and how a bad one is reported.
 */
#include "core/workspace_id.h"

#include <gtest/gtest.h>

namespace wexo::core {
namespace {

constexpr std::string_view kText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(WorkspaceId, PrintsOneFormWhateverWasParsed) {
  EXPECT_EQ(WorkspaceId{}.to_string(), "00000000-0000-0000-0000-000000000000");
  for (std::string_view form : {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
                                "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto id = WorkspaceId::from_str(form);
    ASSERT_TRUE(id) << form;
    EXPECT_EQ(id->to_string(), kText);
    EXPECT_EQ(*id, WorkspaceId::from_str(kText).value());
  }
  const WorkspaceId id = WorkspaceId::from_str(kText).value();
  const WorkspaceId& ref = id;
  // The text has 36 characters, so a width of 40 would add four spaces if it were honoured; the
  // expected string has none.
  EXPECT_EQ(fmt::format("{:40}|{:>40}|{}", id, ref, ref),
            fmt::format("{}|{}|{}", kText, kText, kText));
}

TEST(WorkspaceId, RefusesAnythingElse) {
  for (std::string_view text : {"67e55044-10b14-26f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8\n", "",
                                " 67e55044-10b1-426f-9247-bb680e5fe0c8", "work", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_FALSE(WorkspaceId::from_str(text)) << text;
  }
  // The digits still total 32 (8+5+3+4+12), so only the check on each group's length catches this
  // one. Groups count from zero: "10b14" is group 1.
  EXPECT_EQ(WorkspaceId::from_str("67e55044-10b14-26f-9247-bb680e5fe0c8").error().to_string(),
            "invalid group length in group 1: expected 4, found 5");
}

}  // namespace
}  // namespace wexo::core
