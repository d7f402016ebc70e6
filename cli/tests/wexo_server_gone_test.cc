// What a verb says when this machine's server is not there to answer, or ends its connection
// while the verb waits on it: the real `wexo` against no server, and against the stand-in stopped,
// or restarted in place (its panes kept, every connection closed) while `wait`, `exec` and `run`
// are under way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "regex_support.h"
#include "standin_support.h"
#include "wexo_layout_support.h"
#include "wexo_pane_io_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::RunResult;
using testing::Standin;

// Far past anything these runs take, so that it only tells a run that ends from one that waits.
constexpr auto kHangGuard = hang_guard(std::chrono::seconds{60});

std::string pane_arg(std::uint64_t pane) { return "%" + std::to_string(pane); }

const std::string kUnreachable =
    "could not reach the wexo server on this machine — `wexo server start` brings one up: ";

// The verbs that reach the server on its pane socket, with no control connection before it, say
// that the server cannot be reached as the control connection's verbs do, inside their own
// contexts: without it "spawning `true`: No such file or directory" read as if `true` were
// missing. Both with no socket at all and with one that nobody listens at.
TEST(ServerGone, ThePaneSocketsVerbsSayTheServerCannotBeReached) {
  struct Case {
    std::vector<std::string> args;
    std::string context;
  };
  const std::vector<Case> cases = {
      {{"run", "--", "true"}, "spawning `true`: "},
      {{"procs", "%1"}, ""},
      {{"exec", "%1", "--", "true"}, "observing pane %1: "},
      {{"capture", "%1"}, "observing pane %1: "},
      {{"send", "%1", "hi"}, "sending input to pane %1: "},
      {{"send", "%1", "--paste", "hi"}, ""},
  };
  standin::testing::ScratchDir dir;
  for (const bool stale : {false, true}) {
    // Closed at once: the socket's file stays, and nobody listens at it.
    if (stale) testing::listen_at(dir.path() / "daemon.sock", 1);
    const std::string cause = stale ? "Connection refused (os error 111)" : "No such file or directory (os error 2)";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args.front() + (stale ? " (stale socket)" : ""));
      auto r = testing::wexo_in(dir.path(), c.args);
      EXPECT_EQ(r.err, "wexo: " + c.context + kUnreachable + cause + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 1);
    }
  }
}

// Until the server counts `n` control clients past their handshake, the test's own among them.
void await_clients(Standin& s, std::uint64_t n) {
  ASSERT_TRUE(testing::eventually([&] { return s.clients() >= n; })) << "`wexo` never connected";
}

// A program that outlives a hang-up: the server's stop cannot end it before the server itself has
// gone, so what a verb is told comes from the connection's end alone. It prints "up-2" once it
// runs, and ends once its terminal has (a write to it then fails).
const std::vector<std::string> kHangUpProof = {"sh", "-c",
                                               "trap '' HUP; echo up-$((1+1)); while printf .; do sleep 0.2; done"};

