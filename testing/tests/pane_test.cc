// The pane protocol against a real bash on a real pseudo-terminal: spawn, prompt marks, input
// with acknowledgement, observation, listing, process reports, kill.
#include <gtest/gtest.h>

#include "standin_support.h"

namespace wexo::standin::testing {
namespace {

using daemon::ClientMsg;
using daemon::DaemonMsg;
const daemon::WinSize kSize{100, 30, 8, 16};

ClientMsg spawn_msg(std::optional<fs::path> cwd, std::optional<daemon::ShellSpec> shell = std::nullopt) {
  daemon::OwnedSpawn s;
  s.cwd = std::move(cwd);
  s.size = kSize;
  s.shell = std::move(shell);
  return ClientMsg{ClientMsg::Spawn{std::move(s)}};
}

class Pane : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.wait_ready()); }

  UniqueFd pane_conn() {
    auto fd = connect_to(dir_.path() / "daemon.sock");
    EXPECT_TRUE(fd);
    return fd ? std::move(*fd) : UniqueFd();
  }

  // One request on a connection of its own and its one answer.
  DaemonMsg ask(const ClientMsg& msg) {
    UniqueFd fd = pane_conn();
    EXPECT_TRUE(send(fd.get(), msg));
    auto answer = recv(fd.get());
    EXPECT_TRUE(answer) << answer.error().to_string();
    return answer ? std::move(*answer) : DaemonMsg{DaemonMsg::Error{"no answer"}};
  }

  // Reads the stream until a prompt report says the shell waits at its prompt; the output
  // seen on the way is appended to `output`.
  DaemonMsg::Prompt until_prompt(int fd, std::string& output) {
    for (;;) {
      auto m = recv(fd);
      if (!m) {
        ADD_FAILURE() << m.error().to_string();
        return {};
      }
      if (auto* o = std::get_if<DaemonMsg::Output>(&m->msg)) output += o->bytes;
      if (auto* p = std::get_if<DaemonMsg::Prompt>(&m->msg); p && p->at_prompt) return *p;
    }
  }

  ScratchDir dir_;
  ServerProcess server_ = ServerProcess::start(dir_.path());
};

TEST_F(Pane, ABashPaneRunsACommandTypedWithAcknowledgedInput) {
  UniqueFd session = pane_conn();
  ASSERT_TRUE(send(session.get(), spawn_msg(dir_.path())));
  auto spawned = recv(session.get());
  ASSERT_TRUE(spawned);
  const std::uint64_t id = std::get<DaemonMsg::Spawned>(spawned->msg).pane_id;

  std::string output;
  auto first = until_prompt(session.get(), output);
  EXPECT_TRUE(first.active);

  auto ack = ask(ClientMsg{ClientMsg::SendInput{id, "echo hi\r"}});
  ASSERT_TRUE(std::holds_alternative<DaemonMsg::InputAck>(ack.msg));
  EXPECT_EQ(std::get<DaemonMsg::InputAck>(ack.msg).pane_id, id);

  output.clear();
  auto back = until_prompt(session.get(), output);
  EXPECT_EQ(back.last_exit, 0);
  EXPECT_NE(output.find("\x1b]133;C\a"), std::string::npos) << output;
  EXPECT_NE(output.find("hi\r\n\x1b]133;D;0\a"), std::string::npos) << output;

  // A newcomer is shown the size, the output so far and the prompt state.
  UniqueFd observer = pane_conn();
  ASSERT_TRUE(send(observer.get(), ClientMsg{ClientMsg::Observe{id, kSize}}));
  auto size = recv(observer.get());
  ASSERT_TRUE(size);
  EXPECT_EQ(std::get<DaemonMsg::Size>(size->msg).size, kSize);
  auto snapshot = recv(observer.get());
  ASSERT_TRUE(snapshot);
  EXPECT_NE(std::get<DaemonMsg::Snapshot>(snapshot->msg).bytes.find("echo hi"), std::string::npos);
  auto prompt = recv(observer.get());
  ASSERT_TRUE(prompt);
  EXPECT_EQ(std::get<DaemonMsg::Prompt>(prompt->msg), (DaemonMsg::Prompt{true, true, 0}));

  auto listed = ask(ClientMsg{ClientMsg::List{}});
  const auto& panes = std::get<DaemonMsg::PaneList>(listed.msg).panes;
  ASSERT_EQ(panes.size(), 1u);
  EXPECT_EQ(panes[0].pane_id, id);
  EXPECT_TRUE(panes[0].alive);
  EXPECT_EQ(panes[0].cwd, dir_.path());

  auto procs = ask(ClientMsg{ClientMsg::QueryProcs{id}});
  const auto& report = std::get<DaemonMsg::Procs>(procs.msg).procs;
  ASSERT_FALSE(report.procs.empty());
  EXPECT_EQ(report.procs[0].name, "bash");
  EXPECT_EQ(report.procs[0].depth, 0);
  ASSERT_TRUE(report.context);
  EXPECT_TRUE(report.context->local_pty);
  EXPECT_EQ(report.context->at_prompt, true);

  // Killing the pane ends both streams with its exit and takes it off the list.
  ASSERT_TRUE(send(pane_conn().get(), ClientMsg{ClientMsg::Kill{id}}));
  for (int fd : {session.get(), observer.get()}) {
    for (;;) {
      auto m = recv(fd);
      ASSERT_TRUE(m) << m.error().to_string();
      if (std::holds_alternative<DaemonMsg::Exited>(m->msg)) break;
    }
  }
  auto after = ask(ClientMsg{ClientMsg::List{}});
  EXPECT_TRUE(std::get<DaemonMsg::PaneList>(after.msg).panes.empty());
}

