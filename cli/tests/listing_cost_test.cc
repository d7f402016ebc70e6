// The listing verbs on machines of n and 16n tabs: the work of each grows with its lists, not with
// their square. A fake backend answers, so that only the verb's own work is counted: the CPU time
// of this thread, the least of three runs on each machine.
#include <gtest/gtest.h>

#include <malloc.h>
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

// The CPU time of one run of the verb.
double cost(const Cli& line, testing::SnapshotBackend& backend) {
  const double start = cpu_seconds();
  auto outcome = commands::execute(line, Context{}, backend);
  // A text written as it is formed is formed only when it is printed.
  if (outcome && outcome->report.stream) outcome->report.stream([](std::string_view) {});
  const double spent = cpu_seconds() - start;
  EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
  return spent;
}

// Each verb looked every tab's ordinal, pane record, group, holding workspace or agent report up
// in a list of its own: 8 times the tabs cost some 64 times the work, and at 80,000 tabs half a
// minute. Linear work grows some 16 times here (18 with the sorting), the square 256 times; the
// bound lies a factor of 4 from each, room for what a loaded machine does to the caches.
TEST(ListingCost, EveryListingVerbGrowsWithItsListsNotTheirSquare) {
  // A run frees tens of megabytes on the larger machine. glibc hands such blocks back to the
  // kernel, so that each run faulted them in afresh, which takes microseconds a page on a virtual
  // machine and longer the busier it is: the larger machine alone paid for it, several times its
  // own work. Freed memory is kept for the next run instead. A sanitizer's allocator refuses this
  // and reuses none of a run's memory at either size, which then costs both alike.
  const bool kept = ::mallopt(M_MMAP_MAX, 0) == 1 && ::mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
  constexpr std::size_t kTabs = 3'000, kGrowth = 16;
  constexpr double kBound = 64;
  testing::SnapshotBackend small = machine_of(kTabs), large = machine_of(kGrowth * kTabs);
  const std::vector<std::vector<std::string_view>> verbs = {
      {"ls"}, {"tab", "ls", "work"}, {"pane", "ls"}, {"pane", "ls", "--all"}, {"ws", "tree", "work"}, {"agents"},
  };
  for (const auto& words : verbs) {
    std::string what;
    for (std::string_view w : words) what += std::string(w) + " ";
    SCOPED_TRACE(what);
    const Cli line = line_of(words);
    // The runs on the two machines are taken in turn, so that a spell of load falls on both alike;
    // the least of each leaves out the first run's fresh memory and whatever else came in between.
    double at_n = std::numeric_limits<double>::infinity(), at_16n = at_n;
    for (int run = 0; run < 3; ++run) {
      at_n = std::min(at_n, cost(line, small));
      at_16n = std::min(at_16n, cost(line, large));
    }
    EXPECT_LT(at_16n, kBound * at_n) << at_n * 1e3 << " ms at " << kTabs << " tabs, " << at_16n * 1e3 << " ms at "
                                     << kGrowth * kTabs << (kept ? "" : ", freed memory not kept");
  }
}

}  // namespace
}  // namespace wexo::cli
