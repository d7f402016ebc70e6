// The library's control connection against the stand-in server over its real control socket:
// many calls sharing one connection and answered out of order, the deadline of each request
// class, cancellation, events between replies, a server that vanishes in the middle of a call,
// every fault mode, and a process that exits while the reader thread waits.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clients/control_connection.h"
#include "standin_support.h"

namespace wexo::standin::testing {
namespace {

namespace ctl = daemon::control;
namespace rq = daemon::control::request;
using client::control::ControlClient;
using client::control::ControlEvents;
using ::testing::MatchesRegex;
using Clock = std::chrono::steady_clock;

// Only against hangs: nothing in these tests comes near it.
constexpr auto kHangGuard = std::chrono::seconds(60);

ctl::ControlHello hello() {
  ctl::ControlHello h;
  h.client_token = "wexo-cli-" + std::to_string(::getpid());
  h.client_hostname = "test-host";
  return h;
}

// The library's own connect to the control socket of the server in `dir`.
Result<ControlClient> connect_client(const fs::path& dir) {
  ::setenv("WEXO_CONFIG_DIR", dir.c_str(), 1);
  auto client = ControlClient::connect(hello());
  ::unsetenv("WEXO_CONFIG_DIR");
  return client;
}

// A stand-in server started with extra environment entries, and one client connected to it.
struct Session {
  explicit Session(std::vector<std::string> env = {}) : server(ServerProcess::start(dir.path(), std::move(env))) {
    ready = server.wait_ready();
    if (!ready) return;
    auto c = connect_client(dir.path());
    EXPECT_TRUE(c) << c.error().to_string();
    if (c) client.emplace(std::move(*c));
  }
  bool ok() const { return ready && client.has_value(); }

