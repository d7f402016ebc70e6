// The layout verbs on snapshots no stand-in produces: a leaf that has no pane record, and a tab
// that appeared between the machine snapshot and the workspace record. A fake backend answers.
#include <gtest/gtest.h>

#include <string>

#include "commands/pane.h"
#include "dispatch.h"
#include "json/codec.h"
#include "layout_snapshot_support.h"
#include "model/machine.h"

namespace wexo::cli {
namespace {

using testing::SnapshotBackend;

model::Tab tab_of(model::PaneNode root, std::optional<std::string> name = std::nullopt) {
  model::Tab tab;
  tab.id = records::TabId::fresh();
  tab.name = std::move(name);
  tab.root = std::move(root);
  return tab;
}

model::PaneRecord record(model::PaneId id, bool live, std::optional<std::string> cwd = std::nullopt) {
  model::PaneRecord r;
  r.id = id;
  r.live = live;
  r.cwd = std::move(cwd);
  return r;
}

Report report_of(Result<Outcome> outcome) {
  EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
  return outcome ? outcome->report : Report{};
}

TEST(LayoutSnapshots, ALeafWithoutARecordHasNoDirectoryAndUnknownLiveness) {
  SnapshotBackend backend;
  model::Workspace ws;
  ws.name = "work";
  ws.tabs.push_back(tab_of(model::PaneNode::split(model::Axis::Vertical, 0.5f, model::PaneNode::leaf(7),
                                                  model::PaneNode::leaf(8))));
  backend.machine.workspaces.push_back(ws);
  backend.machine.panes = {record(8, true, "/src")};
  const Report r = report_of(
      commands::execute(testing::pane_ls_line(), Context{}, backend));
  EXPECT_EQ(r.text,
            "PANE  WS    TAB  CWD   LIVE\n"
            "%7    work  @1   -     ?\n"
            "%8    work  @1   /src  yes\n");
  const std::string tab = ws.tabs[0].id.to_string(), id = ws.id.to_string();
  EXPECT_EQ(json::to_string(r.json),
            "{\"panes\":[{\"pane\":7,\"workspace\":\"" + id + "\",\"tab\":\"" + tab +
                "\",\"cwd\":null,\"live\":null,\"hibernated\":false},{\"pane\":8,\"workspace\":\"" + id +
                "\",\"tab\":\"" + tab + "\",\"cwd\":\"/src\",\"live\":true,\"hibernated\":false}]}");
}

TEST(LayoutSnapshots, APaneIsLiveOnlyWhenItsRecordSaysSo) {
  SnapshotBackend backend;
  backend.machine.panes = {record(1, true), record(2, false), record(1, false)};
  EXPECT_EQ(commands::pane_is_live(backend, 1), true);
  EXPECT_EQ(commands::pane_is_live(backend, 2), false);
  // A pane without a record is not live, whatever runs.
  EXPECT_EQ(commands::pane_is_live(backend, 3), false);
}

TEST(LayoutSnapshots, ATabNewerThanTheSnapshotIsTreedWithOrdinalZero) {
  SnapshotBackend backend;
  model::Workspace ws;
  ws.name = "work";
  ws.tabs.push_back(tab_of(model::PaneNode::leaf(1), "old"));
  backend.machine.workspaces.push_back(ws);
  ws.tabs.push_back(tab_of(model::PaneNode::leaf(2), "new"));
  backend.tree = ws;
  const Report r = report_of(commands::execute(
      testing::ws_tree_line("work"), Context{}, backend));
  EXPECT_EQ(r.text, "work (" + ws.id.to_string().substr(0, 8) + ")\n  @1  old\n    %1\n  @0  new\n    %2\n");
}

}  // namespace
}  // namespace wexo::cli
