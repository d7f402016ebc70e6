// `wexo exec`s into one pane take turns, through a lock per pane in the configuration directory:
// each reports its own line's output, whatever name its machine was given by; a nested exec, one
// whose parent holds the lock, or one whose turn comes only through other execs' lines that wait
// on its own, is never kept waiting for itself; a wait is bounded by the time-out and says whom
// it waits for; and where no lock can be made, exec goes on without one.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/posix.h"
#include "regex_support.h"
#include "standin_support.h"
#include "wexo_pane_io_support.h"

namespace wexo::cli {
namespace {

namespace fs = std::filesystem;
using testing::Standin;

// Far past anything these runs take, so that it only tells a run that ends from one that waits
// for as long as something lets it.
constexpr auto kHangGuard = hang_guard(std::chrono::seconds{120});

std::string pane_arg(std::uint64_t pane) { return "%" + std::to_string(pane); }

// The line a nested exec is refused with, as it reaches the pane that runs it.
std::string own_refusal(std::uint64_t pane) {
  return "wexo: pane " + pane_arg(pane) +
         " is this shell, and it is busy running this very command — exec into another pane\n";
}

// Reads the started run's standard error until it holds `text` (or the guard has passed); what
// was read, for `finish_wexo`.
testing::RunResult read_err_until(const testing::StartedWexo& run, const std::string& text) {
  testing::RunResult so_far;
  const auto guard = std::chrono::steady_clock::now() + kHangGuard;
  while (so_far.err.find(text) == std::string::npos && std::chrono::steady_clock::now() < guard) {
    pollfd p{run.err, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(run.err, buf, sizeof buf);
    if (n <= 0) break;
    so_far.err.append(buf, static_cast<std::size_t>(n));
  }
  return so_far;
}

// A command run by exec that itself execs into its own pane (it inherits the pane's WEXO_PANE) is
// refused at once, where it used to wait for ever for the lock its own parent exec held.
TEST(ExecTurns, ANestedExecIntoItsOwnPaneIsRefusedAtOnce) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const std::string inner = testing::wexo_path() + " exec ";
  for (const std::string timeout : {"", "--timeout 60 "}) {
    SCOPED_TRACE(timeout);
    const auto run = s.start({"exec", pane_arg(pane), "--timeout", "30", "--", inner + timeout + "-- echo inner"});
    auto r = testing::finish_wexo_within(run, kHangGuard);
    EXPECT_EQ(r.out, own_refusal(pane));
    EXPECT_EQ(r.status, 1) << r.err;
  }

  // A process whose own parent holds the lock goes ahead in its parent's turn, where it used to
  // wait for a parent that may be waiting for it: flock holds the lock, records itself as the
  // holder, and runs `wexo`.
  fs::create_directories(s.dir() / "locks");
  const std::string lock = (s.dir() / "locks" / ("exec-pane-" + std::to_string(pane) + ".lock")).string();
  testing::RunOptions options = testing::options_in(s.dir());
  options.wrapper = {"flock", lock, "sh", "-c",
                     "printf '%10d %20d\\n' \"$PPID\" 1 > '" + lock + "'; exec \"$@\"", "sh"};
  auto r = testing::finish_wexo_within(
      testing::start_wexo({"exec", pane_arg(pane), "--timeout", "60", "--", "echo", "in", "its", "turn"}, options),
      kHangGuard);
  EXPECT_EQ(r.out, "in its turn\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Whether the pane's screen shows a line that reads `line` alone: what a line typed to run `echo
// {line}` would have printed.
bool shows_line(const Standin& s, std::uint64_t pane, const std::string& line) {
  const std::string screen = "\n" + s.wexo({"capture", pane_arg(pane), "--plain"}).out;
  return screen.find("\n" + line + "\n") != std::string::npos;
}

// An exec whose turn can come only after its own line has ended is refused at once: one into its
// own pane that the environment does not name, known by its process being in the pane's process
// tree, and one whose holder's line waits, through other execs, on the pane it runs in. Both used
// to wait for ever, or until their time-outs.
TEST(ExecTurns, AnExecThatWouldWaitOnItselfIsRefusedAtOnce) {
  Standin s;
  const std::uint64_t one = bash_pane(s), two = bash_pane(s);
  const std::string wexo = testing::wexo_path();
  const std::string cycle = "wexo: pane " + pane_arg(one) + " is busy with a line that waits on this very command, "
                            "through `wexo exec` from pane to pane (" + pane_arg(one) + " → " + pane_arg(two) +
                            "), the last of which runs this command — its turn would never come; exec into another "
                            "pane\n";
  for (const std::string timeout : {"", "--timeout 600 "}) {
    SCOPED_TRACE(timeout);
    const std::string exec_one = wexo + " exec " + pane_arg(one) + " " + timeout + "-- ";
    const std::string exec_two = wexo + " exec " + pane_arg(two) + " " + timeout + "-- ";
    struct Case {
      std::string what, line, out;
    };
    const std::vector<Case> cases = {
        {"its own pane, which the environment does not name", "env -u WEXO_PANE " + exec_one + "echo inner",
         own_refusal(one)},
        {"a cycle", exec_two + "'" + exec_one + "echo inner'", cycle},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::string> args{"exec", pane_arg(one)};
      if (!timeout.empty()) args.insert(args.end(), {"--timeout", "600"});
      args.insert(args.end(), {"--", c.line});
      auto r = testing::finish_wexo_within(s.start(args), kHangGuard);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 1);
      for (const std::uint64_t pane : {one, two}) EXPECT_FALSE(shows_line(s, pane, "inner")) << pane_arg(pane);
    }
  }
}

// What an exec that was killed told of its turn says nothing: a file of its left in the locks
// directory, naming as its pid one that now runs in a busy pane, makes no wait there look like one
// on itself. The exec waits for its turn, and has it.
TEST(ExecTurns, ATurnToldByAKilledExecSaysNothing) {
  Standin s;
  const std::uint64_t one = bash_pane(s), two = bash_pane(s);
  const std::string shell_pid = s.wexo({"exec", pane_arg(one), "--", "echo $$"}).out;
  ASSERT_FALSE(shell_pid.empty());
  fs::create_directories(s.dir() / "locks");
  std::ofstream(s.dir() / "locks" / ("exec-" + shell_pid.substr(0, shell_pid.size() - 1) + ".turn"))
      << two << "\n";

  const auto holder = s.start({"exec", pane_arg(one), "--", "echo started; sleep 600"});
  await_output(s, one, "started\r\n");
  const std::string waiting = "wexo: another `wexo exec` (pid " + std::to_string(holder.pid) +
                              ") is running a line in pane " + pane_arg(one) + " — waiting for it to finish";
  const auto run = s.start(
      {"exec", pane_arg(two), "--", testing::wexo_path() + " exec " + pane_arg(one) + " -- echo in its turn"});
  await_output(s, two, waiting);
  EXPECT_EQ(s.wexo({"send", pane_arg(one), "--key", "C-c"}).status, 0);
  EXPECT_EQ(testing::finish_wexo_within(holder, kHangGuard).status, 130);
  auto r = testing::finish_wexo_within(run, kHangGuard);
  EXPECT_EQ(r.out, waiting + "\nin its turn\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

// Each exec looks at the prompt, then types: execs into one pane at once take turns, or their
// lines become each other's typeahead and each reports another's output and status as its own.
TEST(ExecTurns, ExecsIntoOnePaneAtOnceEachReportTheirOwnResult) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  constexpr int kAtOnce = 4;
  for (int round = 0; round < 5; ++round) {
    std::vector<testing::StartedWexo> started;
    for (int i = 0; i < kAtOnce; ++i) {
      const std::string token = "tok-" + std::to_string(round) + "-" + std::to_string(i);
      started.push_back(s.start({"exec", pane_arg(pane), "--timeout", "120", "--",
                                 "echo " + token + "; (exit " + std::to_string(10 + i) + ")"}));
    }
    for (int i = 0; i < kAtOnce; ++i) {
      auto r = testing::finish_wexo_within(started[static_cast<std::size_t>(i)], 2 * kHangGuard);
      EXPECT_EQ(r.out, "tok-" + std::to_string(round) + "-" + std::to_string(i) + "\n") << r.err;
      EXPECT_EQ(r.status, 10 + i) << r.out << r.err;
    }
  }
}

// A line another exec has just typed sits on the command line until its shell says it runs it
// (here four seconds later, as under a slow hook before each command): an exec that looks at the
// pane then waits for its turn, and runs its own line after, where it was refused as if the text
// were somebody's typing.
TEST(ExecTurns, ALineAnotherExecHasJustTypedIsWaitedForNotRefused) {
  Standin s;
  const fs::path rc = s.dir() / "slow-start-rc";
  std::ofstream(rc) << "PS1='\\[\\e]133;A\\a\\]\\$ \\[\\e]133;B\\a\\]'\n"
                       "__armed=\n"
                       "__pre() { [ \"$BASH_COMMAND\" = \"$PROMPT_COMMAND\" ] && return; [ -n \"$__armed\" ] && "
                       "{ __armed=; sleep 4; printf '\\e]133;C\\a'; }; }\n"
                       "__post() { printf '\\e]133;D;%s\\a' $?; __armed=1; }\n"
                       "PROMPT_COMMAND=__post\n"
                       "trap __pre DEBUG\n";
  const std::uint64_t pane =
      testing::program_pane(s, {"bash", {"--noprofile", "--rcfile", rc.string(), "-i"}, false}, "# ");
  testing::await_prompt(s, pane);
  auto first = s.start({"exec", pane_arg(pane), "--timeout", "120", "--", "echo first-line"});
  testing::await_output(s, pane, "echo first-line");
  auto second = s.start({"exec", pane_arg(pane), "--timeout", "120", "--", "echo second-line"});
  const auto one = testing::finish_wexo_within(first, kHangGuard);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "first-line\n");
  const auto two = testing::finish_wexo_within(second, kHangGuard);
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, "second-line\n");
}

// One machine reached by two of its names, its host and its full key: the execs into its pane
// take turns, where each name used to have a lock of its own and the two lines crossed.
TEST(ExecTurns, TwoNamesOfOneMachineShareItsLock) {
  Standin local, far;
  local.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true,"config_dir":")" + far.dir().string() + "\"}]");
  const std::uint64_t pane = bash_pane(far);
  const std::vector<std::string> names = {"box", "me@box:22"};
  for (int round = 0; round < 20; ++round) {
    std::vector<testing::StartedWexo> runs;
    for (std::size_t i = 0; i < names.size(); ++i)
      runs.push_back(local.start({"-m", names[i], "exec", pane_arg(pane), "--timeout", "120", "--",
                                  "echo " + names[i] + "-" + std::to_string(round) + "; (exit " +
                                      std::to_string(10 + i) + ")"}));
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto r = testing::finish_wexo_within(runs[i], kHangGuard);
      EXPECT_EQ(r.out, names[i] + "-" + std::to_string(round) + "\n") << r.err;
      EXPECT_EQ(r.status, 10 + static_cast<int>(i)) << r.out << r.err;
    }
  }
}

