// The pane verbs end to end against a server that sends a byte a second, announces more than a
// frame may carry and then nothing, or reads none of a request: every step is due whole by its
// own limit, where each byte used to give the server as long again, a length that can only fail
// fails as soon as it is in, and a request the server did not read held the verb for ever. And
// over an honest slow link, a long request takes as long as the link needs: its answer is due
// once it has gone out.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/control/control_reply.h"
#include "standin_support.h"
#include "wexo_pane_io_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;

// Far past the limits of these steps (15 s at most), so that it only tells a step that ends
// from one that waits for as long as the server likes.
constexpr auto kHangGuard = hang_guard(std::chrono::seconds{60});

struct Trickled {
  const char* what;
  std::string faults;             // the pane faults switched on (pane_faults.h)
  std::vector<std::string> args;  // "%P" stands for the pane
  int status;
  std::string err;                // "%P" stands for the pane
};

std::string with_pane(std::string text, std::uint64_t pane) {
  for (auto at = text.find("%P"); at != std::string::npos; at = text.find("%P", at))
    text.replace(at, 2, "%" + std::to_string(pane));
  return text;
}

TEST(Trickle, EveryStepOfAPaneVerbIsDueWholeByItsOwnLimit) {
  // Requests longer than the socket buffers between client and server hold: a file of 1 MiB to
  // send, and arguments of as much to run (each below the system's limit for one argument).
  standin::testing::ScratchDir scratch;
  const std::string file = (scratch.path() / "long").string();
  std::ofstream(file) << std::string(std::size_t{1} << 20, 'x');
  std::vector<std::string> run_long = {"run", "--", "true"};
  for (int i = 0; i < 8; ++i) run_long.push_back(std::string((std::size_t{128} << 10) - 1, 'y'));
  // A replay whose bytes keep coming is read on up to its own limit of minutes, which
  // Capture.AReplayIsBoundInWhatItHoldsAndHowLongItGoesOn reaches with the limits made small.
  const std::vector<Trickled> cases = {
      // The output that would show the line editor take the line's first character is due by the
      // time-out; nothing more of the line is typed.
      {"exec", R"({"trickle":[3]})", {"exec", "%P", "--timeout", "5", "--", "echo hi"}, 1,
       "wexo: pane %P's output was still on its way when exec had to see whether its line editor took `e`, the first "
       "of the line that exec typed at its empty prompt (a slow link, most likely) — the rest of the line and its "
       "Enter were not typed. `wexo send %P --key C-q --key C-c --key enter` abandons what was typed; then exec it "
       "again\n"},
      // A replay whose every message drips (a few bytes every 20 ms, 64 KiB over ten minutes) is
      // bounded by the time-out too, and nothing is typed.
      {"exec replay", R"({"snapshot_flood":1,"snapshot_spread":600000})",
       {"exec", "%P", "--timeout", "3", "--", "echo hi"}, 124,
       "wexo: pane %P: timed out after 3s, and the shell never started the line — the pane's replay did not end "
       "within the time-out, so nothing was typed\n"},
      // The input's acknowledgement is due within 15 s, and a server that stops reading the input
      // holds its write no longer.
      {"send", R"({"trickle":[51]})", {"send", "%P", "hi"}, 1,
       "wexo: sending input to pane %P: no answer to SendInput within 15s\n"},
      {"send a file unread", R"({"deaf":[55]})", {"send", "%P", "--from-file", file}, 1,
       "wexo: sending input to pane %P: the server stopped reading the SendInput request: it took nothing more of it "
       "for 15s\n"},
      // The same for a spawn (kinds 1, 9 and 53 carry one).
      {"run unread", R"({"deaf":[1,9,53]})", run_long, 1,
       "wexo: spawning `true`: the server stopped reading the Spawn request: it took nothing more of it for 15s\n"},
      // A first answer to Observe announced longer than 64 MiB is refused at once, not taken for
      // an acceptance after its 15 s.
      {"exec oversize", R"({"oversize":[9]})", {"exec", "%P", "--", "echo hi"}, 1,
       "wexo: observing pane %P: frame payload exceeds MAX_FRAME\n"},
  };
  // One server each, all at once: together they take as long as the longest.
  std::deque<Standin> servers;
  std::vector<std::uint64_t> panes;
  std::vector<testing::StartedWexo> runs;
  for (const Trickled& c : cases) {
    Standin& s = servers.emplace_back();
    panes.push_back(testing::bash_pane(s));
    s.test_request(R"({"pane_faults":)" + c.faults + "}");
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(with_pane(a, panes.back()));
    runs.push_back(s.start(args));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto r = testing::finish_wexo_within(runs[i], kHangGuard);
    EXPECT_EQ(r.signal, 0) << "still waiting after the hang guard";
    EXPECT_EQ(r.status, cases[i].status);
    EXPECT_EQ(r.err, with_pane(cases[i].err, panes[i]));
  }
}

TEST(Trickle, ALongInputOverASlowLinkArrivesWhole) {
  // 512 KiB of text, which travels as 2 MiB of numbers: some 21 s over a link of 100 KB/s, past
  // the 15 s that the answer is due within once the input has gone out. The far machine's pane
  // records every byte it gets.
  Standin local, far;
  const std::filesystem::path got = far.dir() / "got", source = local.dir() / "source";
  const std::uint64_t pane = testing::recorder(far, got, false);
  const std::string text(std::size_t{512} << 10, 'x');
  std::ofstream(source) << text;
  local.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true,"rate":100000,"config_dir":")" +
                  far.dir().string() + "\"}]");
  auto run = local.start({"-m", "box", "send", "%" + std::to_string(pane), "--from-file", source.string()});
  auto r = testing::finish_wexo_within(run, 3 * kHangGuard);
  EXPECT_EQ(r.signal, 0) << "still waiting after the hang guard";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(testing::await_file(got, text.size()) == text) << "the pane did not get the text as it was sent";
}

}  // namespace
}  // namespace wexo::cli
