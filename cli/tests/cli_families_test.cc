// What the families' command lines turn into: each sub-verb's record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "parse_support.h"

namespace wexo::cli {
namespace {

using testing::accepts;
using testing::verb;

// Each call pairs the words after the program name with the record expected from them. Fields not
// given in a record keep their defaults, so a bare sub-verb is compared with an empty record.
// Addresses such as %12 and @2 stay text at this stage; address_test.cc covers how they are read.
TEST(CommandLine, YieldsTheValuesOfTheFamiliesSubVerbs) {
  accepts({"pane", "ls"}, verb(PaneCmd{pane::Ls{}}));
  accepts({"pane", "ls", "main"}, verb(PaneCmd{pane::Ls{"main", false}}));
  accepts({"pane", "ls", "--all"}, verb(PaneCmd{pane::Ls{std::nullopt, true}}));
  accepts({"pane", "close"}, verb(PaneCmd{pane::Close{}}));
  accepts({"pane", "close", "%1", "%2"}, verb(PaneCmd{pane::Close{{"%1", "%2"}, false}}));
  // The flag stands in for the list of panes, which stays empty.
  accepts({"pane", "close", "--orphans"}, verb(PaneCmd{pane::Close{{}, true}}));
  accepts({"machine", "connect", "prod"}, verb(MachineCmd{machine::Connect{"prod"}}));
  accepts({"server", "restart"}, verb(ServerCmd{server::Restart{false}}));
  accepts({"server", "restart", "--hard"}, verb(ServerCmd{server::Restart{true}}));

  accepts({"ws", "tree"}, verb(WsCmd{ws::Tree{}}));
  accepts({"ws", "tree", "work"}, verb(WsCmd{ws::Tree{"work"}}));
  accepts({"ws", "new"}, verb(WsCmd{ws::New{}}));
  // An empty word still counts as a name that was given, so it is expected in the record and not
  // dropped.
  accepts({"ws", "new", ""}, verb(WsCmd{ws::New{""}}));
  accepts({"ws", "rename", "work", "play"}, verb(WsCmd{ws::Rename{"work", "play"}}));
  // After '--' a word with a leading dash is taken as a positional value, and the '--' itself
  // leaves no trace in the record.
  accepts({"ws", "rename", "--", "-old", "new"}, verb(WsCmd{ws::Rename{"-old", "new"}}));
  accepts({"ws", "stop", "w"}, verb(WsCmd{ws::Stop{"w"}}));
  accepts({"ws", "detach", "w"}, verb(WsCmd{ws::Detach{"w"}}));

  accepts({"tab", "new", "--pane", "%12"}, verb(TabCmd{tab::New{.pane = "%12"}}));
  accepts({"tab", "new", "work", "--cwd", "/tmp", "--pane", "%3"}, verb(TabCmd{tab::New{"work", "/tmp", "%3"}}));
  // Same record as the line above: a positional may come before or after the options.
  accepts({"tab", "new", "--cwd", "/tmp", "--pane", "%3", "work"}, verb(TabCmd{tab::New{"work", "/tmp", "%3"}}));
  accepts({"tab", "move", "@2", "0"}, verb(TabCmd{tab::Move{"@2", 0}}));
  // Unlike the tab address, the position is parsed to a number. This is the largest value that
  // fits in 64 bits, and the line above covers zero.
  accepts({"tab", "move", "@2", "18446744073709551615"}, verb(TabCmd{tab::Move{"@2", UINT64_MAX}}));
  accepts({"tab", "rename", "@2", "build"}, verb(TabCmd{tab::Rename{"@2", "build"}}));

  accepts({"worktree", "new"}, verb(WorktreeCmd{worktree::New{}}));
  accepts({"worktree", "new", "fix-login", "--agent", "claude", "--task", "write the tests"},
          verb(WorktreeCmd{worktree::New{.name = "fix-login", .agent = "claude", .task = "write the tests"}}));
  accepts({"worktree", "new", "--task", "t", "--agent", "claude", "fix-login"},
          verb(WorktreeCmd{worktree::New{.name = "fix-login", .agent = "claude", .task = "t"}}));
  accepts({"worktree", "new", "--agent", "claude"}, verb(WorktreeCmd{worktree::New{.agent = "claude"}}));
  // The byte 0xff is not valid UTF-8, yet it must reach the record unchanged. parse_value lets
  // such bytes through for arguments of kind Path and refuses them for the others.
  accepts({"worktree", "new", "--no-setup", "--repo", "r\xff"},
          verb(WorktreeCmd{worktree::New{.no_setup = true, .repo = std::string("r\xff")}}));
  accepts({"worktree", "ls"}, verb(WorktreeCmd{worktree::Ls{}}));
  accepts({"worktree", "rm", "quick-otter", "--force", "--close-panes"},
          verb(WorktreeCmd{worktree::Rm{"quick-otter", true, true, std::nullopt}}));
  // Without the flags both booleans are false, the counterpart of the case above where both are
  // given.
  accepts({"worktree", "rm", "quick-otter"},
          verb(WorktreeCmd{worktree::Rm{"quick-otter", false, false, std::nullopt}}));
}

}  // namespace
}  // namespace wexo::cli