// An exec that gives up at its time-out, waiting for another exec's turn or for a replay slower
// than the time-out, ends as any time-out does: status 124, one line, and the report, with
// nothing typed. It used to fail with status 1 and no report. A wait past a second has said
// first whom it waits for.
TEST(ExecTurns, GivingUpBeforeTypingIs124WithItsReport) {
  struct Road {
    std::string what;
    // The time-out: for the turn, long enough for the pane's replay on a loaded machine, which is
    // read before the wait, and for a second of the wait.
    std::string timeout;
    std::string err;  // "{}" stands for the pane
  };
  const std::vector<Road> roads = {
      {"another exec's turn", "4",
       "wexo: pane %{}: timed out after 4s waiting for another `wexo exec` to finish its line there, and the shell "
       "never started this one — nothing was typed\n"},
      {"a dripping replay", "1",
       "wexo: pane %{}: timed out after 1s, and the shell never started the line — the pane's replay did not end "
       "within the time-out, so nothing was typed\n"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    Standin s;
    const std::uint64_t pane = bash_pane(s);
    const std::string p = std::to_string(pane);
    std::optional<testing::StartedWexo> holder;
    if (road.what == roads[0].what) {
      holder = s.start({"exec", pane_arg(pane), "--", "echo started; sleep 600"});
      await_output(s, pane, "started\r\n");
    } else {
      // Every replay drips: a few bytes every 20 ms, 64 KiB over ten minutes.
      s.test_request(R"({"pane_faults":{"snapshot_flood":1,"snapshot_spread":600000}})");
    }
    std::string err = testing::replace_all(road.err, "\\{\\}", p);
    if (holder)
      err = "wexo: another `wexo exec` (pid " + std::to_string(holder->pid) + ") is running a line in pane " +
            pane_arg(pane) + " — waiting for it to finish\n" + err;
    auto text = s.wexo({"exec", pane_arg(pane), "--timeout", road.timeout, "--", "echo", "LATE"});
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, err);
    EXPECT_EQ(text.status, 124);
    auto json = s.wexo({"--json", "exec", pane_arg(pane), "--timeout", road.timeout, "--", "echo", "LATE"});
    EXPECT_TRUE(testing::matches(json.out, "\\{\"pane\":" + p +
                                               ",\"command\":\"echo LATE\",\"exit\":124,\"exit_code_known\":false,"
                                               "\"timed_out\":true,\"pane_exited\":false,\"output\":\"\","
                                               "\"bytes\":0,\"elapsed_ms\":[0-9]+\\}\n"))
        << json.out;
    EXPECT_EQ(json.err, err);
    EXPECT_EQ(json.status, 124);

    s.test_request(R"({"pane_faults":{}})");
    if (holder) {
      EXPECT_EQ(s.wexo({"send", pane_arg(pane), "--key", "C-c"}).status, 0);
      EXPECT_EQ(testing::finish_wexo_within(*holder, kHangGuard).status, 130);
    }
    auto screen = s.wexo({"capture", pane_arg(pane), "--plain"});
    EXPECT_EQ(screen.out.find("LATE"), std::string::npos) << screen.out;
  }
}