TEST_F(Pane, AProgramThatEndsReportsItsStatusToTheStreamAndToControlClients) {
  auto control = ControlConn::open(dir_.path());
  ASSERT_TRUE(control);
  UniqueFd session = pane_conn();
  ClientMsg spawn = spawn_msg(std::nullopt, daemon::ShellSpec{"sh", {"-c", "echo bye; exit 3"}, false});
  ASSERT_TRUE(send(session.get(), spawn));
  auto spawned = recv(session.get());
  ASSERT_TRUE(spawned);
  const std::uint64_t id = std::get<DaemonMsg::Spawned>(spawned->msg).pane_id;
  std::string output;
  for (;;) {
    auto m = recv(session.get());
    ASSERT_TRUE(m) << m.error().to_string();
    if (auto* o = std::get_if<DaemonMsg::Output>(&m->msg)) output += o->bytes;
    if (auto* e = std::get_if<DaemonMsg::Exited>(&m->msg)) {
      EXPECT_EQ(e->code, 3);
      break;
    }
  }
  EXPECT_NE(output.find("bye"), std::string::npos);
  auto event = control->next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<daemon::control::event::PaneExited>(*event),
            (daemon::control::event::PaneExited{id, 3}));
}

// Requests about a pane that does not exist are refused with the server's error message.
struct Refusal {
  const char* name;
  ClientMsg msg;
};

const Refusal kRefusals[] = {
    {"observe", ClientMsg{ClientMsg::Observe{404, kSize}}},
    {"send_input", ClientMsg{ClientMsg::SendInput{404, "x"}}},
    {"procs", ClientMsg{ClientMsg::QueryProcs{404}}},
    {"spawn_in_missing_dir", spawn_msg("/nonexistent/dir")},
    {"handoff", ClientMsg{ClientMsg::Handoff{"/bin/false"}}},
    {"known_hosts", ClientMsg{ClientMsg::ListKnownHosts{}}},
};

class PaneRefusals : public Pane, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PaneRefusals, AreErrorMessages) {
  auto answer = ask(GetParam().msg);
  auto* err = std::get_if<DaemonMsg::Error>(&answer.msg);
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(err->message.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PaneRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wexo::standin::testing