// A restart in place closes every connection and keeps every pane. The wait that polled the
// server is told that its pane runs on and which wait resumes it, where it used to be told only
// that its control connection was lost. The exec whose line runs on, and the one that waited for
// its turn and typed nothing, are told so, where both used to say their pane had exited; the run
// is told its command runs on. Each with status 1, and the exec's advice then works.
TEST(ServerGone, ARestartInPlaceTellsEachVerbThatItsConnectionWasCutAndThePaneRunsOn) {
  Standin s({"WEXO_STANDIN_HANDOFF=1"});
  const std::uint64_t pane = testing::bash_pane(s);
  s.new_tab(s.new_workspace(std::nullopt), pane);
  const std::string p = pane_arg(pane);
  const std::string go = (s.dir() / "go").string();
  const std::string until_go = "while [ ! -e '" + go + "' ]; do sleep 0.05; done";

  const auto line = s.start({"--json", "exec", p, "--", "echo one-$((1+1)); " + until_go});
  testing::await_output(s, pane, "one-2");
  const auto second = s.start({"exec", p, "--", "echo", "second"});
  RunResult second_so_far;
  ASSERT_TRUE(testing::read_until(second, true, "is running a line in pane " + p + " — waiting for it to finish\n",
                                  kHangGuard, second_so_far))
      << second_so_far.err;
  const auto run = s.start({"run", "--", "sh", "-c", "echo run-$((2+2)); " + until_go});
  RunResult run_so_far;
  ASSERT_TRUE(testing::read_until(run, false, "run-4", kHangGuard, run_so_far)) << run_so_far.err;
  const auto wait = s.start({"wait", p, "--interval", "50"});
  await_clients(s, 2);

  auto restart = s.wexo({"server", "restart"}, {{"WEXO_SERVER_EXE", testing::standin_path()}});
  ASSERT_EQ(restart.out, "restarted in place (build standin-26.10.0); sessions kept running\n") << restart.err;

  auto w = testing::finish_wexo_within(wait, kHangGuard);
  EXPECT_EQ(w.err, "wexo: pane " + p + ": the server closed the connection while the wait ran, and the pane still "
                   "runs — `wexo wait " + p + " --interval 50` resumes the wait\n");
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.status, 1);

  auto l = testing::finish_wexo_within(line, kHangGuard);
  EXPECT_EQ(l.err, "wexo: pane " + p + ": the server closed the connection while the line ran, and the pane still "
                   "runs — `wexo wait " + p + " --until free` waits for it\n");
  // What the line printed before the connection ended; neither its exit nor the pane's is claimed.
  EXPECT_NE(l.out.find("\"exit\":1,\"exit_code_known\":false,\"timed_out\":false,\"pane_exited\":false,"
                       "\"output\":\"one-2\","),
            std::string::npos)
      << l.out;
  EXPECT_EQ(l.status, 1);

  auto t = testing::finish_wexo_within(second, kHangGuard, second_so_far);
  EXPECT_TRUE(testing::matches(t.err, "wexo: another `wexo exec` \\(pid [0-9]+\\) is running a line in pane " + p +
                                          " — waiting for it to finish\n"
                                          "wexo: pane " + p + ": the server closed the connection before the line was "
                                          "typed, and the pane still runs — nothing was typed; exec it again\n"))
      << t.err;
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.status, 1);

  auto r = testing::finish_wexo_within(run, kHangGuard, run_so_far);
  EXPECT_TRUE(testing::matches(r.err, "wexo: streaming the command's output: the server closed the connection while "
                                      "the command ran, and pane (%[0-9]+) still runs it — `wexo capture \\1` shows "
                                      "what it prints, `wexo pane close \\1` stops it\n"))
      << r.err;
  EXPECT_EQ(r.status, 1);

  // The line runs on to its end, which the advice waits for; the pane takes the next line.
  ASSERT_TRUE(testing::listed(s, pane));
  std::ofstream{go};
  EXPECT_EQ(s.wexo({"wait", p, "--until", "free", "--timeout", "60"}).status, 0);
  EXPECT_EQ(s.wexo({"exec", p, "--", "echo", "after"}).out, "after\n");
}