// A holder stopped with C-z holds the pane for as long as it stays stopped: the next exec waits
// for it, and says after a second, once, which `wexo exec` it waits for, where it used to wait in
// silence. Once the holder goes on and ends, the waiting exec has its turn.
TEST(ExecTurns, AWaitForAStoppedHolderSaysWhomItWaitsFor) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const auto holder = s.start({"exec", pane_arg(pane), "--", "echo started; sleep 600"});
  await_output(s, pane, "started\r\n");
  ASSERT_EQ(::kill(holder.pid, SIGSTOP), 0);
  const std::string h = std::to_string(holder.pid);
  const std::string said = "wexo: another `wexo exec` (pid " + h + ", stopped) is running a line in pane " +
                           pane_arg(pane) + " — waiting for it to finish; `kill -CONT " + h + "` lets it go on\n";

  const auto waiting = s.start({"exec", pane_arg(pane), "--", "echo", "my", "turn"});
  testing::RunResult so_far = read_err_until(waiting, said);
  EXPECT_EQ(so_far.err, said);
  ASSERT_EQ(::kill(holder.pid, SIGCONT), 0);
  EXPECT_EQ(s.wexo({"send", pane_arg(pane), "--key", "C-c"}).status, 0);
  EXPECT_EQ(testing::finish_wexo_within(holder, kHangGuard).status, 130);
  auto r = testing::finish_wexo_within(waiting, kHangGuard, so_far);
  EXPECT_EQ(r.out, "my turn\n");
  EXPECT_EQ(r.err, said);
  EXPECT_EQ(r.status, 0);
}

