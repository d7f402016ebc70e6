// Tab and workspace addresses, given or from WEXO_WS, looked up in the server's snapshot before
// the verb runs, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;

TEST(Addresses, AreLookedUpInTheServersSnapshotAndRefusedWithTheirOwnMessages) {
  Standin s;
  const records::WorkspaceId work = s.new_workspace("work");
  const records::WorkspaceId other = s.new_workspace("work");
  const records::WorkspaceId solo = s.new_workspace("solo");
  s.new_tab(work, 1);
  s.new_tab(solo, 2);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> ws_env;
    std::string err;
  };
  const std::string twice = "wexo: 'work' names 2 workspaces — address one by id (" + work.to_string().substr(0, 8) +
                            ", " + other.to_string().substr(0, 8) + ")\n";
  const std::vector<Case> cases = {
      {{"tab", "ls", "nope"}, std::nullopt, "wexo: no workspace named 'nope' — `wexo ls` lists them\n"},
      {{"tab", "ls"}, "nope", "wexo: no workspace named 'nope' — `wexo ls` lists them\n"},
      {{"tab", "ls"}, "work", twice},
      {{"ws", "tree", "00000000-0000-4000-8000-000000000000"}, std::nullopt,
       "wexo: no workspace with id 00000000-0000-4000-8000-000000000000 on this machine\n"},
      {{"tab", "close", "@3"}, std::nullopt, "wexo: no tab @3 — `wexo pane ls` shows the @ numbers\n"},
      {{"tab", "close", "0"}, std::nullopt, "wexo: no tab @0 — `wexo pane ls` shows the @ numbers\n"},
      {{"tab", "rename", "@ffffffff-0000-4000-8000-000000000000", "x"}, std::nullopt,
       "wexo: no tab with id ffffffff-0000-4000-8000-000000000000 on this machine\n"},
  };
  for (const Case& c : cases) {
    auto r = s.wexo(c.args, {{"WEXO_WS", c.ws_env}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Found: the lookup passes and the verb's own road takes over.
  const std::vector<Case> found = {
      {{"tab", "ls"}, "solo", ""},
      {{"ws", "tree", solo.to_string().substr(0, 6)}, std::nullopt, ""},
      {{"tab", "close", "@2"}, std::nullopt, ""},
  };
  for (const Case& c : found) {
    auto r = s.wexo(c.args, {{"WEXO_WS", c.ws_env}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// The hints name a verb that shows what they point at.
TEST(Addresses, TheTabHintsNameAVerbThatShowsTheTabNumbers) {
  Standin s;
  const records::WorkspaceId first = s.new_workspace("first");
  const records::WorkspaceId second = s.new_workspace("second");
  s.new_tab(first, 1);
  s.new_tab(second, 2);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tab", "close", "@9"}, {"tab", "close", "9x"}}) {
    auto r = s.wexo(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("`wexo pane ls`"), std::string::npos) << r.err;
  }
  // Without an address or a wexo shell, across every workspace.
  const std::string listed = s.wexo({"pane", "ls"}).out;
  EXPECT_NE(listed.find("  @1  "), std::string::npos) << listed;
  EXPECT_NE(listed.find("  @2  "), std::string::npos) << listed;
}

// Every verb that is given a pane the server does not have says so in one way, whatever words the
// server refused its request with; a pane that a tab still holds is not missing, and the server's
// refusal stands.
TEST(Addresses, AMissingPaneIsReportedAlikeByEveryVerb) {
  Standin s;
  const records::WorkspaceId work = s.new_workspace("work");
  s.new_tab(work, 1);  // held, not running
  const std::string missing = "wexo: no pane %999 on this machine — `wexo pane ls` lists them\n";
  testing::check_runs(s, {
                             {{"capture", "%999"}, "", 1, missing},
                             {{"capture", "--plain", "--scrollback", "%999"}, "", 1, missing},
                             {{"send", "%999", "hi"}, "", 1, missing},
                             {{"send", "%999", "--key", "enter"}, "", 1, missing},
                             {{"send", "--paste", "%999", "hi"}, "", 1, missing},
                             {{"procs", "%999"}, "", 1, missing},
                             {{"--json", "procs", "%999"}, "", 1, missing},
                             {{"exec", "%999", "--", "true"}, "", 1, missing},
                             {{"split", "--vertical", "%999"}, "", 1, missing},
                             {{"procs", "%1"}, "", 1, "wexo: no pane 1\n"},
                         });
}

}  // namespace
}  // namespace wexo::cli
