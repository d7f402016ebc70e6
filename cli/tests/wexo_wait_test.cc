// `wexo wait` end to end: the real `wexo` against the stand-in server, whose agent reports the
// tests set, with real shells in real panes for the exit and free states.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "clients/pane_client.h"
#include "protocol/control/control_reply.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

namespace ctl = protocol::control;
using testing::check_runs;
using testing::Standin;

// Checks repeated every 5 ms give up after this many (half a minute, in the plain build).
constexpr int kGuard = hang_guard(std::chrono::seconds(30)) / std::chrono::milliseconds(5);

// A server with one workspace, so that the panes placed in its tabs are in the snapshot.
struct Server {
  Standin s;
  records::WorkspaceId ws = s.new_workspace("w");

  // A running pane in a tab of its own; the stand-in's bash when `program` is empty.
  std::uint64_t pane(const std::string& program = "", const std::vector<std::string>& args = {}) {
    const std::uint64_t id = s.spawn_pane(program, args);
    s.new_tab(ws, id);
    return id;
  }
  // The agent report of a pane; `message` is the JSON of the message (or null).
  void agent(std::uint64_t pane, const std::string& status, std::uint64_t activity,
             const std::string& message = "null") {
    s.test_request(R"({"agent":{"pane_id":)" + std::to_string(pane) + R"(,"agent":"Claude","state":{"status":")" +
                   status + R"(","message":)" + message + R"(,"session_id":"s-1","activity":)" +
                   std::to_string(activity) + "}}}");
  }
  std::uint64_t polls() {
    auto reply = s.test_request(R"({"agent_polls":null})");
    return get<ctl::ReplyOk::WatchId>(reply);
  }
  // Returns once some client has asked for the agent states after this call began (a hang guard
  // fails the test instead of blocking it).
  void await_poll() {
    const std::uint64_t seen = polls();
    for (int i = 0; polls() == seen; ++i) {
      if (i == kGuard) return ADD_FAILURE() << "nobody asked for the agent states";
      ::usleep(5'000);
    }
  }
  // Returns once the pane's process report shows `name` running in its tree and its shell off
  // its prompt.
  void await_running(std::uint64_t pane, const std::string& name) {
    for (int i = 0; i < kGuard; ++i) {
      auto procs = clients::PaneClient::at(s.dir() / "daemon.sock").procs(pane);
      ASSERT_TRUE(procs) << procs.error().to_string();
      const bool off_prompt = procs->context && procs->context->at_prompt == false;
      for (const auto& p : procs->procs)
        if (p.name == name && off_prompt) return;
      ::usleep(5'000);
    }
    ADD_FAILURE() << name << " never ran in pane " << pane;
  }
  void type(std::uint64_t pane, std::string_view bytes) {
    ASSERT_TRUE(clients::PaneClient::at(s.dir() / "daemon.sock").send_input(pane, bytes));
  }
};

std::string pane_text(std::uint64_t pane) { return "%" + std::to_string(pane); }

TEST(Wait, AnAgentAlreadyInAnAwaitedStateMatchesAsUnchanged) {
  Server srv;
  const std::uint64_t pane = srv.pane("sleep", {"600"});
  const std::string p = pane_text(pane), n = std::to_string(pane);
  srv.agent(pane, "waiting", 3, R"("may I edit main.rs?")");
  check_runs(srv.s, {
                   {{"wait", p}, "pane " + p + ": waiting — may I edit main.rs? (unchanged since the wait began)\n"},
                   {{"--json", "wait", p},
                    R"({"pane":)" + n + R"(,"status":"waiting","matched":true,"stale":true,"activity":3,)"
                    R"("message":"may I edit main.rs?","session_id":"s-1"})" "\n"},
                   {{"-q", "wait", p}, ""},
                   // The pane of WEXO_PANE is the default.
                   {{"wait", "--until", "idle,waiting"},
                    "pane " + p + ": waiting — may I edit main.rs? (unchanged since the wait began)\n"},
               },
        {{"WEXO_PANE", p}});
}

TEST(Wait, ReturnsWhenTheAgentMovesIntoAnAwaitedState) {
  Server srv;
  const std::uint64_t pane = srv.pane("sleep", {"600"});
  const std::string p = pane_text(pane), n = std::to_string(pane);

  // Default states: working is not awaited, waiting is.
  srv.agent(pane, "working", 1);
  auto waiting = srv.s.start({"wait", p, "--interval", "50"});
  srv.await_poll();
  srv.agent(pane, "waiting", 2, R"("pick one")");
  auto r = testing::finish_wexo(waiting);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pane " + p + ": waiting — pick one\n");
  EXPECT_EQ(r.err, "");

  // With --changed the status it started in does not count; a new turn (activity) does.
  auto changed = srv.s.start({"--json", "wait", p, "--changed", "--interval", "50"});
  srv.await_poll();
  srv.await_poll();
  srv.agent(pane, "waiting", 3);
  r = testing::finish_wexo(changed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"pane":)" + n +
                       R"(,"status":"waiting","matched":true,"stale":false,"activity":3,"message":null,)"
                       R"("session_id":"s-1"})" "\n");
}