// A pane connection that breaks while the exec waits for another one's turn fails the exec, as it
// does anywhere else, and nothing is typed; it used to be taken for a lock that could not be
// had, and the exec typed its line into the busy pane all the same.
TEST(ExecTurns, APaneConnectionThatBreaksDuringTheWaitFailsTheExec) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  // The turn is held here, by a holder that names no pid.
  fs::create_directories(s.dir() / "locks");
  const fs::path lock = s.dir() / "locks" / ("exec-pane-" + std::to_string(pane) + ".lock");
  const UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  const auto waiting = s.start({"exec", pane_arg(pane), "--", "echo", "LATE"});
  const std::string said =
      "wexo: another `wexo exec` is running a line in pane " + pane_arg(pane) + " — waiting for it to finish\n";
  testing::RunResult so_far = read_err_until(waiting, said);
  ASSERT_EQ(so_far.err, said);
  // The pane's next output reaches the waiting exec as a frame longer than any may be.
  s.test_request(R"({"pane_faults":{"oversize":[3]}})");
  EXPECT_EQ(s.wexo({"send", pane_arg(pane), "x"}).status, 0);
  auto r = testing::finish_wexo_within(waiting, kHangGuard, so_far);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, said + "wexo: following pane " + pane_arg(pane) +
                       " while another exec runs a line there: frame payload exceeds MAX_FRAME\n");
  EXPECT_EQ(r.status, 1);

  s.test_request(R"({"pane_faults":{}})");
  auto screen = s.wexo({"capture", pane_arg(pane), "--plain"});
  EXPECT_EQ(screen.out.find("LATE"), std::string::npos) << screen.out;
}

