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
#include <sys/wait.h>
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
  testing::read_until(run, true, text, kHangGuard, so_far);
  return so_far;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
// own pane that the environment does not name, known by its process being in the line that holds
// the pane's turn, and one whose holder's line waits, through other execs (run by a line, or by a
// background job the line started and waits for), on the pane it runs in. They used to wait for
// ever, or until their time-outs.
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
      bool job = false;  // the output starts with the line of the job's start
    };
    const std::vector<Case> cases = {
        {"its own pane, which the environment does not name", "env -u WEXO_PANE " + exec_one + "echo inner",
         own_refusal(one)},
        {"a cycle", exec_two + "'" + exec_one + "echo inner'", cycle},
        // The pane's shell tells of its job's start (its number and process id) as the line runs, and
        // of its end when it is next at its prompt.
        {"a cycle through a background job the line started", exec_two + "'(" + exec_one + "echo inner) & wait $!'",
         cycle + "[1]+  Exit 1                  ( " + exec_one + "echo inner )\n", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::string> args{"exec", pane_arg(one)};
      if (!timeout.empty()) args.insert(args.end(), {"--timeout", "600"});
      args.insert(args.end(), {"--", c.line});
      auto r = testing::finish_wexo_within(s.start(args), kHangGuard);
      std::string out = r.out;
      if (c.job) {
        const std::size_t lf = std::min(out.find('\n'), out.size());
        EXPECT_TRUE(testing::matches(out.substr(0, lf), "\\[1\\] [0-9]+")) << out;
        out.erase(0, std::min(lf + 1, out.size()));
      }
      EXPECT_EQ(out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 1);
      for (const std::uint64_t pane : {one, two}) EXPECT_FALSE(shows_line(s, pane, "inner")) << pane_arg(pane);
    }
  }

  // Typed by hand, where no exec holds the pane's turn: the terminal's foreground job is the line.
  const std::string typed = "env -u WEXO_PANE " + wexo + " exec " + pane_arg(two) + " -- echo inner; echo status=$?";
  ASSERT_EQ(s.wexo({"send", pane_arg(two), typed, "--enter"}).status, 0);
  await_output(s, two, "status=1\r\n");
  const std::string refusal = own_refusal(two);
  EXPECT_TRUE(shows_line(s, two, refusal.substr(0, refusal.size() - 1)));
  EXPECT_FALSE(shows_line(s, two, "inner"));
}

// The text in single quotes, for a shell.
std::string single_quoted(const std::string& text) { return "'" + testing::replace_all(text, "'", "'\\''") + "'"; }

// Opens the FIFO for writing once a reader has it open, and writes a line: what lets a line of a
// pane's shell waiting on it go on.
void release(const fs::path& fifo) {
  const auto guard = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    const UniqueFd fd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd) {
      ASSERT_EQ(::write(fd.get(), "\n", 1), 1);
      return;
    }
    ASSERT_EQ(errno, ENXIO) << fifo;
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << "no reader opened " << fifo;
    ::poll(nullptr, 0, 20);
  }
}

// Waits until the file holds `text`, or the guard has passed; what it holds.
std::string await_text(const fs::path& file, const std::string& text) {
  const auto guard = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    std::string held = contents(file);
    if (held.find(text) != std::string::npos || std::chrono::steady_clock::now() > guard) return held;
    ::poll(nullptr, 0, 20);
  }
}

