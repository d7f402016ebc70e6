// Pane, tab and workspace addresses as the verbs take them, and the resolver that picks a verb's
// target from its address or from the WEXO_PANE / WEXO_WS context.
#include "address.h"

#include <gtest/gtest.h>

#include "resolve.h"

namespace wexo::cli {
namespace {

TEST(PaneAddress, TakesAPercentOrBareDecimalId) {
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

TEST(TabAddress, TakesAnOrdinalOrAFullIdAsWritten) {
  const std::string id = "67e55044-10b1-426f-9247-BB680E5FE0C8";
  const std::vector<std::pair<std::string, TabAddress>> accepted = {{"@7", TabOrdinal{7}},
                                                                    {"7", TabOrdinal{7}},
                                                                    {"@0", TabOrdinal{0}},
                                                                    {id, TabIdText{id}},
                                                                    {"@" + id, TabIdText{id}}};
  for (const auto& [text, expected] : accepted) {
    auto r = address::parse_tab(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, expected) << text;
  }
  for (const std::string& text : std::vector<std::string>{"@", "", "@x", "@-1", "99999999999999999999", id.substr(1),
                                                          "@@7", id.substr(0, 35) + "g"}) {
    auto r = address::parse_tab(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(),
              "'" + text + "' is not a tab address — @7 as numbered by `wexo ls`, or a full tab id");
  }
}

TEST(WorkspaceAddress, IsAnIdInAnyUuidFormElseAName) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const std::string& text :
       std::vector<std::string>{id, "67E5504410B1426F9247BB680E5FE0C8", "{" + id + "}", "urn:uuid:" + id}) {
    auto ws = address::parse_workspace(text);
    ASSERT_TRUE(std::holds_alternative<WorkspaceId>(ws)) << text;
    EXPECT_EQ(std::get<WorkspaceId>(ws).to_string(), id);
  }
  for (const std::string& text : std::vector<std::string>{"", "main", "67e55044", id + " "})
    EXPECT_EQ(address::parse_workspace(text), WorkspaceAddress(WorkspaceName{text})) << text;
}

struct Resolution {
  TargetKind kind;
  Address address;
  cli::Context context;
  std::variant<Target, std::string> expected;  // the target, or the error's text
};

constexpr const char* kNotInAShell = "not inside a wexo shell — pass an explicit %pane/@tab/workspace";

TEST(Resolve, TakesTheGivenAddressElseTheContextAsTheVerbAllows) {
  constexpr Fallback Context = Fallback::Context, ContextIfSet = Fallback::ContextIfSet,
                     ContextIfId = Fallback::ContextIfId, None = Fallback::None;
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const WorkspaceId ws_id = *WorkspaceId::parse(id);
  const cli::Context none{};
  const cli::Context pane7{.pane = "%7"};
  const cli::Context in_work{.ws = "work"};
  const cli::Context in_id{.ws = id};
  const std::vector<Resolution> cases = {
      {TargetKind::None, {}, none, Target{}},
      {TargetKind::Pane, {{"%3"}, Context}, pane7, Target{.panes = {3}}},
      {TargetKind::Pane, {{}, Context}, pane7, Target{.panes = {7}}},
      {TargetKind::Pane, {{}, Context}, none, kNotInAShell},
      {TargetKind::Pane,
       {{}, Context},
       cli::Context{.pane = "abc"},
       "WEXO_PANE='abc' is not a pane id; unset it or pass %pane explicitly"},
      {TargetKind::Pane, {{"x"}, Context}, pane7, "'x' is not a pane address — panes look like %42"},
      {TargetKind::Pane, {{"%1", "2"}, Context}, none, Target{.panes = {1, 2}}},
      {TargetKind::Pane, {{"%1", "x"}, Context}, none, "'x' is not a pane address — panes look like %42"},
      {TargetKind::Pane, {{}, None}, pane7, Target{}},
      {TargetKind::Tab, {{"@2"}, Context}, none, Target{.tab = TabOrdinal{2}}},
      {TargetKind::Tab,
       {{"x"}, Context},
       none,
       "'x' is not a tab address — @7 as numbered by `wexo ls`, or a full tab id"},
      {TargetKind::Workspace, {{"main"}, Context}, in_work, Target{.workspace = WorkspaceName{"main"}}},
      {TargetKind::Workspace, {{}, Context}, in_work, Target{.workspace = WorkspaceName{"work"}}},
      {TargetKind::Workspace, {{}, Context}, in_id, Target{.workspace = ws_id}},
      {TargetKind::Workspace, {{}, Context}, pane7, kNotInAShell},
      {TargetKind::Workspace, {{}, ContextIfSet}, none, Target{}},
      {TargetKind::Workspace, {{}, ContextIfSet}, in_work, Target{.workspace = WorkspaceName{"work"}}},
      {TargetKind::Workspace, {{}, ContextIfId}, in_work, Target{}},
      {TargetKind::Workspace, {{}, ContextIfId}, in_id, Target{.workspace = ws_id}},
      {TargetKind::Workspace, {{"main"}, ContextIfId}, in_id, Target{.workspace = WorkspaceName{"main"}}},
      {TargetKind::Workspace, {{}, None}, in_work, Target{}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Resolution& c = cases[i];
    auto r = resolve(c.kind, c.address, c.context);
    if (const auto* message = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(r) << "case " << i;
      EXPECT_EQ(r.error().to_string(), *message) << "case " << i;
    } else {
      ASSERT_TRUE(r) << "case " << i << ": " << r.error().to_string();
      EXPECT_EQ(*r, std::get<Target>(c.expected)) << "case " << i;
    }
  }
}

}  // namespace
}  // namespace wexo::cli
