// Decoding a machine tree (50 workspaces, 1,000 pane records, split trees up to 30 levels deep)
// with the workspace model's record readers, against nlohmann-json's DOM parse of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "json/codec.h"
#include "model/machine.h"
#include "bench_support.h"
#include "nlohmann_peer.h"

namespace {

using namespace wexo::model;
using namespace wexo::records;

// A tree of the given panes: a chain leaning right for `deep` trees, else balanced.
PaneNode tree_of(PaneId first, int count, bool deep) {
  // Ends the recursion, so count must be at least 1: a count of 0 would never reach this case.
  if (count == 1) return PaneNode::leaf(first);
  // A deep tree of 30 splits into 1 and 29, then 1 and 28, giving 29 nested splits; 6 balanced
  // panes split into 3 and 3.
  int left = deep ? 1 : count / 2;
  // Ids run consecutively from left to right, the right side starting at first + left. The ratio
  // follows the count, from 0.32 for 2 panes to 0.6 for 30, and a deep chain is Horizontal
  // throughout because its left is always 1.
  return PaneNode::split(left % 2 ? Axis::Horizontal : Axis::Vertical, 0.3f + 0.01f * static_cast<float>(count),
                         tree_of(first, left, deep), tree_of(first + static_cast<PaneId>(left), count - left, deep));
}

const std::string& corpus() {
  static const std::string text = [] {
    Machine m;
    // Runs on across tabs and workspaces, so no two panes share an id.
    PaneId next = 1;
    // Per workspace 20 panes in tabs of 1, 3, 6 and 10 panes; every fifth workspace puts 30 in
    // one deep tab instead and has 10 fewer elsewhere.
    for (int w = 0; w < 50; ++w) {
      Workspace ws;
      ws.id = Workspace::fresh_id();
      ws.name = "workspace " + std::to_string(w);
      ws.last_active = 1'700'000'000'000ull + static_cast<uint64_t>(w);
      std::vector<int> sizes = w % 5 == 0 ? std::vector<int>{30} : std::vector<int>{1, 3, 6, 10};
      // Each run of five workspaces thus holds 30 + 10 + 3 * 20 = 100 panes, which makes 1,000
      // over all 50.
      if (w % 5 == 1) sizes = {1, 3, 6};
      for (size_t t = 0; t < sizes.size(); ++t) {
        Tab tab;
        tab.id = TabId::fresh();
        if (t % 2 == 0) tab.name = "tab " + std::to_string(t);
        // Must come before the record loop below, which advances next over the same ids. Tabs of
        // 10 panes are chains too, not just those of 30.
        tab.root = tree_of(next, sizes[t], sizes[t] >= 10);
        if (t == 1) tab.last_auto = AutoKey{AutoKey::Repo{"/home/user/src/project-" + std::to_string(w)}};
        for (int p = 0; p < sizes[t]; ++p, ++next) {
          PaneRecord r;
          r.id = next;
          r.cwd = "/home/user/src/project-" + std::to_string(w) + "/module-" + std::to_string(p);
          r.title = "zsh";
          // The quotes make the text need escapes, and the symbol puts non-ASCII characters in it.
          if (p % 3 == 0) r.osc_title = "\u2733 fix the \"tests\" in module " + std::to_string(p);
          if (p % 4 == 0)
            r.agent = AgentFacts{wexo::records::CLIAgent::Claude, "session-" + std::to_string(next),
                                 std::vector<std::string>{"claude", "--resume"}, wexo::records::AgentStatus::Working};
          if (p % 5 == 0) r.shell = wexo::records::ShellSpec{"/bin/zsh", {"-l"}, true};
          r.live = p % 7 != 0;
          m.panes.push_back(std::move(r));
        }
        // Overwritten on each pass, so the last tab ends up active; the id is read before the tab
        // is moved away.
        ws.active_tab = tab.id;
        ws.tabs.push_back(std::move(tab));
      }
      m.workspaces.push_back(std::move(ws));
    }
    return wexo::json::to_string(m);
  }();
  return text;
}

void BM_ModelDecode(benchmark::State& s) {
  const std::string& text = corpus();
  for (auto _ : s) {
    auto m = wexo::json::from_str<Machine>(text);
    if (!m) {
      s.SkipWithError(m.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(m->panes.data());
  }
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

void BM_NlohmannDom(benchmark::State& s) { bench::nlohmann_dom(s, corpus()); }

BENCHMARK(BM_ModelDecode)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This call also builds the text, keeping that work out of the first benchmark's timing.
  std::printf("machine tree: %zu bytes\n", corpus().size());
  bench::RatioReporter reporter{{"BM_ModelDecode", "BM_NlohmannDom"}};
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
