// The plain-text renderings: aligned tables, split trees and path leaves.
#include "output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::cli::output {
namespace {

TEST(Output, TablesAlignByDisplayWidthAndEndNoLineInWhiteSpace) {
  struct Case {
    std::vector<std::string_view> headers;
    std::vector<Row> rows;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"PANE", "AGENT"}, {}, "PANE  AGENT\n"},
      {{"PANE", "AGENT"}, {{"%4"}}, "PANE  AGENT\n%4\n"},
      // Two wide characters are four columns, as wide as the header.
      {{"NAME", "X"}, {{"日本", "1"}, {"ab", "2"}}, "NAME  X\n日本  1\nab    2\n"},
      {{"A", "B"}, {{"x", "tail   "}, {"y", ""}}, "A  B\nx  tail\ny\n"},
      // Cells past the last header widen nothing and are not padded.
      {{"A"}, {{"1", "extra", "more"}, {"22"}}, "A\n1   extra  more\n22\n"},
      {{"SERVER", ""}, {{"pid", "7"}, {"uptime", "3s"}}, "SERVER\npid     7\nuptime  3s\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(table(c.headers, c.rows), c.text);
}

TEST(Output, SplitTreesShowRatiosRoundedHalfToEvenAndKnownDirectories) {
  model::Machine machine;
  model::PaneRecord with_cwd;
  with_cwd.id = 1;
  with_cwd.cwd = "/src/app";
  model::PaneRecord without_cwd;
  without_cwd.id = 2;
  machine.panes = {with_cwd, without_cwd};
  using model::Axis;
  using model::PaneNode;
  const PaneNode tree = PaneNode::split(
      Axis::Horizontal, 1.0f / 3,
      PaneNode::split(Axis::Vertical, 0.125f, PaneNode::leaf(1), PaneNode::leaf(2)),
      PaneNode::split(Axis::Vertical, 0.75f, PaneNode::leaf(3), PaneNode::split(Axis::Horizontal, 0.5f, PaneNode::leaf(1), PaneNode::leaf(4))));
  std::string out;
  render_node(out, tree, machine, 1);
  EXPECT_EQ(out,
            "  h 33%\n"
            "    v 12%\n"
            "      %1  /src/app\n"
            "      %2\n"
            "    v 75%\n"
            "      %3\n"
            "      h 50%\n"
            "        %1  /src/app\n"
            "        %4\n");
}

TEST(Output, PathLeafIsTheLastComponentElseTheWholeText) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/home/me/proj/", "proj"}, {"C:\\work\\app", "app"}, {"/", "/"}, {"", ""}, {"proj", "proj"}, {"a/b\\\\", "b"}};
  for (const auto& [path, leaf] : cases) EXPECT_EQ(path_leaf(path), leaf) << path;
}

}  // namespace
}  // namespace wexo::cli::output
