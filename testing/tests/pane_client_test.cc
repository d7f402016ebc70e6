// The library's pane client against the stand-in server over its real pane socket, with real
// bash panes on real pseudo-terminals: spawn, prompt marks, acknowledged input, observation with
// size, snapshot and prompt state, process reports, detach, kill, the server's refusals, a server
// that dies under a session, and every fault mode.
#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "clients/pane_client.h"
#include "standin_support.h"

namespace wexo::standin::testing {
namespace {

using namespace std::chrono_literals;
using protocol::DaemonMsg;
using clients::PaneClient;
using clients::PaneSession;
const records::WinSize kSize{120, 30, 8, 16};

// Reads the session until its shell waits at its prompt; the output on the way is appended to
// `output`.
DaemonMsg::Prompt until_prompt(PaneSession& s, std::string& output) {
  guard_reads(s.fd());
  for (;;) {
    auto m = s.recv();
    if (!m) {
      ADD_FAILURE() << m.error().to_string();
      return {};
    }
    if (auto* o = get_if<DaemonMsg::Output>(&m->msg)) output += o->bytes;
    if (auto* p = get_if<DaemonMsg::Prompt>(&m->msg); p && p->at_prompt) return *p;
  }
}

// Reads the session until the pane's program has ended; its status.
std::optional<std::int32_t> until_exit(PaneSession& s) {
  guard_reads(s.fd());
  for (;;) {
    auto m = s.recv();
    if (!m) {
      ADD_FAILURE() << m.error().to_string();
      return std::nullopt;
    }
    if (auto* e = get_if<DaemonMsg::Exited>(&m->msg)) return e->code;
  }
}

std::string outcome(const Error& e) { return std::string(kind_name(e.kind())) + ": " + e.to_string(); }

class PaneClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.wait_ready()); }

  PaneClient client() const { return PaneClient::at(dir_.path() / "daemon.sock"); }

  ScratchDir dir_;
  ServerProcess server_ = ServerProcess::start(dir_.path());
};

TEST_F(PaneClientTest, ABashPaneFromSpawnToKill) {
  const PaneClient c = client();
  auto session = c.spawn({dir_.path(), kSize, std::nullopt, "tester", std::nullopt});
  ASSERT_TRUE(session) << session.error().to_string();
  const std::uint64_t id = session->pane_id();

  std::string output;
  EXPECT_TRUE(until_prompt(*session, output).active);

  // Input is acknowledged once it has gone to the pane; the command's marks and status follow.
  ASSERT_TRUE(c.send_input(id, "echo hi\r"));
  output.clear();
  EXPECT_EQ(until_prompt(*session, output).last_exit, 0);
  EXPECT_NE(output.find("hi\r\n\x1b]133;D;0\a"), std::string::npos) << output;

  // An observer is shown the size, the output so far and the prompt state, in that order.
  auto observer = c.observe(id, kSize);
  ASSERT_TRUE(observer) << observer.error().to_string();
  guard_reads(observer->fd());
  EXPECT_EQ(observer->recv(), (DaemonMsg{DaemonMsg::Size{kSize}}));
  auto snapshot = observer->recv();
  ASSERT_TRUE(snapshot);
  EXPECT_NE(get<DaemonMsg::Snapshot>(snapshot->msg).bytes.find("echo hi"), std::string::npos);
  EXPECT_EQ(observer->recv(), (DaemonMsg{DaemonMsg::Prompt{true, true, 0}}));

  auto panes = c.list();
  ASSERT_TRUE(panes) << panes.error().to_string();
  ASSERT_EQ(panes->size(), 1u);
  EXPECT_EQ((*panes)[0].pane_id, id);
  EXPECT_EQ((*panes)[0].owner, "tester");
  EXPECT_EQ((*panes)[0].cwd, dir_.path());

  auto procs = c.procs(id);
  ASSERT_TRUE(procs) << procs.error().to_string();
  ASSERT_FALSE(procs->procs.empty());
  EXPECT_EQ(procs->procs[0].name, "bash");
  ASSERT_TRUE(procs->context);
  EXPECT_EQ(procs->context->at_prompt, true);

  // The observer leaves and the pane runs on; a second one sees the kill sent on the session.
  ASSERT_TRUE(std::move(*observer).detach());
  auto second = c.observe(id, kSize);
  ASSERT_TRUE(second) << second.error().to_string();
  panes = c.list();
  ASSERT_TRUE(panes && panes->size() == 1u);
  EXPECT_TRUE((*panes)[0].alive);
  ASSERT_TRUE(std::move(*session).kill());
  until_exit(*second);
  panes = c.list();
  ASSERT_TRUE(panes);
  EXPECT_TRUE(panes->empty());
}

