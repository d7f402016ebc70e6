// The library's control connection against the stand-in server over its real control socket:
// many calls sharing one connection and answered out of order, the deadline of each request
// class, cancellation, events between replies, and a server that vanishes in the middle of a call.
// Every fault mode and a process that exits while the reader waits are in control_fault_test.cc.
#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_session_support.h"

namespace wexo::standin::testing {
namespace {

// ---- sharing one connection ----

// Eight callers, three rounds each, on one connection whose server answers each batch of eight
// newest first and sends every answer's events right after it.
TEST(ControlOverSocket, ConcurrentCallsAnsweredOutOfOrderEachGetTheirOwnReplyAndEvents) {
  constexpr int kCallers = 8, kRounds = 3;
  Session s({"WEXO_STANDIN_REORDER=" + std::to_string(kCallers)});
  ASSERT_TRUE(s.ok());
  const ControlConnection& client = *s.client;

  std::vector<std::future<std::string>> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.push_back(std::async(std::launch::async, [&client, &s, t] {
      std::string wrong;
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = "ws-" + std::to_string(t) + "-" + std::to_string(round);
        if (t % 2 == 0) {
          auto r = client.request(ctl::ControlRequest{rq::WorkspaceCreate{name, std::nullopt}});
          if (!r || r->index() != ctl::ReplyOk::WorkspaceTree ||
              get<ctl::ReplyOk::WorkspaceTree>(*r)->name != name)
            wrong += name + " got another answer; ";
        } else {
          const fs::path own = s.dir.path() / name;
          fs::create_directory(own);
          auto r = client.request(ctl::ControlRequest{rq::Canonicalize{own.string()}});
          if (!r || r->index() != ctl::ReplyOk::Path || get<ctl::ReplyOk::Path>(*r) != own.string())
            wrong += name + " got another answer; ";
        }
      }
      return wrong;
    }));
  for (auto& c : callers) EXPECT_EQ(c.get(), "");

  // Every created workspace was announced, each exactly once.
  std::multiset<std::string> announced;
  ControlEvents events(client);
  for (int i = 0; i < kCallers / 2 * kRounds; ++i) {
    auto e = events.next();
    ASSERT_TRUE(e);
    auto* layout = get_if<ctl::event::Layout>(&*e);
    ASSERT_NE(layout, nullptr);
    auto* created = get_if<model::delta::WorkspaceCreated>(&*layout->delta);
    ASSERT_NE(created, nullptr);
    announced.insert(created->workspace.name.value_or(""));
  }
  std::multiset<std::string> expected;
  for (int t = 0; t < kCallers; t += 2)
    for (int round = 0; round < kRounds; ++round) expected.insert("ws-" + std::to_string(t) + "-" + std::to_string(round));
  EXPECT_EQ(announced, expected);
}

// ---- deadlines and cancellation ----

// Requests against a server that never answers them: each fails as timed out at its own
// deadline, so they end in the order of their deadlines, while other calls on the same connection
// are answered; each cancel reaches the server. Two go out with their kind's default deadline,
// which differs between them (the deadline of every kind is checked in the protocol's tests), and
// two with a shorter one of the caller's, so that four calls overlap within ten seconds.
TEST(ControlOverSocket, EachDeadlineClassTimesOutAtItsOwnDeadline) {
  Session s({"WEXO_STANDIN_STALL=Status,MachineGet,Shells,ReadFile"});
  ASSERT_TRUE(s.ok());
  const auto& mux = s.client->mux();

  struct Class {
    ctl::ControlRequest request;
    std::chrono::seconds deadline;
    bool by_kind;  // sent with the kind's default deadline, which is `deadline`
  };
  const std::vector<Class> classes = {
      {ctl::ControlRequest{rq::ReadFile{"/etc/hostname", 10}}, std::chrono::seconds(1), false},
      {ctl::ControlRequest{rq::Shells{}}, std::chrono::seconds(3), false},
      {ctl::ControlRequest{rq::Status{}}, std::chrono::seconds(5), true},
      {ctl::ControlRequest{rq::MachineGet{}}, std::chrono::seconds(10), true},
  };
  struct Outcome {
    Result<clients::ControlResponse> result;
    Clock::duration waited;
    Clock::time_point ended;
  };
  std::vector<std::future<Outcome>> calls;
  for (const auto& c : classes)
    calls.push_back(std::async(std::launch::async, [&mux, &c] {
      const auto start = Clock::now();
      auto r = c.by_kind ? mux.call_full(c.request, {}) : mux.call_with_deadline(c.request, {}, c.deadline);
      const auto end = Clock::now();
      return Outcome{std::move(r), end - start, end};
    }));

  // The stalled calls hold up nobody else.
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(s.logged("request " + std::to_string(i) + " stalled"));
  auto pong = mux.call_full(ctl::ControlRequest{rq::Ping{}}, {});
  ASSERT_TRUE(pong) << pong.error().to_string();
  EXPECT_EQ(pong->reply.index(), ctl::ReplyOk::Pong);

  std::vector<Outcome> outcomes;
  for (auto& c : calls) outcomes.push_back(c.get());
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const auto secs = std::to_string(classes[i].deadline.count());
    SCOPED_TRACE(secs + "s class");
    const auto& r = outcomes[i].result;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::TimedOut);
    // "control request [1-4] timed out after <secs>s", the whole text.
    const std::string text = r.error().to_string();
    const std::string head = "control request ";
    EXPECT_TRUE(text.starts_with(head) && text.size() > head.size() && text[head.size()] >= '1' &&
                text[head.size()] <= '4' && text.substr(head.size() + 1) == " timed out after " + secs + "s")
        << text;
    EXPECT_GE(outcomes[i].waited, classes[i].deadline);
    // Not later: before the next class's deadline would have passed.
    const auto next = i + 1 < classes.size() ? classes[i + 1].deadline : classes[i].deadline + std::chrono::seconds(5);
    EXPECT_LT(outcomes[i].waited, next);
    if (i > 0) {
      EXPECT_LT(outcomes[i - 1].ended, outcomes[i].ended);
    }
    const std::string id = r.error().to_string().substr(std::string("control request ").size(), 1);
    EXPECT_TRUE(s.logged("request " + id + " cancelled before its answer"));
  }
  // The connection outlives its timed-out calls.
  EXPECT_TRUE(mux.call_full(ctl::ControlRequest{rq::Ping{}}, {}));
}

