/*
 * Checks how a workspace id is read from and written to plain text, JSON and debug output. Parsing
 * takes several spellings, while writing gives one: lower case, hyphenated, without braces or
 * prefix. JSON goes by two routes, from text and from an already built value, and just the first
 * adds a line and column to its errors. The exact error texts are pinned, so a change of wording
 * fails here.
 */
#include "records/workspace_id.h"

#include <gtest/gtest.h>

namespace wexo::records {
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
  // expected string has none, which pins that width and alignment are ignored.
  EXPECT_EQ(fmt::format("{:40}|{:>40}|{}", id, ref, ref),
            fmt::format("{}|{}|{}", kText, kText, kText));
}

TEST(WorkspaceId, RefusesAnythingElse) {
  // The first text keeps all 32 digits and four hyphens but has one hyphen a place late. The last
  // shows that the prefix must be lower case, though the digits may be of either case.
  for (std::string_view text : {"67e55044-10b14-26f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8\n", "",
                                " 67e55044-10b1-426f-9247-bb680e5fe0c8", "work", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_FALSE(WorkspaceId::from_str(text)) << text;
  }
  // Groups count from zero: 67e55044 is group 0, so the five digits 10b14 are group 1.
  EXPECT_EQ(WorkspaceId::from_str("67e55044-10b14-26f-9247-bb680e5fe0c8").error().to_string(),
            "invalid group length in group 1: expected 4, found 5");
}

}  // namespace
}  // namespace wexo::records

namespace wexo::records {
namespace {

TEST(WorkspaceId, JsonStringOnly) {
  const std::string text = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // The column is where the reader stands after the closing quote: ten characters and two quotes
  // give 12, while the `at 1` inside the message counts within the string.
  auto id = json::from_str<WorkspaceId>("\"URN:uuid:x\"");
  EXPECT_EQ(id.error().to_string(),
            "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
            "[0-9a-fA-F-], found `U` at 1 at line 1 column 12");
  struct Case {
    std::string json, error;
  } refused[] = {
      {"null", "invalid type: null, expected a formatted UUID string at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected a formatted UUID string at line 1 column 1"},
      {"[]", "invalid type: sequence, expected a formatted UUID string at line 1 column 0"},
      {"\"67e55044\"", "UUID parsing failed: invalid length: expected length 32 for simple format, found 8 at line 1 column 10"},
  };
  for (const auto& c : refused) EXPECT_EQ(json::from_str<WorkspaceId>(c.json).error().to_string(), c.error) << c.json;

  const WorkspaceId parsed = json::from_str<WorkspaceId>("\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"").value();
  EXPECT_EQ(json::to_string(parsed), "\"" + text + "\"");
  EXPECT_EQ(json::to_value(parsed), json::Value(text));
  EXPECT_EQ(json::from_value<WorkspaceId>(json::Value(text)).value(), parsed);
  EXPECT_EQ(json::from_value<WorkspaceId>(json::Value(true)).error().to_string(),
            "invalid type: boolean `true`, expected a formatted UUID string");
  EXPECT_EQ(json::from_value<WorkspaceId>(json::Value("x")).error().to_string(),
            "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
            "[0-9a-fA-F-], found `x` at 1");

  // The optional form: null when absent.
  EXPECT_EQ(json::to_string(std::optional<WorkspaceId>()), "null");
  EXPECT_EQ(json::to_string(std::optional<WorkspaceId>(parsed)), "\"" + text + "\"");
}

TEST(WorkspaceId, DebugText) {
  const WorkspaceId id = WorkspaceId::from_str("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  EXPECT_EQ(debug(id), "WorkspaceId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
  EXPECT_EQ(debug_pretty(id), "WorkspaceId(\n    67e55044-10b1-426f-9247-bb680e5fe0c8,\n)");
  EXPECT_EQ(debug(std::optional<WorkspaceId>(id)), "Some(WorkspaceId(67e55044-10b1-426f-9247-bb680e5fe0c8))");
}

}  // namespace
}  // namespace wexo::records