// The wait that a restart in place cut off names the wait that goes on where it stopped: the same
// pane and states, the time it had left, its --changed and its pace. Followed as written, that wait
// ends where the first one would have.
TEST(ServerGone, AWaitCutByARestartInPlaceNamesTheWaitThatResumesIt) {
  Standin s({"WEXO_STANDIN_HANDOFF=1"});
  const std::uint64_t pane = testing::bash_pane(s);
  s.new_tab(s.new_workspace(std::nullopt), pane);
  const std::string p = pane_arg(pane);
  const std::string go = (s.dir() / "go").string();
  // In a subshell, so that the pane's shell has a child (and counts as busy) all the while.
  ASSERT_EQ(s.wexo({"send", p, "(while [ ! -e '" + go + "' ]; do sleep 0.05; done)", "--enter"}).status, 0);
  testing::await_prompt(s, pane, false);
  const auto wait = s.start({"wait", p, "--until", "free,exit", "--timeout", "3600", "--interval", "60"});
  const auto changed = s.start({"wait", p, "--until", "waiting", "--changed"});
  await_clients(s, 3);

  auto restart = s.wexo({"server", "restart"}, {{"WEXO_SERVER_EXE", testing::standin_path()}});
  ASSERT_EQ(restart.out, "restarted in place (build standin-26.10.0); sessions kept running\n") << restart.err;

  auto w = testing::finish_wexo_within(wait, kHangGuard);
  const std::string head = "wexo: pane " + p + ": the server closed the connection while the wait ran, and the pane "
                           "still runs — `";
  const std::string tail = "` resumes the wait\n";
  ASSERT_TRUE(testing::matches(w.err, head + "wexo wait " + p + " --until free,exit --timeout 3[0-9]{3} --interval 60" +
                                          tail))
      << w.err;
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.status, 1);
  auto c = testing::finish_wexo_within(changed, kHangGuard);
  EXPECT_EQ(c.err, head + "wexo wait " + p + " --until waiting --changed" + tail);
  EXPECT_EQ(c.status, 1);

  // The wait named, run as it is written, sees the line end.
  const std::string advised = w.err.substr(head.size(), w.err.size() - head.size() - tail.size());
  testing::RunOptions options = testing::options_in(s.dir());
  options.program = "/bin/sh";
  options.env["PATH"] = std::filesystem::path(testing::wexo_path()).parent_path().string() + ":/usr/bin:/bin";
  const auto resumed = testing::start_wexo({"-c", advised}, options);
  std::ofstream{go};
  auto r = testing::finish_wexo_within(resumed, kHangGuard);
  EXPECT_TRUE(r.out.starts_with("pane " + p + ": free")) << r.out << r.err;
  EXPECT_EQ(r.status, 0);
}

// A stop ends the server and its panes. The wait is told its control connection was lost, where
// it used to be told "Broken pipe"; the exec and the run, whose server cannot be asked any more
// whether their panes run on, say what they always said.
TEST(ServerGone, AStopTellsEachVerbThatTheServerHasGone) {
  Standin s;
  // Filed in a tab, so that `wait` finds it live.
  const std::uint64_t waited = testing::program_pane(
      s, records::ShellSpec{kHangUpProof[0], {kHangUpProof.begin() + 1, kHangUpProof.end()}, false}, "up-2");
  s.new_tab(s.new_workspace(std::nullopt), waited);
  const std::uint64_t shell = testing::bash_pane(s);
  const auto line = s.start({"exec", pane_arg(shell), "--", "echo one-$((1+1)); sleep 60"});
  testing::await_output(s, shell, "one-2");
  std::vector<std::string> run_args = {"run", "--"};
  run_args.insert(run_args.end(), kHangUpProof.begin(), kHangUpProof.end());
  const auto run = s.start(run_args);
  RunResult run_so_far;
  ASSERT_TRUE(testing::read_until(run, false, "up-2", kHangGuard, run_so_far)) << run_so_far.err;
  const auto wait = s.start({"wait", pane_arg(waited), "--interval", "50"});
  await_clients(s, 2);

  ASSERT_EQ(s.wexo({"server", "stop"}).out, "stopped\n");

  auto w = testing::finish_wexo_within(wait, kHangGuard);
  EXPECT_TRUE(testing::matches(w.err, "wexo: control connection lost \\(request [0-9]+\\)\n")) << w.err;
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.status, 1);

  auto l = testing::finish_wexo_within(line, kHangGuard);
  EXPECT_EQ(l.err, "wexo: pane " + pane_arg(shell) + " exited before its shell came back to a prompt\n");
  EXPECT_EQ(l.status, 1);

  auto r = testing::finish_wexo_within(run, kHangGuard, run_so_far);
  EXPECT_EQ(r.err, "wexo: streaming the command's output: the daemon closed the pane connection\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace wexo::cli
