// Tab and workspace addresses looked up in a machine snapshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resolve.h"

namespace wexo::cli {
namespace {

// Tab ids are derived from the workspace id: its first 35 characters followed by the tab's index.
// With kB, index 1 gives aaaabbbb-0000-4000-8000-000000000001. The index must stay a single digit,
// as an id has 36 characters, so `tabs` may be 10 at most.
model::Workspace workspace(const std::string& id, std::optional<std::string> name, int tabs) {
  model::Workspace ws;
  // The parse result is dereferenced unchecked, so `id` must be a well-formed id.
  ws.id = *records::WorkspaceId::parse(id);
  ws.name = std::move(name);
  for (int i = 0; i < tabs; ++i) {
    model::Tab t;
    t.id = records::TabId{*Uuid::parse(id.substr(0, 35) + std::to_string(i))};
    ws.tabs.push_back(std::move(t));
  }
  return ws;
}

// kA and kB share their first four characters and part at the fifth, which gives the prefix cases
// one ambiguous text, "aaaa", and one unique text, "aaaab".
const std::string kA = "aaaaaaaa-0000-4000-8000-000000000000";
const std::string kB = "aaaabbbb-0000-4000-8000-000000000000";
const std::string kC = "cccccccc-0000-4000-8000-000000000000";

// Tab counts of 3, 2 and 1 give the ordinals 1 to 3, 4 to 5, and 6. The name "work" is used twice
// so that a lookup by name can be ambiguous.
std::vector<model::Workspace> machine() {
  // "cccc" is also the start of the third workspace's id: a name wins over a prefix.
  return {workspace(kA, "work", 3), workspace(kB, "cccc", 2), workspace(kC, "work", 1)};
}

TEST(Lookup, TabOrdinalsCountAcrossWorkspacesAndIdsCompareAsText) {
  const auto ws = machine();
  struct Case {
    TabAddress address;
    std::optional<TabRef> found;
    std::string err = "";
  };
  // Ordinals 0 and 7 lie just outside the six tabs. The upper-case id spells an existing tab, yet
  // is not found, because the text is compared as it stands.
  const std::vector<Case> cases = {
      {TabOrdinal{1}, TabRef{ws[0].id, ws[0].tabs[0].id}},
      {TabOrdinal{4}, TabRef{ws[1].id, ws[1].tabs[0].id}},
      {TabOrdinal{6}, TabRef{ws[2].id, ws[2].tabs[0].id}},
      {TabOrdinal{0}, std::nullopt, "no tab @0 — `wexo pane ls` shows the @ numbers"},
      {TabOrdinal{7}, std::nullopt, "no tab @7 — `wexo pane ls` shows the @ numbers"},
      {TabIdText{ws[1].tabs[1].id.to_string()}, TabRef{ws[1].id, ws[1].tabs[1].id}},
      {TabIdText{"AAAABBBB-0000-4000-8000-000000000001"}, std::nullopt,
       "no tab with id AAAABBBB-0000-4000-8000-000000000001 on this machine"},
  };
  // A failed ASSERT leaves the whole test, so the result is dereferenced only when it holds a
  // value.
  for (const Case& c : cases) {
    auto r = resolve::tab(ws, c.address, std::nullopt);
    if (c.found) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, *c.found);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.err);
    }
  }
  const resolve::TabOrdinals ordinals(ws);
  // Three tabs of the first workspace come before it, and it is the second of its own: 3 + 2 = 5.
  EXPECT_EQ(ordinals.of(ws[1].tabs[1].id), 5u);
  EXPECT_EQ(ordinals.of(records::TabId{*Uuid::parse("11111111-0000-4000-8000-000000000000")}), std::nullopt);
  // A snapshot that holds one tab twice numbers it where it comes first.
  auto twice = ws;
  // The repeated tab now stands at positions 2 and 7; the lookup must give 2.
  twice[2].tabs.push_back(twice[0].tabs[1]);
  EXPECT_EQ(resolve::TabOrdinals(twice).of(ws[0].tabs[1].id), 2u);
}

TEST(Lookup, AWorkspaceIsAnIdElseAnExactNameElseAUniqueIdPrefix) {
  const auto ws = machine();
  struct Case {
    std::string text;
    std::optional<std::string> id;
    std::string err = "";
  };
  // A full id, bare or in braces, is settled as an id: an unknown one is reported as such and not
  // tried as a name. "cc" is no exact name, so it goes on to the prefixes, where only kC fits. The
  // empty text is a prefix of all three ids. Names and prefixes both heed case.
  const std::vector<Case> cases = {
      {kB, kB},
      {"{" + kC + "}", kC},
      {"dddddddd-0000-4000-8000-000000000000", std::nullopt,
       "no workspace with id dddddddd-0000-4000-8000-000000000000 on this machine"},
      {"cccc", kB},
      {"aaaab", kB},
      {"cc", kC},
      {"work", std::nullopt, "'work' names 2 workspaces — address one by id (aaaaaaaa, cccccccc)"},
      {"aaaa", std::nullopt, "id prefix 'aaaa' matches 2 workspaces — use more characters"},
      {"", std::nullopt, "id prefix '' matches 3 workspaces — use more characters"},
      {"AAAAB", std::nullopt, "no workspace named 'AAAAB' — `wexo ls` lists them"},
      {"Work", std::nullopt, "no workspace named 'Work' — `wexo ls` lists them"},
  };
  for (const Case& c : cases) {
    auto r = resolve::workspace(ws, address::parse_workspace(c.text), std::nullopt);
    if (c.id) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ((*r)->id.to_string(), *c.id) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.err);
    }
  }
  // The empty text resolves when only one workspace exists.
  const std::vector<model::Workspace> one = {ws[1]};
  EXPECT_EQ((*resolve::workspace(one, WorkspaceName{""}, std::nullopt))->id, ws[1].id);
}

TEST(Lookup, ResolveWsFallsBackToWexoWs) {
  const auto ws = machine();
  // "work" would be ambiguous here, so success shows that the context is not consulted once an
  // address is given.
  EXPECT_EQ(*commands::resolve_ws("cccc", {.ws = "work"}, ws), ws[1].id);
  EXPECT_EQ(*commands::resolve_ws(std::nullopt, {.ws = kC}, ws), ws[2].id);
  // A pane in the context does not stand in for a workspace.
  auto none = commands::resolve_ws(std::nullopt, {.pane = "%1"}, ws);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "not inside a wexo shell — pass an explicit %pane/@tab/workspace");
  EXPECT_EQ(resolve::short_id(ws[0].id), "aaaaaaaa");
}

}  // namespace
}  // namespace wexo::cli
