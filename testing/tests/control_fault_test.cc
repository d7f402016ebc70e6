// The library's control connection against a stand-in server that misbehaves in each of its
// fault modes, and a process that exits while the connection's reader thread waits.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "control_session_support.h"

namespace wexo::standin::testing {
namespace {

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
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
std::string outcome(const Result<clients::ControlResponse>& r) {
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
  const auto& mux = s.client->mux();

  // Only the calls that no answer ends run out their deadline; the others get the hang guard, as
  // long as a loaded, sanitized machine needs, so that their own outcome is what is seen.
  const bool unanswered = c.first.ends_with("timed out after 1s");
  auto first = mux.call_with_deadline(ctl::ControlRequest{rq::Status{}}, {},
                                      unanswered ? std::chrono::seconds(1) : kHangGuard);
  EXPECT_EQ(outcome(first), c.first);

  if (c.ends) {
    EXPECT_FALSE(ControlEvents(*s.client).next().has_value());  // waits for the reader to end
    EXPECT_FALSE(mux.alive());
    EXPECT_EQ(error_text(mux.call_full(ctl::ControlRequest{rq::Ping{}}, {})), "control connection is down");
  } else {
    EXPECT_TRUE(mux.alive());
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
      static std::optional<ControlConnection> holder;
      ControlConnection* c = &*client;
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