TEST_F(PaneClientTest, KillOnAConnectionOfItsOwnEndsThePane) {
  const PaneClient c = client();
  auto session = c.spawn({std::nullopt, kSize, records::ShellSpec{"sleep", {"60"}, false}, std::nullopt, std::nullopt});
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(c.kill(session->pane_id()));
  until_exit(*session);
  // A pane that does not exist: the request goes out and nothing is read, so all looks well.
  EXPECT_TRUE(c.kill(404));
}

TEST_F(PaneClientTest, VersionNamesTheServerAndItsInstance) {
  auto v = client().version();
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->build, "standin-26.10.0");
  EXPECT_FALSE(v->instance.empty());
  EXPECT_TRUE(std::find(v->features.begin(), v->features.end(), "handoff") == v->features.end());
}

TEST_F(PaneClientTest, TheServersRefusalsAreErrorsWithItsText) {
  const PaneClient c = client();
  EXPECT_EQ(outcome(c.observe(404, kSize).error()), "other error: daemon refused Observe: no pane 404");
  EXPECT_EQ(outcome(c.send_input(404, "x").error()), "other error: no pane 404");
  EXPECT_EQ(outcome(c.procs(404).error()), "other error: no pane 404");
  EXPECT_EQ(outcome(c.hand_off("/bin/false").error()), "other error: this server cannot restart in place");
  auto spawn = c.spawn({"/nonexistent/dir", kSize, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(spawn);
  EXPECT_EQ(spawn.error().kind(), ErrorKind::Other);
  EXPECT_TRUE(spawn.error().to_string().starts_with("daemon refused Spawn: ")) << spawn.error().to_string();
}

TEST_F(PaneClientTest, AServerThatDiesUnderASessionEndsItsStreamAndRefusesTheNextRequest) {
  const PaneClient c = client();
  auto session = c.spawn({std::nullopt, kSize, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(session) << session.error().to_string();
  std::string output;
  until_prompt(*session, output);
  ASSERT_EQ(::kill(server_.pid(), SIGKILL), 0);
  ASSERT_TRUE(server_.wait_exit());
  Result<DaemonMsg> m = session->recv();
  while (m) m = session->recv();
  EXPECT_EQ(outcome(m.error()), "unexpected end of file: the daemon closed the pane connection");
  auto v = c.version();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().os_code(), ECONNREFUSED);
}

// ---- fault modes ----

struct FaultCase {
  const char* mode;
  std::string version;  // what version() gives
  std::string spawn;    // what spawn() gives
};

const std::string kWrongKind = "Size(WinSize { cols: 0, rows: 0, cell_w: 0, cell_h: 0 })";

const FaultCase kFaults[] = {
    {"garbage", "invalid data: expected value at line 1 column 1", "invalid data: expected value at line 1 column 1"},
    {"oversize", "invalid data: frame payload exceeds MAX_FRAME", "invalid data: frame payload exceeds MAX_FRAME"},
    {"truncated", "invalid data: EOF while parsing", "ok"},  // a pane id of one digit cannot be cut in half
    {"close-mid-reply", "unexpected end of file: failed to fill whole buffer",
     "unexpected end of file: the daemon closed the pane connection"},
    {"wrong-kind", "invalid data: unexpected daemon reply to Version: " + kWrongKind,
     "invalid data: unexpected daemon reply to Spawn: " + kWrongKind},
    {"stall", "timed out: no answer to Version within 500ms", "timed out: no answer to Spawn within 500ms"},
    {"unknown-id", "ok", "ok"},
    {"second-hello", "ok", "ok"},
};

template <class T>
std::string seen(const Result<T>& r) {
  return r ? "ok" : outcome(r.error());
}

class PaneClientFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PaneClientFaults, GiveAClearErrorAndNeverHang) {
  ScratchDir dir;
  auto server = ServerProcess::start(dir.path(), {std::string("WEXO_STANDIN_FAULT=") + GetParam().mode});
  ASSERT_TRUE(server.wait_ready());
  PaneClient c = PaneClient::at(dir.path() / "daemon.sock");
  // Only the stalling server is meant to run out the wait; the others get as long as a loaded,
  // sanitized machine needs to start a program, so that their own outcome is what is seen.
  const bool stalls = std::string_view(GetParam().mode) == "stall";
  c.answer_wait(stalls ? 500ms : hang_guard(20s));
  const std::string version = seen(c.version());
  EXPECT_TRUE(version.starts_with(GetParam().version)) << version;
  // A program that prints nothing, so that the answer is the only frame that can come first.
  const std::string spawn =
      seen(c.spawn({std::nullopt, kSize, records::ShellSpec{"sleep", {"60"}, false}, std::nullopt, std::nullopt}));
  EXPECT_TRUE(spawn.starts_with(GetParam().spawn)) << spawn;
}

INSTANTIATE_TEST_SUITE_P(Modes, PaneClientFaults, ::testing::ValuesIn(kFaults), [](const auto& info) {
  std::string n = info.param.mode;
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
});

}  // namespace
}  // namespace wexo::standin::testing