  // Waits until the server's log holds `line`; false when the hang guard ran out.
  bool logged(const std::string& line) const {
    const auto until = Clock::now() + kHangGuard;
    while (Clock::now() < until) {
      if (read_file(dir.path() / "wexo.log").find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ScratchDir dir;
  ServerProcess server;
  bool ready = false;
  std::optional<ControlClient> client;
};

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string error_text(const Result<ctl::ControlResponse>& r) { return r ? "success" : r.error().to_string(); }

// ---- sharing one connection ----

// Eight callers, three rounds each, on one connection whose server answers each batch of eight
// newest first and sends every answer's events right after it.
TEST(ControlOverSocket, ConcurrentCallsAnsweredOutOfOrderEachGetTheirOwnReplyAndEvents) {
  constexpr int kCallers = 8, kRounds = 3;
  Session s({"WEXO_STANDIN_REORDER=" + std::to_string(kCallers)});
  ASSERT_TRUE(s.ok());
  const ControlClient& client = *s.client;

  std::vector<std::future<std::string>> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.push_back(std::async(std::launch::async, [&client, &s, t] {
      std::string wrong;
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = "ws-" + std::to_string(t) + "-" + std::to_string(round);
        if (t % 2 == 0) {
          auto r = client.request(ctl::ControlRequest{rq::WorkspaceCreate{name, std::nullopt}});
          if (!r || r->index() != ctl::ReplyOk::WorkspaceTree ||
              std::get<ctl::ReplyOk::WorkspaceTree>(*r)->name != name)
            wrong += name + " got another answer; ";
        } else {
          const fs::path own = s.dir.path() / name;
          fs::create_directory(own);
          auto r = client.request(ctl::ControlRequest{rq::Canonicalize{own.string()}});
          if (!r || r->index() != ctl::ReplyOk::Path || std::get<ctl::ReplyOk::Path>(*r) != own.string())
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
    auto* layout = std::get_if<ctl::event::Layout>(&*e);
    ASSERT_NE(layout, nullptr);
    auto* created = std::get_if<model::delta::WorkspaceCreated>(&*layout->delta);
    ASSERT_NE(created, nullptr);
    announced.insert(created->workspace.name.value_or(""));
  }
  std::multiset<std::string> expected;
  for (int t = 0; t < kCallers; t += 2)
    for (int round = 0; round < kRounds; ++round) expected.insert("ws-" + std::to_string(t) + "-" + std::to_string(round));
  EXPECT_EQ(announced, expected);
}

// ---- deadlines and cancellation ----

// One request of each deadline class against a server that never answers them: each fails as
// timed out at its own deadline, so they end in the order of their classes, while other calls
// on the same connection are answered; each cancel reaches the server.
TEST(ControlOverSocket, EachDeadlineClassTimesOutAtItsOwnDeadline) {
  Session s({"WEXO_STANDIN_STALL=Status,MachineGet,Shells,ReadFile"});
  ASSERT_TRUE(s.ok());
  const auto& inner = s.client->inner();

  struct Class {
    ctl::ControlRequest request;
    std::chrono::seconds deadline;
  };
  const std::vector<Class> classes = {
      {ctl::ControlRequest{rq::Status{}}, std::chrono::seconds(5)},
      {ctl::ControlRequest{rq::MachineGet{}}, std::chrono::seconds(10)},
      {ctl::ControlRequest{rq::Shells{}}, std::chrono::seconds(20)},
      {ctl::ControlRequest{rq::ReadFile{"/etc/hostname", 10}}, std::chrono::seconds(30)},
  };
  struct Outcome {
    Result<ctl::ControlResponse> result;
    Clock::duration waited;
    Clock::time_point ended;
  };
  std::vector<std::future<Outcome>> calls;
  for (const auto& c : classes)
    calls.push_back(std::async(std::launch::async, [&inner, &c] {
      const auto start = Clock::now();
      auto r = inner.call_full(c.request, {});
      const auto end = Clock::now();
      return Outcome{std::move(r), end - start, end};
    }));

  // The stalled calls hold up nobody else.
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(s.logged("request " + std::to_string(i) + " stalled"));
  auto pong = inner.call_full(ctl::ControlRequest{rq::Ping{}}, {});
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
    EXPECT_THAT(r.error().to_string(), MatchesRegex("control request [1-4] timed out after " + secs + "s"));
    EXPECT_GE(outcomes[i].waited, classes[i].deadline);
    // Not later: well before the next class's deadline would have passed.
    EXPECT_LT(outcomes[i].waited, classes[i].deadline + std::chrono::seconds(5));
    if (i > 0) {
      EXPECT_LT(outcomes[i - 1].ended, outcomes[i].ended);
    }
    const std::string id = r.error().to_string().substr(std::string("control request ").size(), 1);
    EXPECT_TRUE(s.logged("request " + id + " cancelled before its answer"));
  }
  // The connection outlives its timed-out calls.
  EXPECT_TRUE(inner.call_full(ctl::ControlRequest{rq::Ping{}}, {}));
}

// A call that passes its own deadline sends a cancel; the answer that the server had made
// already arrives after it and is dropped, and the next call gets its own answer.
TEST(ControlOverSocket, ATimedOutCallIsCancelledAndItsLateAnswerDropped) {
  Session s({"WEXO_STANDIN_REORDER=2"});  // the first answer waits for a second request
  ASSERT_TRUE(s.ok());
  const auto& inner = s.client->inner();

  auto late = inner.call_with_deadline(ctl::ControlRequest{rq::Status{}}, {}, std::chrono::milliseconds(100));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ErrorKind::TimedOut);
  EXPECT_EQ(late.error().to_string(), "control request 1 timed out after 100ms");
  ASSERT_TRUE(s.logged("cancel of request 1 came after its answer"));

  // Answered newest first: the ping's pong, then the status that nobody waits for any more.
  auto pong = inner.call_full(ctl::ControlRequest{rq::Ping{}}, {});
  ASSERT_TRUE(pong) << pong.error().to_string();
  EXPECT_EQ(pong->reply.index(), ctl::ReplyOk::Pong);
  EXPECT_TRUE(s.client->inner().alive());
}

// ---- a server that goes away ----

TEST(ControlOverSocket, AServerThatVanishesMidRequestFailsTheCallClearly) {
  Session s({"WEXO_STANDIN_STALL=Status"});
  ASSERT_TRUE(s.ok());
  const auto& inner = s.client->inner();
  auto call = std::async(std::launch::async, [&inner] { return inner.call_full(ctl::ControlRequest{rq::Status{}}, {}); });
  ASSERT_TRUE(s.logged("request 1 stalled"));
  ::kill(s.server.pid(), SIGKILL);

  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionReset);
  EXPECT_EQ(r.error().to_string(), "control connection lost (request 1)");
  EXPECT_FALSE(ControlEvents(*s.client).next().has_value());  // the reader has ended
  auto later = inner.call_full(ctl::ControlRequest{rq::Ping{}}, {});
  EXPECT_EQ(error_text(later), "control connection is down");
}

// ---- hostile servers ----

struct FaultCase {
  const char* mode;
  // The first call's outcome: an error text, or the reply kind it got.
  std::string first;
  // Whether the connection ends (the reader stops, later calls fail at once).
  bool ends;
};

const FaultCase kFaultCases[] = {
    {"garbage", "control stream desynchronized (request 1)", true},
    {"oversize", "control connection lost (request 1)", true},
    {"truncated", "control stream desynchronized (request 1)", true},
    {"close-mid-reply", "control connection lost (request 1)", true},
    // A well-formed answer of another kind: the caller, who knows what it asked, judges it.
    {"wrong-kind", "Pong", false},
    {"unknown-id", "control request 1 timed out after 1s", false},
    {"stall", "control request 1 timed out after 1s", false},
    {"second-hello", "Status", true},
};

// An error's text, or the kind of the reply that came instead.
std::string outcome(const Result<ctl::ControlResponse>& r) {
  if (!r) return r.error().to_string();
  switch (r->reply.index()) {
    case ctl::ReplyOk::Pong: return "Pong";
    case ctl::ReplyOk::Status: return "Status";
    default: return "another reply";
  }
}

class ControlFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ControlFaults, GiveAClearErrorNeverACrashOrAHang) {
  const FaultCase& c = GetParam();
  Session s({std::string("WEXO_STANDIN_FAULT=") + c.mode});
  ASSERT_TRUE(s.ok());
  const auto& inner = s.client->inner();

  auto first = inner.call_with_deadline(ctl::ControlRequest{rq::Status{}}, {}, std::chrono::seconds(1));
  EXPECT_EQ(outcome(first), c.first);

  if (c.ends) {
    EXPECT_FALSE(ControlEvents(*s.client).next().has_value());  // waits for the reader to end
    EXPECT_FALSE(inner.alive());
    EXPECT_EQ(error_text(inner.call_full(ctl::ControlRequest{rq::Ping{}}, {})), "control connection is down");
  } else {
    EXPECT_TRUE(inner.alive());
  }
  const auto start = Clock::now();
  s.client.reset();  // closes without waiting for the server
  EXPECT_LT(Clock::now() - start, kHangGuard);
}

INSTANTIATE_TEST_SUITE_P(Modes, ControlFaults, ::testing::ValuesIn(kFaultCases), [](const auto& info) {
  std::string n = info.param.mode;
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
});

// ---- the process's own exit ----

// A process that exits with a status of its own while its reader thread waits on the server
// and a call waits for its reply ends with exactly that status, whether the connection is left
// open or closed by a static destructor on the way out.
TEST(ControlOverSocket, AProcessExitsWithItsOwnStatusWhileTheReaderWaits) {
  ScratchDir dir;
  auto server = ServerProcess::start(dir.path(), {"WEXO_STANDIN_STALL=Status"});
  ASSERT_TRUE(server.wait_ready());
  int children = 0;
  for (bool static_holder : {false, true}) {
    SCOPED_TRACE(static_holder ? "client held by a static" : "client left open");
    ++children;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto client = connect_client(dir.path());
      if (!client) ::_exit(90);
      static std::optional<ControlClient> holder;
      ControlClient* c = &*client;
      if (static_holder) c = &holder.emplace(std::move(*client));
      std::thread([c] { (void)c->request(ctl::ControlRequest{rq::Status{}}); }).detach();
      // Each child's first request is number 1 of its own connection.
      while (occurrences(read_file(dir.path() / "wexo.log"), "request 1 stalled") < children)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
  }
}

}  // namespace
}  // namespace wexo::standin::testing