// A call that passes its own deadline sends a cancel; the answer that the server had made
// already arrives after it and is dropped, and the next call gets its own answer.
TEST(ControlOverSocket, ATimedOutCallIsCancelledAndItsLateAnswerDropped) {
  Session s({"WEXO_STANDIN_REORDER=2"});  // the first answer waits for a second request
  ASSERT_TRUE(s.ok());
  const auto& mux = s.client->mux();

  auto late = mux.call_with_deadline(ctl::ControlRequest{rq::Status{}}, {}, std::chrono::milliseconds(100));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ErrorKind::TimedOut);
  EXPECT_EQ(late.error().to_string(), "control request 1 timed out after 100ms");
  ASSERT_TRUE(s.logged("cancel of request 1 came after its answer"));

  // Answered newest first: the ping's pong, then the status that nobody waits for any more.
  auto pong = mux.call_full(ctl::ControlRequest{rq::Ping{}}, {});
  ASSERT_TRUE(pong) << pong.error().to_string();
  EXPECT_EQ(pong->reply.index(), ctl::ReplyOk::Pong);
  EXPECT_TRUE(s.client->mux().alive());
}

// ---- a server that goes away ----

TEST(ControlOverSocket, AServerThatVanishesMidRequestFailsTheCallClearly) {
  Session s({"WEXO_STANDIN_STALL=Status"});
  ASSERT_TRUE(s.ok());
  const auto& mux = s.client->mux();
  auto call = std::async(std::launch::async, [&mux] { return mux.call_full(ctl::ControlRequest{rq::Status{}}, {}); });
  ASSERT_TRUE(s.logged("request 1 stalled"));
  ::kill(s.server.pid(), SIGKILL);

  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionReset);
  EXPECT_EQ(r.error().to_string(), "control connection lost (request 1)");
  EXPECT_FALSE(ControlEvents(*s.client).next().has_value());  // the reader has ended
  auto later = mux.call_full(ctl::ControlRequest{rq::Ping{}}, {});
  EXPECT_EQ(error_text(later), "control connection is down");
}

}  // namespace
}  // namespace wexo::standin::testing
