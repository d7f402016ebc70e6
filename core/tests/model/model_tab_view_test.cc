/*
 * Checks how the text on a tab is chosen. tab_views_of gathers a tab's name, titles, directory and
 * agent from its panes' records into a TabView, and label then picks the first of these that is
 * not blank. The two strip functions, tested on their own, cut status marks and host prefixes from
 * titles.
 */
#include "model/tab_view.h"

#include <gtest/gtest.h>

namespace wexo::model {
namespace {

using records::CLIAgent;
using Kind = TabLabel::Kind;

TEST(StripStatusMark, DropsLeadingMarksFollowedBySpace) {
  // A mark goes only when white space and then some text follow it, and this repeats, so two marks
  // in a row both go. A variation selector or joiner after a mark goes with it, and the wide space
  // U+3000 counts as white space. When nothing but blanks would remain, the input comes back
  // unchanged.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"\u2733 fix tests", "fix tests"},
      {"\u280b \u2819 compiling", "compiling"},
      {"\u2733\ufe0f done", "done"},
      {"\u25d0\u200d\u3000half", "half"},
      {"\u2733done", "\u2733done"},
      {"\u2733", "\u2733"},
      {"\u2733   ", "\u2733   "},
      {"\u2733 \u280bx", "\u280bx"},
      {"step \u2733 2", "step \u2733 2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_status_mark(c.in), c.out) << c.in;
}

TEST(StripHostPrefix, DropsUserAtHostBeforeTheFirstColon) {
  // The part before the first colon must contain an @, so "build: step@3" stays whole. Digits
  // directly after that colon also keep the text whole, as in me@box:22, while a space before them
  // lets the prefix go. Later colons are left alone.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"me@box: ~/src", "~/src"},
      {"me@box:22", "me@box:22"},
      {"me@box:", ""},
      {"me@box: 22", "22"},
      {"me@box:src:22", "src:22"},
      {"build: step@3", "build: step@3"},
      {"no colon at all", "no colon at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_host_prefix(c.in), c.out) << c.in;
}

TEST(TabViewLabel, TakesTheFirstSourceThatSaysSomething) {
  // The order is name, program title, agent, directory, pane title. Values are trimmed first, and
  // a no-break space counts as blank, so the fifth view falls through to its agent. A title that
  // is only a mark and spaces still counts, as the bare mark.
  const struct {
    TabView view;
    TabLabel label;
  } cases[] = {
      {{" api ", "t", "title", "/w", CLIAgent::Codex}, {Kind::Name, "api"}},
      {{"  ", "t", "build", "/w", CLIAgent::Codex}, {Kind::Title, "build"}},
      {{std::nullopt, "t", "\u2733 fix", "/w", std::nullopt}, {Kind::Title, "fix"}},
      {{std::nullopt, "t", "\u2733   ", "/w", std::nullopt}, {Kind::Title, "\u2733"}},
      {{std::nullopt, "t", " \u00a0", "/w", CLIAgent::Gemini}, {Kind::Agent, {}, CLIAgent::Gemini}},
      {{std::nullopt, "t", std::nullopt, " /w ", std::nullopt}, {Kind::Cwd, "/w"}},
      {{std::nullopt, " bash ", std::nullopt, " ", std::nullopt}, {Kind::PaneTitle, "bash"}},
      {{"", "\t", "", "", std::nullopt}, {Kind::Empty, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.view.label(), c.label) << testing::PrintToString(c.view.name);
}

PaneNode three_leaves() {
  return PaneNode::split(Axis::Horizontal, 0.5f, PaneNode::leaf(1),
                         PaneNode::split(Axis::Vertical, 0.25f, PaneNode::leaf(2), PaneNode::leaf(3)));
}

PaneRecord record(PaneId id, std::string title, std::optional<std::string> osc, std::optional<std::string> cwd,
                  std::optional<CLIAgent> agent = std::nullopt) {
  PaneRecord r;
  r.id = id;
  r.title = std::move(title);
  r.osc_title = std::move(osc);
  r.cwd = std::move(cwd);
  if (agent) r.agent = AgentFacts{*agent, {}, {}, {}};
  return r;
}

TEST(TabViewsOf, TakesTitleAndAgentFromTheAgentPaneAndTheRestFromTheFirst) {
  Workspace ws;
  ws.tabs.push_back(Tab{records::TabId::fresh(), std::nullopt, {}, {}, three_leaves(), false});
  ws.tabs.push_back(Tab{records::TabId::fresh(), "named", {}, {}, PaneNode::leaf(42), false});
  // The records are out of tree order and pane 2 appears twice, so the result shows that panes are
  // looked up by id and that the first record for an id wins.
  std::vector<PaneRecord> panes = {
      record(3, "third", "osc3", "/3"),
      record(2, "second", "osc2", "/2", CLIAgent::Claude),
      record(1, "first", "osc1", "/1"),
      record(2, "duplicate", "dup", "/dup", CLIAgent::Codex),
  };

  auto views = tab_views_of(ws, panes);
  ASSERT_EQ(views.size(), 2u);
  // Pane 2 runs the agent and gives the title "osc2"; pane 1, the first leaf, gives "first" and
  // "/1" although its record comes third.
  EXPECT_EQ(views[0], (TabView{std::nullopt, "first", "osc2", "/1", CLIAgent::Claude}));
  // A tab whose panes have no records keeps only its own name.
  EXPECT_EQ(views[1], (TabView{"named", "", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(views[1].label(), (TabLabel{Kind::Name, "named"}));

  // The agent pane is the title pane even when it has no program title of its own.
  panes[1].osc_title.reset();
  views = tab_views_of(ws, panes);
  // Falling back to pane 1's title would have given the label "osc1" instead of the agent.
  EXPECT_EQ(views[0].label(), (TabLabel{Kind::Agent, {}, CLIAgent::Claude}));

  EXPECT_TRUE(tab_views_of(Workspace{}, panes).empty());
}

}  // namespace
}  // namespace wexo::model
