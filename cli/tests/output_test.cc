// The plain-text renderings: aligned tables, split trees, path leaves and tab labels.
#include "output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/machine.h"
#include "model/tab_view.h"
#include "protocol/control/control_reply.h"

namespace wexo::cli::output {
namespace {

TEST(Output, TablesAlignByDisplayWidthAndEndNoLineInWhiteSpace) {
  struct Case {
    std::vector<std::string_view> headers;
    std::vector<Row> rows;
    std::string text;
  };
  // A column is as wide as its widest cell, header included, with two spaces between columns.
  // Padding and a cell's own trailing blanks are dropped at the end of a line, so a short row, an
  // empty last cell and an empty last header leave nothing behind.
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

// Pane 2 has a record without a directory and pane 3 has no record at all; both print as the bare
// pane number.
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
  // The ratio 0.125 is exact in binary, so 12.5 is a true tie and goes to the even 12, not to 13.
  // The starting depth of 1 indents the root by two spaces, and each level below adds two more.
  const PaneNode tree = PaneNode::split(
      Axis::Horizontal, 1.0f / 3,
      PaneNode::split(Axis::Vertical, 0.125f, PaneNode::leaf(1), PaneNode::leaf(2)),
      PaneNode::split(Axis::Vertical, 0.75f, PaneNode::leaf(3), PaneNode::split(Axis::Horizontal, 0.5f, PaneNode::leaf(1), PaneNode::leaf(4))));
  std::string out;
  render_node(out, tree, model::PaneRecords(machine.panes), 1);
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

// Both slashes and backslashes separate components, and trailing ones are skipped:
// "/home/me/proj/" gives "proj". "/" has no component left after that, so the text itself comes
// back.
TEST(Output, PathLeafIsTheLastComponentElseTheWholeText) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/home/me/proj/", "proj"}, {"C:\\work\\app", "app"}, {"/", "/"}, {"", ""}, {"proj", "proj"}, {"a/b\\\\", "b"}};
  for (const auto& [path, leaf] : cases) EXPECT_EQ(path_leaf(path), leaf) << path;
}

// The parameters are ordered by how often the cases set them, not as the initializer needs them:
// `first_title` comes last here but goes second into the view.
model::TabView view(std::optional<std::string> name, std::optional<std::string> osc_title,
                    std::optional<std::string> cwd = {}, std::optional<records::CLIAgent> agent = {},
                    std::string first_title = {}) {
  return {std::move(name), std::move(first_title), std::move(osc_title), std::move(cwd), agent};
}

TEST(Output, TabLabelsShortenTitlesAndPathsAndNameAgents) {
  const std::string forty(40, 'x');
  // 41 characters, several of them two bytes long: the cut counts characters, not bytes.
  const std::string long_title = std::string(36, 'a') + "éééé" + "z";
  struct Case {
    model::TabView view;
    std::string label;
  };
  // The cases fix the precedence: a name wins over the terminal title, the title over the
  // directory, and an agent over the directory. A name of blanks counts as none, but a title that
  // shortens to nothing still wins, giving an empty label instead of "app". The first title is
  // used when the others are absent, and "-" when that is empty too.
  const std::vector<Case> cases = {
      {view("  build  ", "vim"), "build"},
      {view(" ", "me@box: ~/src/app"), "app"},
      {view({}, "/var/log/"), "log"},
      {view({}, forty), forty},
      {view({}, long_title), std::string(36, 'a') + "ééé…"},
      // A host prefix with nothing after it leaves nothing to show.
      {view({}, "me@box:", "/src/app"), ""},
      // A port after the colon is no host prefix.
      {view({}, "me@box:2222"), "me@box:2222"},
      {view({}, {}, "/src/app", records::CLIAgent::Claude), "Claude Code"},
      {view({}, {}, "/src/app", records::CLIAgent::QoderCLICn), "Qoder CN CLI"},
      {view({}, {}, "/src/app/"), "app"},
      {view({}, {}, {}, {}, "  a rather long pane title that is not cut at forty characters  "),
       "a rather long pane title that is not cut at forty characters"},
      {view({}, {}), "-"},
  };
  // The expected label is added to the failure message, as the cases carry no names of their own.
  for (const Case& c : cases) EXPECT_EQ(tab_label(c.view), c.label) << c.label;
}

}  // namespace
}  // namespace wexo::cli::output