TEST(Wait, APaneThatExitsEndsTheWait) {
  Server srv;
  const std::uint64_t pane = srv.pane("sleep", {"600"});
  const std::string p = pane_text(pane), n = std::to_string(pane);

  // The agent's entry stays listed after its pane has gone: the liveness check finds the exit.
  srv.agent(pane, "working", 1);
  auto exiting = srv.s.start({"--json", "wait", p, "--interval", "50"});
  srv.await_poll();
  ASSERT_TRUE(clients::PaneClient::at(srv.s.dir() / "daemon.sock").kill(pane));
  auto r = testing::finish_wexo(exiting);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"pane":)" + n +
                       R"(,"status":"exit","matched":true,"stale":false,"activity":1,"message":null,)"
                       R"("session_id":"s-1"})" "\n");
  EXPECT_EQ(r.err, "");

  const std::string before = "pane " + p + " exited before reaching the awaited state";
  check_runs(srv.s, {
                   // Still listed, exit not awaited.
                   {{"wait", p, "--until", "waiting", "--interval", "50"}, before + "\n", 1, "wexo: " + before + "\n"},
               });
  // Once the entry is gone the first round sees the exit.
  srv.s.test_request("{\"clear_agent\":" + n + "}");
  check_runs(srv.s, {
                   {{"wait", p}, "pane " + p + ": exit (unchanged since the wait began)\n"},
                   {{"wait", p, "--changed"}, before + "\n", 1, "wexo: " + before + "\n"},
                   {{"--json", "wait", p, "--until", "waiting,done"},
                    R"({"pane":)" + n +
                        R"(,"status":"exit","matched":false,"stale":true,"activity":null,"message":null,)"
                        R"("session_id":null})" "\n",
                    1, "wexo: " + before + "\n"},
                   // A pane that never existed is seen as exited.
                   {{"wait", "%99"}, "pane %99: exit (unchanged since the wait began)\n"},
               });
}

// A plain pane, seen live when the wait began, whose program then exits has moved into exit:
// that is the change a script waits for, with or without --changed. A pane already gone when the
// wait began has not.
TEST(Wait, APlainPaneThatExitsWhileWatchedHasMovedIntoExit) {
  Server srv;
  struct Case {
    std::vector<std::string> args;  // the pane's address goes after "wait"
    std::string out;                // "%P" stands for the pane, "N" for its number
    int status = 0;
  };
  const std::string json_exit =
      R"({"pane":N,"status":"exit","matched":true,"stale":false,"activity":null,"message":null,"session_id":null})"
      "\n";
  const std::string before = "pane %P exited before reaching the awaited state\n";
  const std::vector<Case> cases = {
      {{"--until", "exit"}, "pane %P: exit\n"},
      {{"--until", "exit", "--changed"}, "pane %P: exit\n"},
      {{"--json", "--until", "exit"}, json_exit},
      {{"--json", "--until", "exit", "--changed"}, json_exit},
      {{}, "pane %P: exit\n"},
      // Free was never reached after something ran; exit was.
      {{"--until", "free,exit", "--changed"}, "pane %P: exit\n"},
      // Exit not awaited: it still ends the wait first.
      {{"--until", "done"}, before, 1},
      {{"--until", "free", "--changed"}, before, 1},
  };
  const auto filled = [](std::string text, std::uint64_t pane) {
    for (std::size_t at; (at = text.find("%P")) != std::string::npos;) text.replace(at, 2, pane_text(pane));
    if (auto at = text.find(":N,"); at != std::string::npos) text.replace(at + 1, 1, std::to_string(pane));
    return text;
  };
  for (const Case& c : cases) {
    // A program that exits with 3 once a line is typed, never before.
    const std::uint64_t pane = srv.pane("sh", {"-c", "read line; exit 3"});
    std::vector<std::string> args{"wait", pane_text(pane), "--interval", "50"};
    if (!c.args.empty() && c.args.front() == "--json") args.insert(args.begin(), "--json");
    for (const std::string& a : c.args)
      if (a != "--json") args.push_back(a);
    auto waiting = srv.s.start(args);
    // The second poll is in a round after the first one, which saw the pane live.
    srv.await_poll();
    srv.await_poll();
    srv.type(pane, "\r");
    auto r = testing::finish_wexo(waiting);
    EXPECT_EQ(r.status, c.status) << args.back() << r.err;
    EXPECT_EQ(r.out, filled(c.out, pane)) << args.back();
    EXPECT_EQ(r.err, c.status == 0 ? "" : "wexo: " + filled(before, pane)) << args.back();

    // Gone before the next wait begins: as the server saw it then.
    if (c.args == std::vector<std::string>{"--until", "exit"})
      check_runs(srv.s, {
                            {{"wait", pane_text(pane), "--until", "exit"},
                             filled("pane %P: exit (unchanged since the wait began)\n", pane)},
                            {{"wait", pane_text(pane), "--until", "exit", "--changed"}, filled(before, pane), 1,
                             "wexo: " + filled(before, pane)},
                        });
  }
}

