// Pane, tab and workspace addresses as the verbs take them.
#include "address.h"

#include <gtest/gtest.h>

namespace wexo::cli {
namespace {

// The accepted list ends at the largest 64-bit id and the refused list at one more than that,
// which pins the overflow limit. '+5' is refused here although parse_u64 takes a plus sign for
// numeric arguments.
TEST(PaneAddress, TakesAPercentOrBareDecimalId) {
  // The element type is deduced from the first entry, the one that spells out std::pair; the other
  // braces convert to it.
  for (auto [text, id] : {std::pair{"%42", 42ull}, {"42", 42ull}, {"%0042", 42ull}, {"18446744073709551615", ~0ull}}) {
    auto r = address::parse_pane(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, id) << text;
  }
  for (const char* text : {"%", "", "-1", "+5", "42a", "% 42", "%%4", "18446744073709551616"}) {
    auto r = address::parse_pane(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), "'" + std::string(text) + "' is not a pane address — panes look like %42");
  }
}

// A short decimal becomes an ordinal and a full id stays text, with or without '@'. The id mixes
// lower and upper case to show that its spelling is kept and not normalised.
TEST(TabAddress, TakesAnOrdinalOrAFullIdAsWritten) {
  const std::string id = "67e55044-10b1-426f-9247-BB680E5FE0C8";
  const std::vector<std::pair<std::string, TabAddress>> accepted = {{"@7", TabOrdinal{7}},
                                                                    {"7", TabOrdinal{7}},
                                                                    {"@0", TabOrdinal{0}},
                                                                    {id, TabIdText{id}},
                                                                    {"@" + id, TabIdText{id}}};
  for (const auto& [text, expected] : accepted) {
    auto r = address::parse_tab(text, std::nullopt);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, expected) << text;
  }
  // The near misses include a number too large for 64 bits, an id one character short, and one of
  // the right length whose last character is not hexadecimal.
  for (const std::string& text : std::vector<std::string>{"@", "", "@x", "@-1", "99999999999999999999", id.substr(1),
                                                          "@@7", id.substr(0, 35) + "g"}) {
    auto r = address::parse_tab(text, std::nullopt);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(),
              "'" + text + "' is not a tab address — @7 as numbered by `wexo pane ls`, or a full tab id");
  }
}

// Nothing is refused here: text that is not a complete id becomes a name, even when it is empty,
// is just the first group of an id, or has a trailing space. The accepted forms all print back as
// lower case with hyphens.
TEST(WorkspaceAddress, IsAnIdInAnyUuidFormElseAName) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const std::string& text :
       std::vector<std::string>{id, "67E5504410B1426F9247BB680E5FE0C8", "{" + id + "}", "urn:uuid:" + id}) {
    auto ws = address::parse_workspace(text);
    ASSERT_TRUE(std::holds_alternative<records::WorkspaceId>(ws)) << text;
    EXPECT_EQ(std::get<records::WorkspaceId>(ws).to_string(), id);
  }
  for (const std::string& text : std::vector<std::string>{"", "main", "67e55044", id + " "})
    EXPECT_EQ(address::parse_workspace(text), WorkspaceAddress(WorkspaceName{text})) << text;
}

}  // namespace
}  // namespace wexo::cli
