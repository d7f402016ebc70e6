/*
 * Checks the JSON and debug forms of LayoutDelta, a variant holding one change to a workspace's
 * layout. JSON cases mostly go through rewritten, which decodes a text and writes it back, or
 * gives "error: " with the decoding message, so a single string comparison covers the reader, the
 * writer and the failures. One table holds accepted spellings, another refused ones, and later
 * tests look into decoded values and their debug text. Ids are spliced in with fmt, which is why
 * literal braces are doubled in those templates.
 */
#include <gtest/gtest.h>

#include "model/layout_delta.h"
#include "model_support.h"

namespace wexo::model {
namespace {

using testing::rewritten;

// The refusal columns count on these 36 characters. In {"ratio_changed":{"tab":"..."}} the quoted
// id fills columns 25 to 62, so the closing brace that reveals the missing path is column 63.
constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Each kind in its object form, written back unchanged, and the same data in the array form.
TEST(LayoutDelta, EveryKindInBothForms) {
  // The quotes are part of the string, so it can stand as an object value or an array element
  // without further quoting.
  const std::string id = fmt::format("\"{}\"", kId);
  const std::string tab = fmt::format(R"({{"id":{},"name":null,"root":{{"Leaf":{{"pane":1}}}}}})", id);
  // Every key is spelled out because the writer emits nulls and defaults for a pane. The array
  // inputs below give just [1]: elements left off the end take their defaults, and the output must
  // still be this full text.
  const std::string pane = R"({"id":1,"cwd":null,"title":"","osc_title":null,"ssh_spec":null,"agent":null,"shell":null,"live":false})";
  const std::string ws = fmt::format(R"({{"id":{},"name":"w","last_active":0,"tabs":[],"active_tab":null}})", id);
  // In array form the outer brackets hold the variant's fields in order, so groups_changed with
  // [[]] carries one field, an empty groups value. A trailing last_auto may be left off, as in the
  // second tab_regrouped case, where two of three elements are given.
  const struct {
    std::string object, array;
  } cases[] = {
      {fmt::format(R"({{"workspace_created":{{"workspace":{}}}}})", ws), fmt::format(R"({{"workspace_created":[{}]}})", ws)},
      {R"({"workspace_renamed":{"name":"n"}})", R"({"workspace_renamed":["n"]})"},
      {R"({"workspace_renamed":{"name":null}})", R"({"workspace_renamed":[null]})"},
      {R"("workspace_deleted")", R"({"workspace_deleted":null})"},
      {R"({"workspace_touched":{"last_active":7}})", R"({"workspace_touched":[7]})"},
      {fmt::format(R"({{"active_tab_changed":{{"tab":{}}}}})", id), fmt::format(R"({{"active_tab_changed":[{}]}})", id)},
      {fmt::format(R"({{"tab_created":{{"at":2,"tab":{}}}}})", tab), fmt::format(R"({{"tab_created":[2,{}]}})", tab)},
      {fmt::format(R"({{"tab_closed":{{"tab":{}}}}})", id), fmt::format(R"({{"tab_closed":[{}]}})", id)},
      {fmt::format(R"({{"tab_renamed":{{"tab":{},"name":"t"}}}})", id), fmt::format(R"({{"tab_renamed":[{},"t"]}})", id)},
      {fmt::format(R"({{"tab_moved":{{"tab":{},"to":0}}}})", id), fmt::format(R"({{"tab_moved":[{},0]}})", id)},
      {fmt::format(R"({{"tab_regrouped":{{"tab":{},"group":{},"last_auto":{{"repo":"/r"}}}}}})", id, id),
       fmt::format(R"({{"tab_regrouped":[{},{},{{"repo":"/r"}}]}})", id, id)},
      {fmt::format(R"({{"tab_regrouped":{{"tab":{},"group":null,"last_auto":null}}}})", id),
       fmt::format(R"({{"tab_regrouped":[{},null]}})", id)},
      {R"({"groups_changed":{"groups":{}}})", R"({"groups_changed":[[]]})"},
      {fmt::format(R"({{"tab_restructured":{{"tab":{},"pane":{}}}}})", tab, pane),
       fmt::format(R"({{"tab_restructured":[{},[1]]}})", tab)},
      {fmt::format(R"({{"ratio_changed":{{"tab":{},"path":["a","b"],"ratio":0.3}}}})", id),
       fmt::format(R"({{"ratio_changed":[{},["a","b"],0.3]}})", id)},
      {fmt::format(R"({{"pane_facts":{{"pane":{}}}}})", pane), R"({"pane_facts":[[1]]})"},
  };
  // The object text is the expected output for both spellings, so the array form is accepted as
  // input while the writer keeps to the object form.
  for (const auto& c : cases) {
    EXPECT_EQ(rewritten<LayoutDelta>(c.object), c.object);
    EXPECT_EQ(rewritten<LayoutDelta>(c.array), c.object) << c.array;
  }
}

TEST(LayoutDelta, RefusesWhatTheServerNeverSends) {
  const std::string id = fmt::format("\"{}\"", kId);
  // The messages are compared whole, column included, so changing an input's spacing or length
  // moves the expected column. Too few array elements give an invalid length, while one too many
  // is reported as trailing characters. An object holds one variant: with a second key "x" after
  // workspace_touched, reading fails at column 38, the brace that ends the first value.
  const struct {
    std::string input, expected;
  } cases[] = {
      {R"("tab_closed")", "error: invalid type: unit variant, expected struct variant at line 1 column 12"},
      {R"("Tab_Closed")",
       "error: unknown variant `Tab_Closed`, expected one of `workspace_created`, `workspace_renamed`, "
       "`workspace_deleted`, `workspace_touched`, `active_tab_changed`, `tab_created`, `tab_closed`, "
       "`tab_renamed`, `tab_moved`, `tab_regrouped`, `groups_changed`, `tab_restructured`, `ratio_changed`, "
       "`pane_facts` at line 1 column 12"},
      {R"({"workspace_deleted":{}})", "error: invalid type: map, expected unit at line 1 column 21"},
      {R"({"workspace_touched":{"last_active":1},"x":1})", "error: expected value at line 1 column 38"},
      {"{}", "error: expected value at line 1 column 2"},
      {"7", "error: expected value at line 1 column 1"},
      {"[]", "error: expected value at line 1 column 1"},
      {"null", "error: expected value at line 1 column 1"},
      {R"({"tab_closed":{"x":1}})", "error: missing field `tab` at line 1 column 21"},
      {R"({"tab_closed":null})", "error: invalid type: null, expected struct variant LayoutDelta::TabClosed at line 1 column 18"},
      {R"({"tab_created":{}})", "error: missing field `at` at line 1 column 17"},
      {fmt::format(R"({{"ratio_changed":{{"tab":{}}}}})", id), "error: missing field `path` at line 1 column 63"},
      {fmt::format(R"({{"ratio_changed":{{"tab":{},"path":[]}}}})", id), "error: missing field `ratio` at line 1 column 73"},
      {fmt::format(R"({{"ratio_changed":{{"tab":{},"path":[],"ratio":null}}}})", id),
       "error: invalid type: null, expected f32 at line 1 column 85"},
      {fmt::format(R"({{"tab_renamed":[{}]}})", id),
       "error: invalid length 1, expected struct variant LayoutDelta::TabRenamed with 2 elements at line 1 column 55"},
      {fmt::format(R"({{"tab_regrouped":[{}]}})", id),
       "error: invalid length 1, expected struct variant LayoutDelta::TabRegrouped with 3 elements at line 1 column 57"},
      {R"({"workspace_touched":[]})",
       "error: invalid length 0, expected struct variant LayoutDelta::WorkspaceTouched with 1 element at line 1 column 23"},
      {fmt::format(R"({{"tab_closed":[{},1]}})", id), "error: trailing characters at line 1 column 55"},
      {fmt::format(R"({{"tab_closed":[{},]}})", id), "error: trailing comma at line 1 column 55"},
      {fmt::format(R"({{"tab_moved":{{"tab":{},"to":-1}}}})", id), "error: invalid value: integer `-1`, expected u64 at line 1 column 66"},
      {fmt::format(R"({{"tab_moved":{{"tab":{},"to":2.5}}}})", id),
       "error: invalid type: floating point `2.5`, expected u64 at line 1 column 67"},
  };
  // If an input were accepted by mistake, rewritten would return its JSON instead of a message,
  // and the comparison would still fail.
  for (const auto& c : cases) EXPECT_EQ(rewritten<LayoutDelta>(c.input), c.expected) << c.input;
}

TEST(LayoutDelta, CarriesValuesAsTheServerSentThem) {
  // 1e40 is beyond the largest 32-bit float, about 3.4e38, and is read as infinity instead of
  // being refused.
  auto inf = json::from_str<LayoutDelta>(fmt::format(R"({{"ratio_changed":{{"tab":"{}","path":[],"ratio":1e40}}}})", kId));
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(get<delta::RatioChanged>(*inf).ratio));
  // JSON has no number for infinity, so it goes out as null. The refusal table shows that a null
  // ratio is not read back, so this value does not survive a round trip.
  EXPECT_EQ(json::to_string(*inf), fmt::format(R"({{"ratio_changed":{{"tab":"{}","path":[],"ratio":null}}}})", kId));