// Where the lock cannot be made, exec goes on without it, as without a configuration directory,
// and says so in one line naming the path and the reason; it used to refuse the exec. Nothing is
// made before the pane has answered.
TEST(ExecTurns, WhereNoLockCanBeMadeExecGoesOnWithoutOne) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const fs::path locks = s.dir() / "locks";
  const std::string file = (locks / ("exec-pane-" + std::to_string(pane) + ".lock")).string();
  const std::string intro =
      "wexo: exec " + pane_arg(pane) + " goes on without the lock that keeps execs into one pane apart: ";
  // Root bound by the file modes.
  const std::vector<std::string> no_override = {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
  const std::string no_dir = locks.string() + ": Not a directory (os error 20)";
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string err;
    std::vector<std::string> wrapper = {};
  };
  const std::vector<Case> cases = {
      {"locks a link", [&] { fs::create_directory_symlink(s.dir(), locks); }, no_dir},
      {"locks a FIFO", [&] { ASSERT_EQ(::mkfifo(locks.c_str(), 0600), 0); }, no_dir},
      {"locks a file", [&] { std::ofstream(locks) << "x"; }, no_dir},
      {"the lock a link",
       [&] {
         fs::create_directory(locks);
         fs::create_symlink(s.dir() / "elsewhere", file);
       },
       file + ": Too many levels of symbolic links (os error 40)"},
      {"the lock a FIFO",
       [&] {
         fs::create_directory(locks);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       file + ": not a regular file"},
      {"the directory not writable", [&] { fs::permissions(s.dir(), fs::perms(0555)); },
       locks.string() + ": Permission denied (os error 13)", no_override},
  };
  const fs::perms mode = fs::status(s.dir()).permissions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    testing::RunOptions options = testing::options_in(s.dir());
    options.wrapper = c.wrapper;
    auto r = testing::finish_wexo_within(testing::start_wexo({"exec", pane_arg(pane), "--", "echo", "hi"}, options),
                                         kHangGuard);
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.err, intro + c.err + "\n");
    EXPECT_EQ(r.status, 0);
    fs::permissions(s.dir(), mode);
    fs::remove_all(locks);
  }

  // A configuration directory that no server serves, mistyped or new: nothing is made in it.
  standin::testing::ScratchDir scratch;
  for (const fs::path& dir : {scratch.path(), scratch.path() / "missing"}) {
    auto r = testing::wexo_in(dir, {"exec", "%1", "--", "echo", "hi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("wexo: observing pane %1: ")) << r.err;
    EXPECT_TRUE(fs::is_empty(scratch.path())) << dir;
  }
}

}  // namespace
}  // namespace wexo::cli