// A pane's chain of execs comes back to a waiting exec only through the lines that hold the
// panes' turns, never through what else runs in a pane. Here the last pane of a chain of execs
// (each pane's line an exec into the next, the last one's line waiting for the test) runs a
// background job that, started before that line, execs into the chain's first pane: that line
// ends on its own, so the background exec waits for its turn and has it. It used to be refused at
// once as a cycle, the pane's processes all counting as its line.
TEST(ExecTurns, ABackgroundJobsExecWaitsForATurnTheChainWillGiveBack) {
  const std::string wexo = testing::wexo_path();
  struct Case {
    std::string what;
    std::size_t panes;
    // Run in the last pane before the background job starts; {rc} stands for the start-up file of
    // the server's shells.
    std::string before;
  };
  const std::vector<Case> cases = {
      {"a background job", 2, ""},
      {"a background job of a shell without job control", 2, "set +m"},
      {"a background job of a shell started before the line", 2, "bash --noprofile --rcfile {rc} -i"},
      {"a background job at the end of a chain of three panes", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Standin s;
    std::vector<std::uint64_t> panes;
    for (std::size_t i = 0; i < c.panes; ++i) panes.push_back(bash_pane(s));
    const std::uint64_t last = panes.back();
    const fs::path go = s.dir() / "go", hold = s.dir() / "hold";
    const fs::path out = s.dir() / "bg.out", err = s.dir() / "bg.err", status = s.dir() / "bg.status";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    if (!c.before.empty()) {
      const std::string before = testing::replace_all(c.before, "\\{rc\\}", (s.dir() / "standin-bashrc").string());
      ASSERT_EQ(s.wexo({"exec", pane_arg(last), "--", before}).status, 0);
    }
    const std::string job = "(read -r _ < " + go.string() + "; " + wexo + " exec " + pane_arg(panes.front()) +
                            " -- echo from-bg-job > " + out.string() + " 2> " + err.string() + "; echo $? > " +
                            status.string() + ") &";
    // A line that only starts a job runs nothing in the shell itself, which then marks no command
    // start: `true` runs first.
    const auto started = s.wexo({"exec", pane_arg(last), "--", "true; " + job});
    ASSERT_EQ(started.status, 0) << started.err;

    std::string line = "echo inner-started; read -r _ < " + hold.string() + "; echo inner-done";
    for (std::size_t i = c.panes - 1; i > 0; --i)
      line = wexo + " exec " + pane_arg(panes[i]) + " -- " + single_quoted(line);
    const auto chain = s.start({"exec", pane_arg(panes.front()), "--", line});
    await_output(s, last, "inner-started\r\n");

    // The background exec looks at the chain's first pane while every line of the chain runs, and
    // says after a second whom it waits for.
    release(go);
    const std::string waiting = "wexo: another `wexo exec` (pid " + std::to_string(chain.pid) +
                                ") is running a line in pane " + pane_arg(panes.front()) +
                                " — waiting for it to finish\n";
    EXPECT_EQ(await_text(err, "\n"), waiting);
    release(hold);
    auto r = testing::finish_wexo_within(chain, kHangGuard);
    EXPECT_EQ(r.out, "inner-started\ninner-done\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The status is written once the exec has ended, and its output with it.
    EXPECT_EQ(await_text(status, "\n"), "0\n");
    EXPECT_EQ(contents(out), "from-bg-job\n");
    EXPECT_EQ(contents(err), waiting);
  }
}

// What an exec that was killed told of its turn says nothing: a file of its left in the locks
// directory, naming as its pid one that now runs the line holding a busy pane's turn, makes no
// wait there look like one on itself. The exec waits for its turn, and has it. (The execs here may
// not write to the directory, so that the file stays for them to meet: the next exec that can
// removes such a file.)
TEST(ExecTurns, ATurnToldByAKilledExecSaysNothing) {
  Standin s;
  const std::uint64_t one = bash_pane(s), two = bash_pane(s);
  const fs::path pid = s.dir() / "line.pid", locks = s.dir() / "locks";
  const auto holder =
      s.start({"exec", pane_arg(one), "--", "sh -c 'echo $$ > " + pid.string() + "; echo started; exec sleep 600'"});
  await_output(s, one, "started\r\n");
  const std::string line_pid = contents(pid);
  ASSERT_TRUE(line_pid.ends_with("\n")) << line_pid;
  ASSERT_EQ(s.wexo({"exec", pane_arg(two), "--", "true"}).status, 0);
  const fs::path left = locks / ("exec-" + line_pid.substr(0, line_pid.size() - 1) + ".turn");
  std::ofstream(left) << two << "\n";
  const fs::perms mode = fs::status(locks).permissions();
  fs::permissions(locks, fs::perms(0555));
  const std::string no_override = "setpriv --bounding-set=-dac_override,-dac_read_search -- ";

  const std::string waiting = "wexo: another `wexo exec` (pid " + std::to_string(holder.pid) +
                              ") is running a line in pane " + pane_arg(one) + " — waiting for it to finish";
  testing::RunOptions options = testing::options_in(s.dir());
  options.wrapper = {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
  const auto run = testing::start_wexo({"exec", pane_arg(two), "--",
                                        no_override + testing::wexo_path() + " exec " + pane_arg(one) +
                                            " -- echo in its turn"},
                                       options);
  await_output(s, two, waiting);
  EXPECT_EQ(s.wexo({"send", pane_arg(one), "--key", "C-c"}).status, 0);
  EXPECT_EQ(testing::finish_wexo_within(holder, kHangGuard).status, 130);
  auto r = testing::finish_wexo_within(run, kHangGuard);
  EXPECT_TRUE(fs::exists(left));
  fs::permissions(locks, mode);
  EXPECT_EQ(r.out, waiting + "\nin its turn\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

// Whether `file` came to exist before the guard passed.
bool appears(const fs::path& file) {
  const auto guard = std::chrono::steady_clock::now() + kHangGuard;
  while (!fs::exists(fs::symlink_status(file))) {
    if (std::chrono::steady_clock::now() > guard) return false;
    ::usleep(20'000);
  }
  return true;
}

// An exec killed while it waits for its turn leaves the file that told the turn, which used to
// stay for ever: the next exec removes it, and every other turn file that nobody holds, whatever
// process has its pid now (here this test's, which is no exec), and a draft of one whose process
// is gone and that was made long ago. A turn file still held stays: that of an exec that holds
// its turn, of one stopped while it waits, and of the exec's own parent; so does a draft whose
// process lives. Where the files cannot be removed, the exec goes on as ever.
TEST(ExecTurns, TurnFilesThatKilledExecsLeftAreRemovedByTheNext) {
  Standin s;
  const std::uint64_t busy = bash_pane(s), other = bash_pane(s);
  const fs::path locks = s.dir() / "locks";
  const auto turn = [&](pid_t pid, const std::string& end = ".turn") {
    return locks / ("exec-" + std::to_string(pid) + end);
  };
  const auto holder = s.start({"exec", pane_arg(busy), "--", "echo started; sleep 600"});
  await_output(s, busy, "started\r\n");
  const auto killed = s.start({"exec", pane_arg(busy), "--", "echo", "never"});
  const auto stopped = s.start({"exec", pane_arg(busy), "--", "echo", "later"});
  ASSERT_TRUE(appears(turn(holder.pid)));
  ASSERT_TRUE(appears(turn(killed.pid)));
  ASSERT_TRUE(appears(turn(stopped.pid)));
  ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
  EXPECT_EQ(testing::finish_wexo_within(killed, kHangGuard).signal, SIGKILL);
  ASSERT_EQ(::kill(stopped.pid, SIGSTOP), 0);
  std::ofstream(turn(::getpid())) << busy << "\n";
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  for (const pid_t pid : {gone, ::getpid()}) {
    std::ofstream(turn(pid, ".turn.new")) << busy << "\n";
    fs::last_write_time(turn(pid, ".turn.new"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  // The next exec is run by a parent that holds a turn file of its own, and names it.
  const fs::path parent_pid = s.dir() / "parent.pid";
  testing::RunOptions options = testing::options_in(s.dir());
  options.wrapper = {"sh", "-c",
                     "echo $$ > '" + parent_pid.string() + "' && exec 9> '" + locks.string() +
                         "'/exec-$$.turn && flock -x 9 && echo " + std::to_string(other) + " >&9 && \"$@\" 9>&-",
                     "sh"};
  auto r = testing::finish_wexo_within(
      testing::start_wexo({"exec", pane_arg(other), "--", "echo", "hi"}, options), kHangGuard);
  EXPECT_EQ(r.out, "hi\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const pid_t parent = std::stoi(contents(parent_pid));
  const struct {
    fs::path file;
    bool stays;
  } expected[] = {
      {turn(killed.pid), false},           {turn(::getpid()), false},
      {turn(gone, ".turn.new"), false},    {turn(holder.pid), true},
      {turn(stopped.pid), true},           {turn(parent), true},
      {turn(::getpid(), ".turn.new"), true},
  };
  for (const auto& e : expected) EXPECT_EQ(fs::exists(fs::symlink_status(e.file)), e.stays) << e.file;

  // A directory this user may not write to keeps what it holds, and the exec goes on.
  const fs::path left = turn(parent);
  const fs::perms mode = fs::status(locks).permissions();
  fs::permissions(locks, fs::perms(0555));
  options.wrapper = {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
  r = testing::finish_wexo_within(testing::start_wexo({"exec", pane_arg(other), "--", "echo", "hi"}, options),
                                  kHangGuard);
  fs::permissions(locks, mode);
  EXPECT_EQ(r.out, "hi\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(left));

  ASSERT_EQ(::kill(stopped.pid, SIGCONT), 0);
  EXPECT_EQ(s.wexo({"send", pane_arg(busy), "--key", "C-c"}).status, 0);
  EXPECT_EQ(testing::finish_wexo_within(holder, kHangGuard).status, 130);
  r = testing::finish_wexo_within(stopped, kHangGuard);
  EXPECT_EQ(r.out, "later\n");
  EXPECT_EQ(r.status, 0);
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

// Whether the wait would wait on itself is asked of the server, pane by pane: a server that does
// not answer holds the exec no longer than its time-out, where each question used to wait out the
// server's own 15 s for an answer first.
TEST(ExecTurns, AQuestionTheServerLeavesUnansweredEndsAtTheTimeOut) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const auto holder = s.start({"exec", pane_arg(pane), "--", "echo started; sleep 600"});
  await_output(s, pane, "started\r\n");
  // The server reads no request for a pane's processes (kind 50).
  s.test_request(R"({"pane_faults":{"deaf":[50]}})");
  // Room for the time-out and a loaded machine, short of the 15 s of the server's answer wait.
  const auto run = s.start({"exec", pane_arg(pane), "--timeout", "2", "--", "echo", "LATE"});
  auto r = testing::finish_wexo_within(run, hang_guard(std::chrono::seconds{12}));
  EXPECT_EQ(r.signal, 0) << "still waiting for the server's answer";
  EXPECT_EQ(r.err, "wexo: pane " + pane_arg(pane) +
                       ": timed out after 2s waiting for another `wexo exec` to finish its line there, and the shell "
                       "never started this one — nothing was typed\n");
  EXPECT_EQ(r.status, 124);

  s.test_request(R"({"pane_faults":{}})");
  EXPECT_EQ(s.wexo({"send", pane_arg(pane), "--key", "C-c"}).status, 0);
  EXPECT_EQ(testing::finish_wexo_within(holder, kHangGuard).status, 130);
  EXPECT_FALSE(shows_line(s, pane, "LATE"));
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
