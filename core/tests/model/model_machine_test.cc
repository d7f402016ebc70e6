/*
 * Checks how Workspace, Machine and ReopenedTab are read from JSON, and how a Workspace is
 * written. Expected results are whole strings, with a decoding failure appearing as "error: " and
 * its message. Accepted Workspace texts take two further routes, through a json::Value tree and
 * back through the reader, and these must agree with the direct one. The remaining tests cover
 * defaults, references between ids that do not match, and optional values.
 */
#include <gtest/gtest.h>

#include "model/machine.h"
#include "model_support.h"

namespace wexo::model {
namespace {

using testing::decoded;
using testing::kLeaf;
using testing::rewritten;
using testing::tab_with;

// The one id serves for workspaces, tabs and active tabs alike, since reading does not ask for
// distinct ids.
constexpr std::string_view kWsId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Workspace, EmptyFormsGetDefaultsAndAFreshId) {
  for (std::string_view text : {"{}", "[]"}) {
    // The same text is decoded twice because a missing id is made up during reading, so two
    // results must differ in it.
    auto a = json::from_str<Workspace>(text), b = json::from_str<Workspace>(text);
    ASSERT_TRUE(a && b) << text;
    EXPECT_NE(a->id, b->id);
    // Version 4 is the random kind of UUID.
    EXPECT_EQ(a->id.value.version(), 4);
    Workspace expected;
    // Taking over the generated id leaves the comparison to judge the other fields against a
    // default Workspace.
    expected.id = a->id;
    EXPECT_EQ(*a, expected);
    const std::string written = json::to_string(*a);
    EXPECT_EQ(written, fmt::format(R"({{"id":"{}","name":null,"last_active":0,"tabs":[],"active_tab":null}})", a->id));
    // The value tree must print the same text, which also fixes the order of its keys.
    EXPECT_EQ(json::to_string(json::to_value(*a)), written);
  }
}

TEST(Workspace, DecodesAndWritesBack) {
  // This is an unfinished object, with an open brace and a trailing comma; each case that uses it
  // supplies the remaining keys and the closing brace.
  const std::string head = fmt::format(R"({{"id":"{}",)", kWsId);
  const std::string tab = fmt::format(R"({{"id":"{}","name":null,"root":{}}})", kWsId, kLeaf);
  // The second entry must stay at index 1, because the checks after the loop decode it again. An
  // attachment, groups or closed list that is null or empty is left out of the output, while name,
  // tabs and active_tab are written even when null or empty. In array form the order is id, name,
  // last_active, tabs, active_tab, attachment, groups, closed. A repeated key is refused at the
  // end of its name: column 17 for the second "tabs", before its value is read.
  const struct {
    std::string input, expected;
  } cases[] = {
      {R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","groups":{},"closed":[],"name":null,"attachment":null,"active_tab":null})",
       head + R"("name":null,"last_active":0,"tabs":[],"active_tab":null})"},
      {head + R"("attachment":{"token":"secret","since":3,"hostname":"laptop"},"last_active":7,"name":"w","x":{"y":[]}})",
       head + R"("name":"w","last_active":7,"tabs":[],"active_tab":null,"attachment":{"hostname":"laptop","since":3}})"},
      {head + R"("attachment":{}})", head + R"("name":null,"last_active":0,"tabs":[],"active_tab":null,"attachment":{"hostname":"","since":0}})"},
      {fmt::format(R"(["{}","w",1,[{}],"{}",["h",2],{{"ungrouped_collapsed":true}},[[{},9]]])", kWsId, tab, kWsId, tab),
       head + R"("name":"w","last_active":1,"tabs":[)" + tab + fmt::format(R"(],"active_tab":"{}","attachment":{{"hostname":"h","since":2}},"groups":{{"ungrouped_collapsed":true}},"closed":[{{"tab":{},"closed_at":9}}]}})", kWsId, tab)},
      {head + R"("closed":[{"tab":)" + tab + "}]}",
       head + R"("name":null,"last_active":0,"tabs":[],"active_tab":null,"closed":[{"tab":)" + tab + R"(,"closed_at":0}]})"},
      {R"({"id":null})", "error: invalid type: null, expected a formatted UUID string at line 1 column 10"},
      {R"({"last_active":null})", "error: invalid type: null, expected u64 at line 1 column 19"},
      {R"({"last_active":-1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"last_active":1.5})", "error: invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
      {R"({"tabs":null})", "error: invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"groups":null})", "error: invalid type: null, expected struct WorkspaceGroups at line 1 column 14"},
      {R"({"closed":null})", "error: invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"tabs":[],"tabs":[]})", "error: duplicate field `tabs` at line 1 column 17"},
      {R"({"closed":[{"closed_at":1}]})", "error: missing field `tab` at line 1 column 26"},
      {R"({"closed":[[]]})", "error: invalid length 0, expected struct ClosedTab with 2 elements at line 1 column 13"},
      {R"({"closed":[7]})", "error: invalid type: integer `7`, expected struct ClosedTab at line 1 column 12"},
      {R"({"attachment":7})", "error: invalid type: integer `7`, expected struct Attachment at line 1 column 15"},
      {R"({"attachment":nul})", "error: expected ident at line 1 column 18"},
      {R"({"id":"x","y":1,"id":"z"})", "error: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1 at line 1 column 9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewritten<Workspace>(c.input), c.expected) << c.input;
    // An expected error is a message and not JSON, so the remaining checks have nothing to decode.
    if (c.expected.starts_with("error")) continue;
    auto ws = json::from_str<Workspace>(c.input);
    EXPECT_EQ(json::to_string(json::to_value(*ws)), c.expected);
    // Reading the output again must give an equal workspace, which shows that the keys left out
    // stood for defaults. The id is in every expected text, so no fresh one can upset the
    // comparison.
    EXPECT_EQ(json::from_str<Workspace>(c.expected), ws);
  }
  auto ws = json::from_str<Workspace>(cases[1].input);
  // The input does carry a token, but reading drops it and leaves the field empty.
  EXPECT_EQ(ws->attachment->token, "");
  EXPECT_EQ(debug(*ws->attachment), R"(Attachment { token: "", hostname: "laptop", since: 3 })");
}

TEST(Machine, ReadsWithoutCheckingCrossReferences) {
  // Both references dangle: the leaf names pane 1 while the only record is pane 9, and active_tab
  // names an id the tab does not have, since the tab gives none and gets a fresh one. Reading
  // succeeds all the same, so code using a Machine must cope with a failed lookup.
  const std::string text = fmt::format(
      R"({{"panes":[{{"id":9}}],"workspaces":[{{"id":"{}","active_tab":"{}","tabs":[{{"root":{{"Leaf":[1]}}}}]}}]}})", kWsId,
      kWsId);
  auto m = json::from_str<Machine>(text);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->workspaces.size(), 1u);
  EXPECT_EQ(m->panes.size(), 1u);
  EXPECT_EQ(decoded<Machine>("{}"), "Machine { workspaces: [], panes: [] }");
  EXPECT_EQ(decoded<Machine>("[[],[]]"), "Machine { workspaces: [], panes: [] }");
  EXPECT_EQ(decoded<Machine>(R"({"workspaces":null})"), "error: invalid type: null, expected a sequence at line 1 column 18");
  // A Machine has two elements in array form. After the comma at column 7, a third value is
  // trailing characters and a closing bracket is a trailing comma, both reported at column 8.
  EXPECT_EQ(decoded<Machine>("[[],[],[]]"), "error: trailing characters at line 1 column 8");
  EXPECT_EQ(decoded<Machine>("[[],[],]"), "error: trailing comma at line 1 column 8");
}

TEST(ReopenedTab, NullOrATabWithDefaults) {
  EXPECT_EQ(decoded<std::optional<ReopenedTab>>("null"), "None");
  // The insert and the final brace wrap the tab, giving {"tab":{"root":{"Leaf":{"pane":1}}}}, so
  // closed_at and panes are both absent.
  auto r = json::from_str<std::optional<ReopenedTab>>(tab_with("").insert(0, R"({"tab":)") + "}");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ((*r)->closed_at, 0u);
  EXPECT_TRUE((*r)->panes.empty());
  // A missing field is known only once the object ends, so the error points at the closing brace,
  // column 12.
  EXPECT_EQ(decoded<ReopenedTab>(R"({"panes":[]})"), "error: missing field `tab` at line 1 column 12");
  EXPECT_EQ(decoded<ReopenedTab>("[]"), "error: invalid length 0, expected struct ReopenedTab with 3 elements at line 1 column 2");
  // Anything other than null goes on to the reader for the struct, which is why the message names
  // ReopenedTab and not an optional.
  EXPECT_EQ(decoded<std::optional<ReopenedTab>>("true"), "error: invalid type: boolean `true`, expected struct ReopenedTab at line 1 column 4");
}

}  // namespace
}  // namespace wexo::model
