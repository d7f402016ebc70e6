// The layout verbs on snapshots no stand-in produces: a leaf that has no pane record, and a tab
// that appeared between the machine snapshot and the workspace record. A fake backend answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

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

// What the verb prints: its plain text (written out when it is streamed) from a run of `line`, and
// its JSON from a run of the same line with `--json`, as only the form printed is built.
Report report_of(const std::function<Cli()>& line, Backend& backend) {
  auto plain = commands::execute(line(), Context{}, backend);
  EXPECT_TRUE(plain.has_value()) << plain.error().to_string();
  Report r = plain ? std::move(plain->report) : Report{};
  if (r.stream) r.stream([&](std::string_view piece) { r.text += piece; });
  Cli json_line = line();
  json_line.json = true;
  auto json = commands::execute(json_line, Context{}, backend);
  EXPECT_TRUE(json.has_value()) << json.error().to_string();
  if (json) r.json = std::move(json->report.json);
  if (json && json->report.json_stream) {
    std::string text;
    json::Writer w(text);
    json->report.json_stream(w, [] {});
    auto value = json::from_str<json::Value>(text);
    EXPECT_TRUE(value.has_value()) << text;
    if (value) r.json = std::move(*value);
  }
  return r;
}

TEST(LayoutSnapshots, ALeafWithoutARecordHasNoDirectoryAndUnknownLiveness) {
  SnapshotBackend backend;
  model::Workspace ws;
  ws.name = "work";
  ws.tabs.push_back(tab_of(model::PaneNode::split(model::Axis::Vertical, 0.5f, model::PaneNode::leaf(7),
                                                  model::PaneNode::leaf(8))));
  backend.machine.workspaces.push_back(ws);
  backend.machine.panes = {record(8, true, "/src")};
  const Report r = report_of(testing::pane_ls_line, backend);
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
  const Report r = report_of([] { return testing::ws_tree_line("work"); }, backend);
  EXPECT_EQ(r.text, "work (" + ws.id.to_string().substr(0, 8) + ")\n  @1  old\n    %1\n  @0  new\n    %2\n");
}

}  // namespace
}  // namespace wexo::cli
