// `wexo exec`s into one pane take turns, through a lock per pane in the configuration directory:
// each reports its own line's output, whatever name its machine was given by.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "wexo_pane_io_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;

// Far past anything these runs take, so that it only tells a run that ends from one that waits
// for as long as something lets it.
constexpr std::chrono::seconds kHangGuard{120};

std::string pane_arg(std::uint64_t pane) { return "%" + std::to_string(pane); }

// Each exec looks at the prompt, then types: execs into one pane at once take turns, or their
// lines become each other's typeahead and each reports another's output and status as its own.
TEST(ExecTurns, ExecsIntoOnePaneAtOnceEachReportTheirOwnResult) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  constexpr int kAtOnce = 4;
  for (int round = 0; round < 5; ++round) {
    std::vector<testing::StartedWexo> started;
    for (int i = 0; i < kAtOnce; ++i) {
      const std::string token = "tok-" + std::to_string(round) + "-" + std::to_string(i);
      started.push_back(s.start({"exec", pane_arg(pane), "--timeout", "120", "--",
                                 "echo " + token + "; (exit " + std::to_string(10 + i) + ")"}));
    }
    for (int i = 0; i < kAtOnce; ++i) {
      auto r = testing::finish_wexo_within(started[static_cast<std::size_t>(i)], std::chrono::seconds(240));
      EXPECT_EQ(r.out, "tok-" + std::to_string(round) + "-" + std::to_string(i) + "\n") << r.err;
      EXPECT_EQ(r.status, 10 + i) << r.out << r.err;
    }
  }
  // An exec waits for the one before it no longer than its own time-out, and types nothing then.
  const testing::StartedWexo first = s.start({"exec", pane_arg(pane), "--", "echo started; sleep 4; echo done"});
  await_output(s, pane, "started\r\n");
  auto waited = s.wexo({"exec", pane_arg(pane), "--timeout", "1", "--", "echo", "LATE"});
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(waited.err, "wexo: pane " + pane_arg(pane) +
                            " is still busy with another `wexo exec` — timed out waiting for it, and nothing was typed\n");
  auto r = testing::finish_wexo_within(first, std::chrono::seconds(60));
  EXPECT_EQ(r.out, "started\ndone\n");
  EXPECT_EQ(r.status, 0);
}

// One machine reached by two of its names, its host and its full key: the execs into its pane
// take turns, where each name used to have a lock of its own and the two lines crossed.
TEST(ExecTurns, TwoNamesOfOneMachineShareItsLock) {
  Standin local, far;
  local.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true,"config_dir":")" + far.dir().string() + "\"}]");
  const std::uint64_t pane = bash_pane(far);
  const std::vector<std::string> names = {"box", "me@box:22"};
  for (int round = 0; round < 20; ++round) {
    std::vector<testing::StartedWexo> runs;
    for (std::size_t i = 0; i < names.size(); ++i)
      runs.push_back(local.start({"-m", names[i], "exec", pane_arg(pane), "--timeout", "120", "--",
                                  "echo " + names[i] + "-" + std::to_string(round) + "; (exit " +
                                      std::to_string(10 + i) + ")"}));
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto r = testing::finish_wexo_within(runs[i], kHangGuard);
      EXPECT_EQ(r.out, names[i] + "-" + std::to_string(round) + "\n") << r.err;
      EXPECT_EQ(r.status, 10 + static_cast<int>(i)) << r.out << r.err;
    }
  }
}

}  // namespace
}  // namespace wexo::cli