// A pane that ends between the wait's look at it and its free test has exited; the wait says so
// instead of failing on the server's refusal of the test.
TEST(Wait, APaneThatEndsBeforeItsFreeTestHasExited) {
  Server srv;
  for (const bool exit_awaited : {true, false}) {
    const std::uint64_t pane = srv.pane();
    const std::string p = pane_text(pane);
    srv.s.test_request(R"({"end_at_procs":)" + std::to_string(pane) + "}");
    const std::string before = "pane " + p + " exited before reaching the awaited state";
    check_runs(srv.s, {exit_awaited ? testing::Expect{{"wait", p, "--until", "free,exit", "--changed"}, "pane " + p + ": exit\n"}
                                    : testing::Expect{{"wait", p, "--until", "free"}, before + "\n", 1,
                                                      "wexo: " + before + "\n"}});
  }
}

// The events the server pushes come in with the answers to the wait's polls; the wait never looks
// at them, so it keeps none.
TEST(Wait, KeepsNoneOfTheEventsThatComeWithItsAnswers) {
  Server srv;
  const std::uint64_t pane = srv.pane("sleep", {"600"});
  auto waiting = srv.s.start({"wait", pane_text(pane), "--timeout", "4", "--interval", "50"},
                             {{"ASAN_OPTIONS", testing::measurable_asan_options()}});
  srv.await_poll();
  // Events of 1 MiB each, pushed as fast as the wait reads them: 100 MiB, a third over the bound
  // below, which leaves a sanitized wait (about 45 MiB) room.
  const std::string chunk = base64::encode(std::string(std::size_t{1} << 20, 'x'));
  std::thread pusher([&] {
    srv.s.test_request(R"({"push":{"git_chunk":{"id":1,"bytes":")" + chunk + R"("}},"count":100})");
  });
  std::size_t peak = 0;
  for (std::size_t now; (now = testing::peak_memory(waiting.pid)) != 0;) {
    peak = std::max(peak, now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto r = testing::finish_wexo(waiting);
  pusher.join();
  EXPECT_EQ(r.status, 124) << r.err;
  EXPECT_LT(peak, std::size_t{75} << 20);
}

TEST(Wait, GivesUpAtItsTimeOutWithStatus124) {
  Server srv;
  const std::uint64_t pane = srv.pane("sleep", {"600"});
  const std::string p = pane_text(pane), n = std::to_string(pane);
  const std::string still = "pane " + p + ": still no-agent — timed out";
  const std::string hint =
      "nothing is reporting agent status in this pane — for a plain command wait `--until free`, and for an agent "
      "check `wexo agents` for a missing status hook";
  check_runs(srv.s, {
                   {{"wait", p, "--timeout", "0"}, still + "\n" + hint + "\n", 124, "wexo: " + still + "\n"},
                   {{"--json", "wait", p, "--timeout", "0"},
                    R"({"pane":)" + n +
                        R"(,"status":"no-agent","matched":false,"stale":true,"timed_out":true,"free_unknown":null,)"
                        R"("activity":null,"message":null,"session_id":null})" "\n",
                    124, "wexo: " + still + "\n"},
                   {{"-q", "wait", p, "--timeout", "0"}, "", 124, "wexo: " + still + "\n"},
                   // The sleep never runs past the deadline, however long the interval.
                   {{"wait", p, "--timeout", "1", "--interval", "3600000"}, still + "\n" + hint + "\n", 124,
                    "wexo: " + still + "\n"},
               });
  srv.agent(pane, "working", 5, R"("compiling")");
  check_runs(srv.s, {
                   {{"wait", p, "--timeout", "0"}, "pane " + p + ": still working — timed out\n", 124,
                    "wexo: pane " + p + ": still working — timed out\n"},
               });
}

TEST(Wait, FreeIsReadOffTheShellsProcessTree) {
  Server srv;
  const std::uint64_t pane = srv.pane();
  const std::string p = pane_text(pane), n = std::to_string(pane);
  check_runs(srv.s, {
                   {{"wait", p, "--until", "free"}, "pane " + p + ": free (already free — nothing ran while we watched)\n"},
               });
  const std::string never =
      "nothing was ever seen running here — either the command never started, or it finished inside one "
      "--interval. Poll faster (--interval 100) or drop --changed";
  check_runs(srv.s, {
                   {{"wait", p, "--until", "free", "--changed", "--timeout", "0"},
                    "pane " + p + ": still free — timed out\n" + never + "\n", 124,
                    "wexo: pane " + p + ": still free — timed out\n"},
               });

  // With --changed the wait holds until a command has been seen running and has ended.
  auto after = srv.s.start({"wait", p, "--until", "free", "--changed", "--interval", "50"});
  srv.await_poll();
  srv.type(pane, "cat\r");
  srv.await_running(pane, "cat");
  srv.await_poll();
  srv.await_poll();
  srv.type(pane, "\x04");
  auto r = testing::finish_wexo(after);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pane " + p + ": free\n");
  EXPECT_EQ(r.err, "");
}

TEST(Wait, FreeOfARemoteSessionWithoutPromptMarksCannotBeDetermined) {
  Server srv;
  const std::uint64_t pane = srv.pane("sleep", {"600"});
  const std::string p = pane_text(pane), n = std::to_string(pane);
  srv.s.test_request(R"({"procs":{"pane_id":)" + n +
                     R"(,"procs":[{"pid":1,"name":"bash","depth":0},{"pid":2,"name":"ssh","depth":1}],)"
                     R"("context":{"remote":{"kind":"ssh","argv":["ssh","box"],"target":"me@box\nwexo: x"},)"
                     R"("local_pty":true,"remote_prompt_seen":false}}})");
  // The target comes from the server: the text shows its line feed escaped, JSON keeps it.
  const auto reason = [](std::string_view target) {
    return "this pane is connected to me@box" + std::string(target) +
           "wexo: x, so its local process tree describes this end of the connection, not what is running on the far "
           "one — and the far shell has sent no prompt mark, so nothing here can tell an idle remote prompt from a "
           "running remote command. Install wexo's shell integration on the remote host, or wait on something "
           "observable from here (`--until exit`, or an agent status)";
  };
  const std::string cannot = "wexo: pane " + p + ": cannot determine whether it is free\n";
  check_runs(srv.s, {
                   {{"wait", p, "--until", "free", "--interval", "50"},
                    "pane " + p + ": cannot determine whether it is free — " + reason("\\u{a}") + "\n", 1, cannot},
                   {{"--json", "wait", p, "--until", "free,exit", "--interval", "50"},
                    R"({"pane":)" + n + R"(,"status":"unknown","matched":false,"stale":true,"free_unknown":")" +
                        reason("\\n") + R"(","activity":null,"message":null,"session_id":null})" "\n",
                    1, cannot},
                   // Other awaited states keep the wait going: the reason shows at the time-out.
                   {{"wait", p, "--until", "free,waiting", "--timeout", "0"},
                    "pane " + p + ": still no-agent — timed out\ncould not determine whether this pane is free — " +
                        reason("\\u{a}") + "\n",
                    124, "wexo: pane " + p + ": still no-agent — timed out\n"},
               });
}

TEST(Wait, RefusalsAndFailuresEndWithStatusOneOrTwo) {
  Server srv;
  check_runs(srv.s, {
                   {{"wait"}, "", 1, "wexo: not inside a wexo shell — pass an explicit %pane/@tab/workspace\n"},
                   {{"wait", "@1"}, "", 1, "wexo: '@1' is not a pane address — panes look like %42\n"},
               });
  check_runs(srv.s, {{{"wait"}, "", 1, "wexo: WEXO_PANE='%x' is not a pane id; unset it or pass %pane explicitly\n"}},
        {{"WEXO_PANE", "%x"}});
  auto usage = srv.s.wexo({"wait", "%1", "--interval", "10"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");

  Standin wrong({"WEXO_STANDIN_FAULT=wrong-kind"});
  check_runs(wrong, {{{"wait", "%1"}, "", 1, "wexo: the server answered AgentStates with Pong\n"}});

  standin::testing::ScratchDir nowhere;
  auto gone = testing::wexo_in(nowhere.path(), {"wait", "%1"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_TRUE(gone.err.starts_with("wexo: could not reach the wexo server on this machine")) << gone.err;
}

}  // namespace
}  // namespace wexo::cli
