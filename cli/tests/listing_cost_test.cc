// The listing verbs on machines of n and 8n tabs: the work of each grows with its lists, not with
// their square. A fake backend answers, so that only the verb's own work is counted: the CPU time
// of this thread, the least of three runs.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli.h"
#include "dispatch.h"
#include "layout_snapshot_support.h"

namespace wexo::cli {
namespace {

// One workspace of `tabs` tabs of one pane each, each tab in a group of its own, every pane live
// and running on the server, and each running an agent that reports: every list a listing looks
// things up in is as long as the machine.
testing::SnapshotBackend machine_of(std::size_t tabs) {
  testing::SnapshotBackend b;
  model::Workspace ws;
  ws.name = "work";
  for (std::size_t i = 0; i < tabs; ++i) {
    const model::PaneId pane = i + 1;
    model::Tab tab;
    tab.id = records::TabId::fresh();
    tab.root = model::PaneNode::leaf(pane);
    tab.group = records::GroupId{Uuid::new_v4()};
    ws.groups.pinned.push_back({*tab.group, "group " + std::to_string(i), std::nullopt, false});
    ws.tabs.push_back(std::move(tab));
    model::PaneRecord r;
    r.id = pane;
    r.cwd = "/src/project-" + std::to_string(i);
    r.live = true;
    r.agent.emplace().agent = records::CLIAgent::Claude;
    b.machine.panes.push_back(std::move(r));
    b.agent_states.push_back({pane, records::CLIAgent::Claude, {}});
    b.running.push_back({pane, std::nullopt, "bash", std::nullopt, true, std::nullopt});
  }
  b.tree = ws;
  b.machine.workspaces.push_back(std::move(ws));
  return b;
}

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Cli line_of(std::vector<std::string_view> words) {
  words.insert(words.begin(), "wexo");
  auto parsed = parse_cli(words);
  EXPECT_TRUE(std::holds_alternative<Cli>(parsed));
  return std::move(std::get<Cli>(parsed));
}

// The least CPU time of three runs of the verb.
double cost(const Cli& line, testing::SnapshotBackend& backend) {
  double least = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 3; ++run) {
    const double start = cpu_seconds();
    auto outcome = commands::execute(line, Context{}, backend);
    // A text written as it is formed is formed only when it is printed.
    if (outcome && outcome->report.stream) outcome->report.stream([](std::string_view) {});
    least = std::min(least, cpu_seconds() - start);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
  }
  return least;
}

// Each verb looked every tab's ordinal, pane record, group, holding workspace or agent report up
// in a list of its own: 8 times the tabs cost some 64 times the work, and at 80,000 tabs half a
// minute. Linear work grows some 8 times; the bound leaves room for a loaded machine and for
// sorting, and only the square passes it.
TEST(ListingCost, EveryListingVerbGrowsWithItsListsNotTheirSquare) {
  constexpr std::size_t kTabs = 6'000;
  constexpr double kBound = 24;
  testing::SnapshotBackend small = machine_of(kTabs), large = machine_of(8 * kTabs);
  const std::vector<std::vector<std::string_view>> verbs = {
      {"ls"}, {"tab", "ls", "work"}, {"pane", "ls"}, {"pane", "ls", "--all"}, {"ws", "tree", "work"}, {"agents"},
  };
  for (const auto& words : verbs) {
    std::string what;
    for (std::string_view w : words) what += std::string(w) + " ";
    SCOPED_TRACE(what);
    const Cli line = line_of(words);
    const double at_n = cost(line, small), at_8n = cost(line, large);
    EXPECT_LT(at_8n, kBound * at_n) << at_n * 1e3 << " ms at " << kTabs << " tabs, " << at_8n * 1e3 << " ms at "
                                    << 8 * kTabs;
  }
}

}  // namespace
}  // namespace wexo::cli
