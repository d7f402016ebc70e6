// The pane protocol against a real bash on a real pseudo-terminal: spawn, prompt marks, input
// with acknowledgement, observation, listing, process reports, kill. The refusals of requests
// about a missing pane are in pane_refusal_test.cc.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "pane_support.h"
#include "protocol/control/control_event.h"

namespace wexo::standin::testing {
namespace {

using protocol::ClientMsg;
using protocol::DaemonMsg;

TEST_F(Pane, ABashPaneRunsACommandTypedWithAcknowledgedInput) {
  UniqueFd session = pane_conn();
  ASSERT_TRUE(send(session.get(), spawn_msg(dir_.path())));
  auto spawned = recv(session.get());
  ASSERT_TRUE(spawned);
  const std::uint64_t id = get<DaemonMsg::Spawned>(spawned->msg).pane_id;

  std::string output;
  auto first = until_prompt(session.get(), output);
  EXPECT_TRUE(first.active);

  auto ack = ask(send_input_msg(id, "echo hi\r"));
  ASSERT_TRUE(holds_alternative<DaemonMsg::InputAck>(ack.msg));
  EXPECT_EQ(get<DaemonMsg::InputAck>(ack.msg).pane_id, id);

  output.clear();
  auto back = until_prompt(session.get(), output);
  EXPECT_EQ(back.last_exit, 0);
  EXPECT_NE(output.find("\x1b]133;C\a"), std::string::npos) << output;
  EXPECT_NE(output.find("hi\r\n\x1b]133;D;0\a"), std::string::npos) << output;

  // A newcomer is shown the size, the output so far and the prompt state.
  UniqueFd observer = pane_conn();
  ASSERT_TRUE(send(observer.get(), observe_msg(id)));
  auto size = recv(observer.get());
  ASSERT_TRUE(size);
  EXPECT_EQ(get<DaemonMsg::Size>(size->msg).size, kSize);
  auto snapshot = recv(observer.get());
  ASSERT_TRUE(snapshot);
  EXPECT_NE(get<DaemonMsg::Snapshot>(snapshot->msg).bytes.find("echo hi"), std::string::npos);
  auto prompt = recv(observer.get());
  ASSERT_TRUE(prompt);
  EXPECT_EQ(get<DaemonMsg::Prompt>(prompt->msg), (DaemonMsg::Prompt{true, true, 0}));

  auto listed = ask(list_msg());
  const auto& panes = get<DaemonMsg::PaneList>(listed.msg).panes;
  ASSERT_EQ(panes.size(), 1u);
  EXPECT_EQ(panes[0].pane_id, id);
  EXPECT_TRUE(panes[0].alive);
  EXPECT_EQ(panes[0].cwd, dir_.path());

  auto procs = ask(procs_msg(id));
  const auto& report = get<DaemonMsg::Procs>(procs.msg).procs;
  ASSERT_FALSE(report.procs.empty());
  EXPECT_EQ(report.procs[0].name, "bash");
  EXPECT_EQ(report.procs[0].depth, 0);
  ASSERT_TRUE(report.context);
  EXPECT_TRUE(report.context->local_pty);
  EXPECT_EQ(report.context->at_prompt, true);

  // Killing the pane ends both streams with its exit and takes it off the list.
  ASSERT_TRUE(send(pane_conn().get(), kill_msg(id)));
  for (int fd : {session.get(), observer.get()}) {
    for (;;) {
      auto m = recv(fd);
      ASSERT_TRUE(m) << m.error().to_string();
      if (holds_alternative<DaemonMsg::Exited>(m->msg)) break;
    }
  }
  auto after = ask(list_msg());
  EXPECT_TRUE(get<DaemonMsg::PaneList>(after.msg).panes.empty());
}

TEST_F(Pane, AProgramThatEndsReportsItsStatusToTheStreamAndToControlClients) {
  auto control = ControlConn::open(dir_.path());
  ASSERT_TRUE(control);
  UniqueFd session = pane_conn();
  ClientMsg spawn = spawn_msg(std::nullopt, records::ShellSpec{"sh", {"-c", "echo bye; exit 3"}, false});
  ASSERT_TRUE(send(session.get(), spawn));
  auto spawned = recv(session.get());
  ASSERT_TRUE(spawned);
  const std::uint64_t id = get<DaemonMsg::Spawned>(spawned->msg).pane_id;
  std::string output;
  for (;;) {
    auto m = recv(session.get());
    ASSERT_TRUE(m) << m.error().to_string();
    if (auto* o = get_if<DaemonMsg::Output>(&m->msg)) output += o->bytes;
    if (auto* e = get_if<DaemonMsg::Exited>(&m->msg)) {
      EXPECT_EQ(e->code, 3);
      break;
    }
  }
  EXPECT_NE(output.find("bye"), std::string::npos);
  auto event = control->next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(get<protocol::control::event::PaneExited>(*event),
            (protocol::control::event::PaneExited{id, 3}));
}

// A pane's program holds its own terminal and nothing else of the server's, though other panes
// start beside it at the same moment: their terminals are no business of its, and one that held
// another's would keep that pane from ever ending.
TEST_F(Pane, AProgramHoldsOnlyItsOwnTerminalThoughOthersStartBesideIt) {
  constexpr std::size_t kPanes = 24;
  std::vector<std::uint64_t> ids(kPanes);
  std::vector<std::thread> starts;
  for (std::size_t i = 0; i < kPanes; ++i)
    starts.emplace_back([&, i] {
      UniqueFd session = pane_conn();
      EXPECT_TRUE(send(session.get(), spawn_msg(std::nullopt, records::ShellSpec{"sleep", {"600"}, false})));
      auto spawned = recv(session.get());
      ASSERT_TRUE(spawned) << spawned.error().to_string();
      ids[i] = get<DaemonMsg::Spawned>(spawned->msg).pane_id;
    });
  for (std::thread& t : starts) t.join();
  for (std::uint64_t id : ids) {
    auto procs = ask(procs_msg(id));
    const auto& report = get<DaemonMsg::Procs>(procs.msg).procs;
    ASSERT_FALSE(report.procs.empty());
    std::map<std::string, std::string> open;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(report.procs[0].pid) + "/fd"))
      open[fd.path().filename().string()] = fs::read_symlink(fd.path()).string();
    ASSERT_EQ(open.size(), 3u) << "pane " << id << " holds " << ::testing::PrintToString(open);
    EXPECT_TRUE(open["0"].starts_with("/dev/pts/")) << open["0"];
    EXPECT_EQ(open["1"], open["0"]);
    EXPECT_EQ(open["2"], open["0"]);
  }
}

}  // namespace
}  // namespace wexo::standin::testing
