/*
 * Checks how Tab and PaneRecord are read from JSON and written back, and how PaneSeed is written.
 * The cases keep an absent key apart from a null one: absence may give a default, while null is
 * accepted just for fields that can be empty. The two writers also differ, as a Tab leaves out
 * some fields at their defaults and a PaneRecord writes all its keys. Lists and optional records
 * are checked last, through their debug text.
 */
#include <gtest/gtest.h>

#include "model/pane_record.h"
#include "model/tab.h"
#include "model_support.h"

namespace wexo::model {
namespace {

using testing::Case;
using testing::decoded;
using testing::kLeaf;
using testing::rewritten;
using testing::tab_with;

TEST(Tab, GetsAFreshIdOnlyWhenTheKeyIsAbsent) {
  // With no extra fields the text holds a root alone, so each of the two reads below has to make
  // its own id.
  const std::string text = tab_with("");
  auto a = json::from_str<Tab>(text), b = json::from_str<Tab>(text);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->id.value.version(), 4);
  // A null name is written, but group, last_auto and hibernated are left out while they hold their
  // defaults.
  EXPECT_EQ(json::to_string(*a), fmt::format(R"({{"id":"{}","name":null,"root":{}}})", a->id.to_string(), kLeaf));

  auto from_array = json::from_str<Tab>(fmt::format("[null,null,null,{}]", kLeaf));
  EXPECT_FALSE(from_array);  // null is not an id
  // The array order is id, name, group, last_auto, root, hibernated. Five elements reach as far as
  // root, and the missing sixth is taken as false.
  auto five = json::from_str<Tab>(fmt::format(R"(["67E55044-10B1-426F-9247-BB680E5FE0C8",null,null,null,{}])", kLeaf));
  ASSERT_TRUE(five) << five.error().to_string();
  EXPECT_FALSE(five->hibernated);
}

TEST(Tab, DecodesAndWritesBack) {
  // Both id strings end in a comma because tab_with places its argument directly before "root".
  // The input uses the urn prefix and capitals to show that the output is brought to one spelling.
  const std::string id = R"("id":"urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",)";
  const std::string out_id = R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)";
  // These texts are joined at run time, so the struct owns its strings; Case holds string views,
  // which would be left pointing into destroyed temporaries. The empty array reports length 4
  // because the first four elements can fall back to a default, and root, at index 4, is the first
  // that cannot. tab_with adds a root of its own, so passing one in makes the duplicate: the
  // second key ends at column 34.
  const struct {
    std::string input, expected;
  } cases[] = {
      {tab_with(id + R"("name":null,"group":null,"last_auto":null,"hibernated":false,"pid":[1],)"),
       "{" + out_id + R"("name":null,"root":{"Leaf":{"pane":1}}})"},
      {tab_with(id + R"("hibernated":true,"last_auto":{"ssh_host":"h"},"name":"n","group":"67e55044bb680e5fe0c8426f924710b1",)"),
       "{" + out_id +
           R"("name":"n","group":"67e55044-bb68-0e5f-e0c8-426f924710b1","last_auto":{"ssh_host":"h"},"root":{"Leaf":{"pane":1}},"hibernated":true})"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "error: missing field `root` at line 1 column 45"},
      {tab_with(R"("id":null,)"), "error: invalid type: null, expected a formatted UUID string at line 1 column 10"},
      {tab_with(R"("id":"x",)"), "error: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1 at line 1 column 9"},
      {tab_with(R"("hibernated":null,)"), "error: invalid type: null, expected a boolean at line 1 column 18"},
      {tab_with(R"("root":null,)"), "error: expected value at line 1 column 9"},
      {tab_with(std::string(R"("root":)") + std::string(kLeaf) + ","), "error: duplicate field `root` at line 1 column 34"},
      {"[]", "error: invalid length 4, expected struct Tab with 6 elements at line 1 column 2"},
      {"7", "error: invalid type: integer `7`, expected struct Tab at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten<Tab>(c.input), c.expected) << c.input;
  for (const auto& c : cases) {
    if (c.expected.starts_with("error")) continue;
    auto tab = json::from_str<Tab>(c.input);
    EXPECT_EQ(json::to_string(json::to_value(*tab)), c.expected);
    // This equality relies on each accepted case giving an id; without one, the first read would
    // hold a random id that the fixed expected text could not contain.
    EXPECT_EQ(json::from_str<Tab>(c.expected), tab);
  }
}

TEST(PaneRecord, DecodesAndWritesBack) {
  // Only id is required, so {"id":5} and [5] give the same record. The longer array stops after
  // agent, its sixth element, and shell and live take their defaults. Null is fine for cwd or
  // agent but refused for title and live, which can be absent but not empty. Agent facts follow
  // the same pattern, with the agent name as their one required field.
  const Case cases[] = {
      {R"({"id":5})", R"({"id":5,"cwd":null,"title":"","osc_title":null,"ssh_spec":null,"agent":null,"shell":null,"live":false})"},
      {"[5]", R"({"id":5,"cwd":null,"title":"","osc_title":null,"ssh_spec":null,"agent":null,"shell":null,"live":false})"},
      {R"({"pid":9,"id":5,"cwd":"/w","title":"bash","osc_title":null,"ssh_spec":null,"agent":{"agent":"Codex"},"shell":{"program":"/bin/sh"},"live":true})",
       R"({"id":5,"cwd":"/w","title":"bash","osc_title":null,"ssh_spec":null,"agent":{"agent":"Codex","session_id":null,"launch_argv":null,"status":null},"shell":{"program":"/bin/sh","args":[],"args_are_wexo_defaults":false},"live":true})"},
      {R"([5,null,"t",null,null,["Gemini","s1",["gemini","-i","x"],"waiting"]])",
       R"({"id":5,"cwd":null,"title":"t","osc_title":null,"ssh_spec":null,"agent":{"agent":"Gemini","session_id":"s1","launch_argv":["gemini","-i","x"],"status":"waiting"},"shell":null,"live":false})"},
      {"{}", "error: missing field `id` at line 1 column 2"},
      {"[]", "error: invalid length 0, expected struct PaneRecord with 8 elements at line 1 column 2"},
      {R"({"id":-1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {R"({"id":5,"title":null})", "error: invalid type: null, expected a string at line 1 column 20"},
      {R"({"id":5,"live":null})", "error: invalid type: null, expected a boolean at line 1 column 19"},
      {R"({"id":5,"id":6})", "error: duplicate field `id` at line 1 column 12"},
      {R"({"id":5,"agent":{"session_id":"s"}})", "error: missing field `agent` at line 1 column 34"},
      {R"({"id":5,"agent":[]})", "error: invalid length 0, expected struct AgentFacts with 4 elements at line 1 column 18"},
      {R"({"id":5,"agent":7})", "error: invalid type: integer `7`, expected struct AgentFacts at line 1 column 17"},
      {R"({"id":5,"agent":{"agent":"Claude","status":"busy"}})",
       "error: unknown variant `busy`, expected one of `idle`, `working`, `waiting`, `done` at line 1 column 49"},
      {R"({"id":5,"ssh_spec":{"host":"h"}})", "error: missing field `port` at line 1 column 31"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten<PaneRecord>(c.input), c.expected) << c.input;
  // Agent names are compared exactly, case included.
  EXPECT_TRUE(rewritten<PaneRecord>(R"({"id":5,"agent":{"agent":"claude"}})")
                  .starts_with("error: unknown variant `claude`, expected one of `Claude`, `Codex`"));
}

TEST(PaneRecord, ListsKeepOrderAndFailWhole) {
  // The printed list starts with "[PaneRecord { ", which is 14 characters, so finding "id: 2" at
  // 14 proves that the record sent first stays first.
  EXPECT_EQ(decoded<std::vector<PaneRecord>>(R"([{"id":2},{"id":1}])").find("id: 2"), 14u);
  // One bad record fails the whole list; the good record before it is not handed back.
  EXPECT_EQ(decoded<std::vector<PaneRecord>>(R"([{"id":1},{"id":"x"}])"),
            "error: invalid type: string \"x\", expected u64 at line 1 column 19");
  // Leading white space is skipped before null is recognised. The word must then be complete:
  // "nul" runs out of text at column 3, and "nil" is refused at column 2, its first wrong letter.
  EXPECT_EQ(decoded<std::optional<PaneRecord>>(" null"), "None");
  EXPECT_EQ(decoded<std::optional<PaneRecord>>("nul"), "error: EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(decoded<std::optional<PaneRecord>>("nil"), "error: expected ident at line 1 column 2");
}

TEST(PaneSeed, WritesEveryKey) {
  // Empty optionals are written as null here and not left out.
  EXPECT_EQ(json::to_string(PaneSeed{3, "/tmp", {}, {}, {}}),
            R"({"pane":3,"cwd":"/tmp","ssh_spec":null,"agent":null,"shell":null})");
}

}  // namespace
}  // namespace wexo::model
