// The resolver that picks a verb's target from its address or from the WEXO_PANE / WEXO_WS
// context.
#include "resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace wexo::cli {
namespace {

constexpr const char* kNotInAShell = "not inside a wexo shell — pass an explicit %pane/@tab/workspace";

void resolves(TargetKind kind, const Address& address, const cli::Context& context, const Target& expected) {
  auto r = resolve::target(kind, address, context);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, expected);
}

void refused(TargetKind kind, const Address& address, const cli::Context& context, std::string_view message) {
  auto r = resolve::target(kind, address, context);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), message);
}

TEST(Resolve, APaneIsTheGivenAddressElseWexoPane) {
  const cli::Context none{};
  const cli::Context pane7{.pane = "%7"};
  const std::string not_a_pane = "'x' is not a pane address — panes look like %42";
  resolves(TargetKind::None, {}, pane7, Target{});
  resolves(TargetKind::Pane, {{"%3"}}, pane7, Target{.panes = {3}});
  resolves(TargetKind::Pane, {}, pane7, Target{.panes = {7}});
  refused(TargetKind::Pane, {}, none, kNotInAShell);
  refused(TargetKind::Pane, {}, {.pane = "abc"}, "WEXO_PANE='abc' is not a pane id; unset it or pass %pane explicitly");
  refused(TargetKind::Pane, {{"x"}}, pane7, not_a_pane);
  resolves(TargetKind::Pane, {{"%1", "2"}}, none, Target{.panes = {1, 2}});
  refused(TargetKind::Pane, {{"%1", "x"}}, none, not_a_pane);
  // `pane close --orphans` names none.
  resolves(TargetKind::Pane, {{}, Fallback::None}, pane7, Target{});
}

TEST(Resolve, ATabIsAlwaysGiven) {
  resolves(TargetKind::Tab, {{"@2"}}, {}, Target{.tab = TabOrdinal{2}});
  refused(TargetKind::Tab, {{"x"}}, {},
          "'x' is not a tab address — @7 as numbered by `wexo pane ls`, or a full tab id");
  refused(TargetKind::Tab, {}, {.pane = "%7", .ws = "work"}, kNotInAShell);
}

TEST(Resolve, AWorkspaceIsTheGivenAddressElseWexoWsAsTheVerbAllows) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const records::WorkspaceId ws_id = *records::WorkspaceId::parse(id);
  const cli::Context in_work{.ws = "work"};
  const cli::Context in_id{.ws = id};
  const TargetKind ws = TargetKind::Workspace;
  resolves(ws, {{"main"}}, in_work, Target{.workspace = WorkspaceName{"main"}});
  resolves(ws, {}, in_work, Target{.workspace = WorkspaceName{"work"}});
  resolves(ws, {}, in_id, Target{.workspace = ws_id});
  refused(ws, {}, {.pane = "%7"}, kNotInAShell);
  // `tab new --pane`: the pane's own workspace when nothing names one.
  resolves(ws, {{}, Fallback::ContextIfSet}, {}, Target{});
  resolves(ws, {{}, Fallback::ContextIfSet}, in_work, Target{.workspace = WorkspaceName{"work"}});
  // `run`: $WEXO_WS only when it is an id, never a name to look up.
  resolves(ws, {{}, Fallback::ContextIfId}, in_work, Target{});
  resolves(ws, {{}, Fallback::ContextIfId}, in_id, Target{.workspace = ws_id});
  resolves(ws, {{"main"}, Fallback::ContextIfId}, in_id, Target{.workspace = WorkspaceName{"main"}});
  // `pane ls`: without WORKSPACE, every workspace.
  resolves(ws, {{}, Fallback::None}, in_work, Target{});
}

// With -m the verb acts on another machine's server: WEXO_PANE and WEXO_WS name nothing there.
TEST(Resolve, UnderMachineTheContextIsNoDefault) {
  const cli::Context inside{.pane = "%7", .ws = "work", .machine = "box"};
  const std::string no_pane = std::string(kNotInAShell) + " (WEXO_PANE names a pane of this machine, not of 'box')";
  const std::string no_ws = std::string(kNotInAShell) + " (WEXO_WS names a workspace of this machine, not of 'box')";
  const TargetKind ws = TargetKind::Workspace;
  refused(TargetKind::Pane, {}, inside, no_pane);
  refused(TargetKind::Pane, {}, {.pane = "abc", .machine = "box"}, no_pane);
  refused(ws, {}, inside, no_ws);
  resolves(TargetKind::Pane, {{"%3"}}, inside, Target{.panes = {3}});
  resolves(ws, {{"main"}}, inside, Target{.workspace = WorkspaceName{"main"}});
  resolves(ws, {{}, Fallback::ContextIfSet}, inside, Target{});
  resolves(ws, {{}, Fallback::ContextIfId}, {.ws = "67e55044-10b1-426f-9247-bb680e5fe0c8", .machine = "box"}, Target{});
  // Unset variables get no word.
  refused(TargetKind::Pane, {}, {.machine = "box"}, kNotInAShell);
  refused(ws, {}, {.pane = "%7", .machine = "box"}, kNotInAShell);
  auto named = commands::resolve_ws(std::nullopt, inside, {});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().to_string(), no_ws);
  // A machine's name goes on the line with its controls escaped.
  refused(TargetKind::Pane, {}, {.pane = "%7", .machine = "a\nwexo: b"}, std::string(kNotInAShell) +
          " (WEXO_PANE names a pane of this machine, not of 'a\\u{a}wexo: b')");
}

}  // namespace
}  // namespace wexo::cli