  // A whole number is accepted where a float is expected, and 1 has an exact float form, so plain
  // equality holds.
  auto one = json::from_str<LayoutDelta>(fmt::format(R"({{"ratio_changed":["{}",[],1]}})", kId));
  EXPECT_EQ(get<delta::RatioChanged>(*one).ratio, 1.0f);

  // Ids are read in either letter case and written in lower case; the unknown key "extra" is
  // skipped and does not return.
  EXPECT_EQ(rewritten<LayoutDelta>(R"({"tab_closed":{"tab":"67E55044-10B1-426F-9247-BB680E5FE0C8","extra":1}})"),
            fmt::format(R"({{"tab_closed":{{"tab":"{}"}}}})", kId));
  // An id without hyphens is accepted too. In object form an absent name becomes null, whereas the
  // one-element array form of tab_renamed is refused for its length.
  EXPECT_EQ(rewritten<LayoutDelta>(R"({"tab_renamed":{"tab":"67e5504410b1426f9247bb680e5fe0c8"}})"),
            fmt::format(R"({{"tab_renamed":{{"tab":"{}","name":null}}}})", kId));
}

TEST(LayoutDelta, DebugText) {
  auto moved = json::from_str<LayoutDelta>(fmt::format(R"({{"tab_moved":["{}",2]}})", kId));
  EXPECT_EQ(debug(*moved), fmt::format("TabMoved {{ tab: TabId({}), to: 2 }}", kId));
  // A variant without fields prints as its bare name, with no braces.
  EXPECT_EQ(debug(*json::from_str<LayoutDelta>(R"("workspace_deleted")")), "WorkspaceDeleted");
  auto ratio = json::from_str<LayoutDelta>(fmt::format(R"({{"ratio_changed":["{}",["a","b"],0.25]}})", kId));
  // Path sides print as capital A and B here, although their JSON spelling is lower case.
  EXPECT_EQ(debug(*ratio), fmt::format("RatioChanged {{ tab: TabId({}), path: [A, B], ratio: 0.25 }}", kId));
  // The pretty form puts each nested value on its own line, four spaces deeper per level and with
  // a trailing comma, even inside Some.
  EXPECT_EQ(debug_pretty(*json::from_str<LayoutDelta>(R"({"workspace_renamed":{"name":"x"}})")),
            "WorkspaceRenamed {\n    name: Some(\n        \"x\",\n    ),\n}");
}

}  // namespace
}  // namespace wexo::model
