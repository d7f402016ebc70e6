// Verbs end to end against a server that answers a byte every 50 ms, faster than any read waits:
// a call ends at its deadline, and a route negotiation within the caller's, whatever keeps
// arriving, where each byte used to let the reading go on until the frame was whole (hours for
// one announced at 1 MiB) or the acknowledgement never came.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "protocol/control/control_reply.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;

// Far past every deadline here (10 s at most), so that it only tells a verb that ends from one
// that reads for as long as the server drips.
constexpr auto kHangGuard = hang_guard(std::chrono::seconds{60});

struct Started {
  std::string what;
  testing::StartedWexo started;
};

// Every run fails with one line that names `cause`, all within the hang guard.
void expect_fail_naming(std::vector<Started>& runs, const std::string& cause) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point guard = Clock::now() + kHangGuard;
  for (Started& run : runs) {
    SCOPED_TRACE(run.what);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(guard - Clock::now());
    auto r = testing::finish_wexo_within(run.started, std::max(left, std::chrono::milliseconds(0)));
    EXPECT_EQ(r.signal, 0) << "still waiting after the hang guard";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("wexo: ") && r.err.find(cause) != std::string::npos) << r.err;
    EXPECT_EQ(std::ranges::count(r.err, '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Drip, EveryControlCallEndsAtItsDeadline) {
  const std::vector<std::vector<std::string>> verbs = {
      {"status"}, {"ls"}, {"agents"}, {"wait", "%1", "--timeout", "3"}, {"ws", "tree", "main"}, {"machine", "ls"}, {"tab", "ls", "main"},
  };
  // The frame that drips stands where the answer is due: the answer itself, a reply nobody
  // asked for, or an event; each drips from its header's first byte.
  std::deque<Standin> servers;
  std::vector<Started> runs;
  for (const std::string as : {"answer", "unasked", "event"}) {
    Standin& s = servers.emplace_back();
    s.new_workspace("main");
    s.test_request(R"({"control_drip":{"as":")" + as + R"(","every_ms":50}})");
    for (const auto& args : verbs) runs.push_back({as + ": " + args.front(), s.start(args)});
  }
  expect_fail_naming(runs, "timed out after");
}

TEST(Drip, ARouteNegotiationEndsWithinTheCallersDeadline) {
  // The local server lists a connected link, takes the route request and then stays silent,
  // reports install progress for ever, or drips an acknowledgement announced at 1 MiB.
  std::deque<Standin> servers;
  std::vector<Started> runs;
  for (const std::string ack : {"silent", "progress", "drip"}) {
    Standin& s = servers.emplace_back();
    s.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true,"ack":")" + ack + "\"}]");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-m", "box", "status"}, {"-m", "box", "pane", "ls"}, {"-m", "box", "capture", "%1"}})
      runs.push_back({ack + ": " + args[2], s.start(args)});
  }
  expect_fail_naming(runs, "the local server did not acknowledge the route within the time allowed");
}

}  // namespace
}  // namespace wexo::cli
