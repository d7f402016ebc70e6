// `wexo server start|stop|restart|logs` with real processes: the stand-in as the server
// executable, a scratch configuration directory, and seats held by processes that do not answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/posix.h"
#include "clients/pane_client.h"
#include "regex_support.h"
#include "standin_support.h"
#include "wexo_layout_support.h"
#include "wexo_pane_io_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::Env;
using testing::RunResult;
using testing::wexo_in;
namespace fs = std::filesystem;

class ServerLifecycle : public ::testing::Test {
 protected:
  ~ServerLifecycle() override {
    // Whatever a test left running goes with the test.
    wexo({"server", "stop"});
  }
  RunResult wexo(const std::vector<std::string>& args, Env env = {}) {
    if (!env.contains("WEXO_SERVER_EXE")) env["WEXO_SERVER_EXE"] = testing::standin_path();
    return wexo_in(dir_.path(), args, env);
  }
  const fs::path& dir() const { return dir_.path(); }

  standin::testing::ScratchDir dir_;
};

// A process that holds the seat lock with `recorded` written in it, and answers nothing.
class SeatHolder {
 public:
  SeatHolder(const fs::path& dir, std::optional<pid_t> recorded = std::nullopt) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open((dir / "daemon.lock").c_str(), O_RDWR | O_CREAT, 0600);
      ::flock(fd, LOCK_EX);
      // The record of an earlier holder may be longer than this one's.
      [[maybe_unused]] int t = ::ftruncate(fd, 0);
      const std::string pid = std::to_string(recorded.value_or(::getpid())) + "\n";
      [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());
      n = ::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    char c;
    ::close(ready[1]);
    [[maybe_unused]] auto n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  ~SeatHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// A pid that names no process any more.
pid_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(ServerLifecycle, StartStatusRestartStop) {
  const std::string exe = testing::standin_path();
  const std::string started = "started " + exe + " \\(pid ([0-9]+)\\)\n";

  auto none = wexo({"server", "stop", "--json"});
  EXPECT_EQ(none.out, "{\"stopped\":false,\"running\":false}\n");
  EXPECT_EQ(wexo({"server", "stop"}).out, "the server is not running\n");

  auto start = wexo({"server", "start"});
  auto m = testing::full_match(start.out, started);
  ASSERT_TRUE(m) << start.out << start.err;
  const std::string pid = (*m)[1];
  EXPECT_TRUE(wexo({"status", "--json"}).out.starts_with("{\"pid\":" + pid + ","));
  auto status = wexo({"status"}).out;
  EXPECT_TRUE(testing::matches(status, "SERVER\npid +" + pid + "\nuptime +[0-9]+s\npanes +0\n"
                                       "dialect +control v[0-9]+, protocol v[0-9]+\nbuild +.+\nsocket +.+\n"))
      << status;
  EXPECT_EQ(wexo({"server", "start"}).out, "the server is already running\n");
  EXPECT_EQ(wexo({"server", "start", "--json"}).out, "{\"started\":false,\"running\":true}\n");

  // This server cannot restart in place: it is stopped and started.
  auto restart = wexo({"server", "restart"});
  EXPECT_TRUE(testing::matches(restart.out, "stopped and started \\(this server cannot restart in place\\); "
                                            "sessions ended; started " + exe + " \\(pid [0-9]+\\)\n"))
      << restart.out << restart.err;
  auto hard = wexo({"server", "restart", "--hard", "--json"});
  EXPECT_TRUE(testing::matches(hard.out, "\\{\"restarted\":true,\"in_place\":false,\"sessions_kept\":false,"
                                         "\"start\":\\{\"started\":true,\"pid\":[0-9]+,\"exe\":\"" + exe +
                                         "\"\\}\\}\n"))
      << hard.out << hard.err;

  EXPECT_EQ(wexo({"server", "stop"}).out, "stopped\n");
  EXPECT_EQ(wexo({"server", "stop", "--json"}).out, "{\"stopped\":false,\"running\":false}\n");
  // Nothing is left behind: the pid record is gone and the seat is free.
  EXPECT_FALSE(fs::exists(dir() / "daemon.pid"));

  // With nothing running, restart is start, also with --hard.
  EXPECT_TRUE(testing::matches(wexo({"server", "restart", "--hard"}).out, started));
  EXPECT_EQ(wexo({"server", "stop", "-q"}).out, "");
}

TEST_F(ServerLifecycle, RestartInPlaceWhenTheServerCanHandOff) {
  const Env handoff{{"WEXO_STANDIN_HANDOFF", "1"}};
  ASSERT_EQ(wexo({"server", "start"}, handoff).status, 0);
  const std::string before = wexo({"status", "--json"}).out;
  auto restart = wexo({"server", "restart"}, handoff);
  EXPECT_EQ(restart.out, "restarted in place (build standin-26.10.0); sessions kept running\n") << restart.err;
  EXPECT_EQ(restart.status, 0);
  // The successor runs in the server's own process, which keeps the panes' programs its children.
  EXPECT_EQ(wexo({"status", "--json"}).out.substr(0, 16), before.substr(0, 16));
  auto json = wexo({"server", "restart", "--json"}, handoff);
  EXPECT_EQ(json.out, "{\"restarted\":true,\"in_place\":true,\"build\":\"standin-26.10.0\",\"sessions_kept\":true}\n");
}

// `wexo server restart` against a server of its own (the tests' stand-in, not one that
// `server start` started), whatever it starts in its place stopped at the end.
class Restart : public ::testing::Test {
 protected:
  explicit Restart(std::vector<std::string> server_env = {}) : s_(std::move(server_env)) {}
  ~Restart() override { wexo({"server", "stop"}); }
  RunResult wexo(const std::vector<std::string>& args) const {
    return s_.wexo(args, {{"WEXO_SERVER_EXE", testing::standin_path()}});
  }
  // The pid that `status --json` reports, as its opening text.
  std::string server_pid() const {
    const std::string out = wexo({"status", "--json"}).out;
    return out.substr(0, out.find(','));
  }

  testing::Standin s_;
};

class InPlace : public Restart {
 protected:
  InPlace() : Restart({"WEXO_STANDIN_HANDOFF=1"}) {}
};

std::string pane_arg(std::uint64_t pane) { return "%" + std::to_string(pane); }

// This server cannot restart in place: stopping it would end the shell that runs there, which a
// restart promises to keep running. Nothing is stopped; --hard stops and starts it all the same.
TEST_F(Restart, ThatWouldEndASessionStopsNothingWithoutHard) {
  const std::string p = pane_arg(testing::bash_pane(s_));
  const std::string pid = server_pid();
  auto refused = wexo({"server", "restart"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "wexo: the server cannot restart in place and was left running: stopping it would end 1 "
                         "running session (" + p + ") — `wexo server restart --hard` stops and starts it anyway; "
                         "sessions end\n");
  EXPECT_EQ(server_pid(), pid);
  EXPECT_EQ(wexo({"exec", p, "--", "echo", "still", "here"}).out, "still here\n");

  auto hard = wexo({"server", "restart", "--hard"});
  EXPECT_EQ(hard.status, 0) << hard.err;
  EXPECT_TRUE(testing::matches(hard.out, "stopped and started; sessions ended; started " + testing::standin_path() +
                                             " \\(pid [0-9]+\\)\n"))
      << hard.out;
  EXPECT_NE(server_pid(), pid);
  EXPECT_EQ(wexo({"pane", "ls", "--all"}).out, "no panes\n");
}

// A pane whose program has ended is no session that a restart would end.
TEST_F(Restart, WithNoLiveSessionStopsAndStarts) {
  const std::uint64_t ended = s_.spawn_pane("sh", {"-c", "exit 3"});
  const auto has_ended = [&] {
    auto panes = clients::PaneClient::at(s_.dir() / "daemon.sock").list();
    return panes && panes->size() == 1 && panes->front().pane_id == ended && !panes->front().alive;
  };
  const auto deadline = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(60));
  while (!has_ended()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto restart = wexo({"server", "restart"});
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_TRUE(testing::matches(restart.out, "stopped and started \\(this server cannot restart in place\\); "
                                            "sessions ended; started " + testing::standin_path() +
                                            " \\(pid [0-9]+\\)\n"))
      << restart.out << restart.err;
}

// Where the server's panes cannot be listed, nothing says that a session would end: the restart
// goes on as it always has, and says first that sessions may end with it.
TEST_F(Restart, WhoseSessionsCannotBeListedStopsAndStartsSayingSo) {
  testing::bash_pane(s_);
  s_.test_request(R"({"shape":{"request":"List","head":"not a pane list","item":"","count":0,"tail":""}})");
  auto restart = wexo({"server", "restart"});
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_TRUE(testing::full_match(restart.err, "wexo: the server's panes could not be listed \\(.+\\); it cannot "
                                               "restart in place, so any sessions it runs end with this restart\n"))
      << restart.err;
  EXPECT_TRUE(testing::matches(restart.out, "stopped and started \\(this server cannot restart in place\\); "
                                            "sessions ended; started .+\n"))
      << restart.out;
}

// Restarted in place, the server goes on with the same pane: the same terminal, the same shell
// with what was set in it, the output it had retained, the layout that holds it.
TEST_F(InPlace, KeepsEveryPaneItsTerminalAndItsShell) {
  const auto ws = s_.new_workspace("kept");
  const std::uint64_t pane = testing::bash_pane(s_);
  s_.new_tab(ws, pane);
  const std::string p = pane_arg(pane);
  ASSERT_EQ(wexo({"exec", p, "--", "export FOO=kept"}).status, 0);
  const auto shell = wexo({"exec", p, "--", "echo $$ $(tty)"});
  ASSERT_EQ(shell.status, 0) << shell.err;
  const std::string layout = wexo({"ws", "tree", "kept"}).out;
  const std::string pid = server_pid();

  auto restart = wexo({"server", "restart"});
  EXPECT_EQ(restart.out, "restarted in place (build standin-26.10.0); sessions kept running\n") << restart.err;
  EXPECT_EQ(restart.status, 0);

  auto after = wexo({"exec", p, "--", "echo $FOO"});
  EXPECT_EQ(after.out, "kept\n") << after.err;
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(wexo({"exec", p, "--", "echo $$ $(tty)"}).out, shell.out);
  EXPECT_EQ(server_pid(), pid);
  EXPECT_EQ(wexo({"ws", "tree", "kept"}).out, layout);
  EXPECT_NE(wexo({"capture", "--plain", p}).out.find("export FOO=kept"), std::string::npos);
}

// What a process holds open: each descriptor's number and what it names.
std::vector<std::pair<int, std::string>> descriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> out;
  const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    std::error_code link_ec;
    out.emplace_back(std::stoi(e.path().filename().string()), fs::read_symlink(e.path(), link_ec).string());
  }
  return out;
}

// `wexo server start 3>&1 | cat`: the server that start (or restart) leaves running holds none
// of the caller's descriptors, so the caller's pipe ends when wexo does. Its standard input and
// output are the null device; its standard error is the start's own file in memory, of a bound
// size, which tells why a server that fails ended.
TEST_F(ServerLifecycle, TheStartedServerHoldsNoneOfTheCallersDescriptors) {
  for (const std::vector<std::string>& verb : {std::vector<std::string>{"server", "start"},
                                               {"server", "restart", "--hard"}}) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    struct stat pipe_st {};
    ASSERT_EQ(::fstat(read_end.get(), &pipe_st), 0);
    const std::string pipe_name = "pipe:[" + std::to_string(pipe_st.st_ino) + "]";
    testing::RunOptions options = testing::options_in(dir(), {{"WEXO_SERVER_EXE", testing::standin_path()}});
    options.fd3 = write_end.get();
    auto r = testing::run_wexo(verb, options);
    write_end.reset();
    auto m = testing::full_match(r.out, ".*\\(pid ([0-9]+)\\)\n");
    ASSERT_TRUE(m) << r.out << r.err;
    // wexo has exited and this end is closed: nothing else may hold the pipe open.
    pollfd p{read_end.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1) << "the pipe did not end: the server holds it";
    char c;
    EXPECT_EQ(::read(read_end.get(), &c, 1), 0);
    const pid_t server = std::stoi((*m)[1]);
    for (const auto& [fd, name] : descriptors(server)) {
      EXPECT_NE(name, pipe_name) << "descriptor " << fd;
      if (fd <= 1) {
        EXPECT_EQ(name, "/dev/null") << "descriptor " << fd;
      }
      if (fd == 2) {
        EXPECT_EQ(name, "/memfd:wexo-server-stderr (deleted)");
        struct stat err {};
        ASSERT_EQ(::stat(("/proc/" + std::to_string(server) + "/fd/2").c_str(), &err), 0);
        EXPECT_TRUE(S_ISREG(err.st_mode));
        EXPECT_EQ(err.st_size, 1 << 20);
      }
    }
    EXPECT_EQ(::kill(server, 0), 0) << "the server runs on";
  }
}

TEST_F(ServerLifecycle, StartFailuresNameTheExecutableAndTheCause) {
  auto missing = wexo({"server", "start"}, {{"WEXO_SERVER_EXE", "/nonexistent/wexo-server"}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "wexo: could not start /nonexistent/wexo-server: No such file or directory (os error 2)\n");
  // An empty WEXO_SERVER_EXE counts as unset: the lookup goes on beside the program and on PATH.
  auto lookup = wexo({"server", "start"}, {{"WEXO_SERVER_EXE", ""}, {"PATH", "/nonexistent"}});
  EXPECT_EQ(lookup.err,
            "wexo: could not find wexo-server next to this binary or on PATH — install it, or point "
            "WEXO_SERVER_EXE at it\n");
}

// Another user pointed at a running server's configuration directory: its seat lock (0600) and
// sockets are not this user's to open. Every verb says so and fails, whether it probes the seat or
// connects to a socket; nothing is stopped or started, and its owner's server runs on. Where the
// folder itself is closed to this user, the folder's owner is named.
TEST_F(ServerLifecycle, AnotherUsersServerIsSaidToBeTheirsAndLeftAlone) {
  ASSERT_EQ(wexo({"server", "start"}).status, 0);
  const std::string pid = wexo({"--json", "status"}).out.substr(0, 16);
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  const auto as_nobody = [&](const std::vector<std::string>& args) {
    testing::RunOptions options = testing::options_in(dir(), {{"WEXO_SERVER_EXE", testing::standin_path()}});
    options.wrapper = nobody;
    return testing::run_wexo(args, options);
  };
  const std::string advice = " — run wexo as that user, or point WEXO_CONFIG_DIR at a directory of this user's own";
  const auto anothers = [&](const std::string& what, const std::string& whose) {
    return "the wexo server is another user's: this user (uid 65534) may not " + what + whose + advice;
  };
  const std::string root = "belongs to user 'root' (uid 0)";
  const std::string lock = (dir() / "daemon.lock").string(), sock = (dir() / "control.sock").string();
  for (const bool open_folder : {true, false}) {
    ASSERT_EQ(::chmod(dir().c_str(), open_folder ? 0755 : 0700), 0);
    const std::string seat = open_folder ? anothers("open its seat lock '" + lock + "'", ", which " + root)
                                         : anothers("open its seat lock '" + lock + "'",
                                                    ": the folder '" + dir().string() + "' in its way " + root);
    const std::string socket = open_folder ? anothers("connect to its socket '" + sock + "'", ", which " + root)
                                           : anothers("connect to its socket '" + sock + "'",
                                                      ": the folder '" + dir().string() + "' in its way " + root);
    for (const std::vector<std::string>& verb : {std::vector<std::string>{"server", "stop"},
                                                 {"server", "start"},
                                                 {"server", "restart"},
                                                 {"server", "restart", "--hard"}}) {
      auto r = as_nobody(verb);
      EXPECT_EQ(r.status, 1) << verb.back();
      EXPECT_EQ(r.out, "") << verb.back();
      EXPECT_EQ(r.err, "wexo: " + seat + "\n") << verb.back();
    }
    for (const std::vector<std::string>& verb : {std::vector<std::string>{"status"}, {"ls"}, {"server", "status"}}) {
      auto r = as_nobody(verb);
      EXPECT_EQ(r.status, 1) << verb.back();
      EXPECT_EQ(r.err, "wexo: " + socket + "\n") << verb.back();
    }
    auto doctor = as_nobody({"doctor"});
    EXPECT_EQ(doctor.status, 1);
    EXPECT_NE(doctor.out.find("unreachable — " + socket + "\n"), std::string::npos) << doctor.out;
  }
  // Its owner's server ran on throughout, the same process.
  ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);
  EXPECT_EQ(wexo({"--json", "status"}).out.substr(0, 16), pid);
  EXPECT_EQ(wexo({"server", "stop"}).out, "stopped\n");
}

// A server that cannot start is seen to end as it ends, and what it wrote says why: a file where
// the configuration directory should be, no HOME to find one under.
TEST_F(ServerLifecycle, AServerThatCannotStartSaysWhyAsItEnds) {
  const fs::path file = dir() / "a-file";
  std::ofstream(file) << "not a directory\n";
  const std::string exe = testing::standin_path();
  const struct {
    std::string what;
    Env env;
    std::string wrote;  // a pattern
  } cases[] = {
      {"a file for the configuration directory",
       {{"WEXO_CONFIG_DIR", file.string()}},
       "wexo-server: could not create the configuration directory '" + file.string() + "': Not a directory"},
      {"no HOME",
       {{"WEXO_CONFIG_DIR", std::nullopt}, {"HOME", std::nullopt}},
       "wexo-server: no configuration directory \\(set WEXO_CONFIG_DIR or HOME\\)"},
  };
  for (const auto& c : cases) {
    Env env = c.env;
    env["WEXO_SERVER_EXE"] = exe;
    const testing::StartedWexo start = testing::start_wexo_in(dir(), {"server", "start"}, env);
    // A hang guard only: the start used to wait its full 10 s for a server that had ended.
    const RunResult r = testing::finish_wexo_within(start, hang_guard(std::chrono::milliseconds(1500)));
    EXPECT_EQ(r.signal, 0) << c.what << ": the start was still waiting";
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(testing::full_match(r.err, "wexo: " + exe + " \\(pid [0-9]+\\) ended before it opened its "
                                           "endpoints \\(exit status: 1\\) — it wrote '" + c.wrote + "'\n"))
        << c.what << ": " << r.err;
  }
}

TEST_F(ServerLifecycle, AStrandedSeatIsExplainedNotKilled) {
  {
    SeatHolder unrelated(dir());
    const std::string p = std::to_string(unrelated.pid());
    auto stop = wexo({"server", "stop"});
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.err, "wexo: the stranded server could not be reaped; the server seat is still held, but its recorded pid " +
                            p + " now names an unrelated process — find the holder of daemon.lock before killing anything\n");
    // The new server cannot take the seat, exits, and the note says who holds it.
    auto start = wexo({"server", "start"});
    EXPECT_EQ(start.status, 1);
    EXPECT_TRUE(testing::matches(start.err, "wexo: " + testing::standin_path() +
                                            " \\(pid [0-9]+\\) did not open its endpoints within 10s — it "
                                            "had already exited with an error; the server seat is still "
                                            "held, but its recorded pid " + p + " now names an unrelated "
                                            "process — find the holder of daemon.lock before killing anything\n"))
        << start.err;
    EXPECT_EQ(::kill(unrelated.pid(), 0), 0);
  }
  SeatHolder dead_record(dir(), gone_pid());
  auto stop = wexo({"server", "stop"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_TRUE(stop.err.ends_with(" is no longer alive — find the holder of daemon.lock before killing anything\n"))
      << stop.err;
}

// With the seat free no server of this configuration runs: a pid record that names a client of
// ours, or another configuration's server, is dropped and its process left running.
TEST_F(ServerLifecycle, StartSignalsNoProcessThatAFreeSeatsPidRecordNames) {
  testing::Standin other;
  const testing::StartedWexo events = other.start({"events"});
  // Past its handshake, the client runs `wexo` for certain.
  ASSERT_TRUE(testing::eventually([&] { return other.clients() >= 2; })) << "`wexo events` never connected";
  for (const pid_t named : {static_cast<pid_t>(events.pid), other.pid()}) {
    std::ofstream(dir() / "daemon.pid") << named << "\n";
    auto start = wexo({"server", "start"});
    EXPECT_EQ(start.status, 0) << start.err;
    EXPECT_EQ(wexo({"server", "stop"}).out, "stopped\n");
  }
  EXPECT_EQ(::waitpid(events.pid, nullptr, WNOHANG), 0) << "the client was ended";
  EXPECT_EQ(other.wexo({"status"}).status, 0) << "the other configuration's server was ended";
  ::kill(other.pid(), SIGTERM);
  EXPECT_EQ(testing::finish_wexo(events).status, 0);
}

// Of two starts at once only one server takes the seat; each start reports the one that answers.
TEST_F(ServerLifecycle, TwoStartsAtOnceBothReportTheServerThatRuns) {
  const Env env{{"WEXO_SERVER_EXE", testing::standin_path()}};
  for (int round = 0; round < 3; ++round) {
    const testing::StartedWexo a = testing::start_wexo_in(dir(), {"--json", "server", "start"}, env);
    const testing::StartedWexo b = testing::start_wexo_in(dir(), {"--json", "server", "start"}, env);
    const RunResult results[] = {testing::finish_wexo(a), testing::finish_wexo(b)};
    auto status = testing::full_match(wexo({"--json", "status"}).out, "\\{\"pid\":([0-9]+),.*\n");
    ASSERT_TRUE(status);
    const std::string holder = (*status)[1];
    EXPECT_EQ(standin::testing::read_file(dir() / "daemon.lock"), holder + "\n");
    for (const RunResult& r : results) {
      EXPECT_EQ(r.status, 0) << r.err;
      if (r.out == "{\"started\":false,\"running\":true}\n") continue;
      EXPECT_EQ(r.out, "{\"started\":true,\"pid\":" + holder + ",\"exe\":\"" + testing::standin_path() + "\"}\n")
          << "round " << round;
    }
    EXPECT_EQ(wexo({"server", "stop"}).out, "stopped\n");
  }
}

// Sockets at the server's two paths that listen and never accept, their queues of pending
// connections full: a connect to either waits for room that never comes.
class FullQueues {
 public:
  explicit FullQueues(const fs::path& dir) {
    for (const char* name : {"daemon.sock", "control.sock"}) {
      UniqueFd listener = testing::listen_at(dir / name, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, (dir / name).c_str());
      const auto* at = reinterpret_cast<const sockaddr*>(&addr);
      // Connects that do not wait fill the queue, until one would have to.
      for (;;) {
        UniqueFd queued(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(queued.get(), at, sizeof addr) != 0) {
          EXPECT_EQ(errno, EAGAIN);
          break;
        }
        fds_.push_back(std::move(queued));
      }
      fds_.push_back(std::move(listener));
    }
  }

 private:
  std::vector<UniqueFd> fds_;
};

TEST_F(ServerLifecycle, ASeatHolderThatNeverTakesAConnectionIsGivenUpOnInTime) {
  SeatHolder holder(dir());
  FullQueues queues(dir());
  const std::string held = "the server seat is still held, but its recorded pid " + std::to_string(holder.pid()) +
                           " now names an unrelated process — find the holder of daemon.lock before killing "
                           "anything\n";
  const Env env{{"WEXO_SERVER_EXE", testing::standin_path()}};
  // All three at once: together they take as long as the longest, some 15 s.
  auto status = testing::start_wexo_in(dir(), {"status"}, env);
  auto stop = testing::start_wexo_in(dir(), {"server", "stop"}, env);
  auto start = testing::start_wexo_in(dir(), {"server", "start"}, env);
  // A hang guard only: each used to wait for room in a queue for ever.
  constexpr auto kHangGuard = hang_guard(std::chrono::seconds{60});

  auto status_run = testing::finish_wexo_within(status, kHangGuard);
  EXPECT_EQ(status_run.signal, 0);
  EXPECT_EQ(status_run.status, 1);
  EXPECT_EQ(status_run.err, "wexo: could not reach the wexo server on this machine — `wexo server start` brings one "
                            "up: the server socket '" + (dir() / "control.sock").string() +
                                "' did not take the connection in time: its queue of pending connections stays "
                                "full\n");

  auto stop_run = testing::finish_wexo_within(stop, kHangGuard);
  EXPECT_EQ(stop_run.signal, 0);
  EXPECT_EQ(stop_run.status, 1);
  EXPECT_EQ(stop_run.err, "wexo: the stranded server could not be reaped; " + held);

  auto start_run = testing::finish_wexo_within(start, kHangGuard);
  EXPECT_EQ(start_run.signal, 0);
  EXPECT_EQ(start_run.status, 1);
  EXPECT_TRUE(testing::matches(start_run.err, "wexo: " + testing::standin_path() +
                                                  " \\(pid [0-9]+\\) did not open its endpoints within 10s — it "
                                                  "had already exited with an error; " + held))
      << start_run.err;
  EXPECT_EQ(::kill(holder.pid(), 0), 0);
}

TEST_F(ServerLifecycle, LogsShowsTheLastFortyLines) {
  const std::string path = (dir() / "wexo.log").string();
  auto none = wexo({"server", "logs"});
  EXPECT_EQ(none.out, path +
                          "\nno log file yet — logging defaults to info; check the config directory, permissions, or "
                          "WEXO_LOG=off\n");
  EXPECT_EQ(wexo({"server", "logs", "--json"}).out, "{\"path\":\"" + path + "\",\"lines\":[]}\n");
  {
    std::ofstream log(dir() / "wexo.log", std::ios::binary);
    for (int i = 1; i <= 100; ++i) log << "line " << i << (i % 2 ? "\r\n" : "\n");
    log << "last without newline";
  }
  auto logs = wexo({"server", "logs"});
  std::string expected = path + "\n";
  for (int i = 62; i <= 100; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "last without newline\n";
  EXPECT_EQ(logs.out, expected);
  auto json = wexo({"server", "logs", "--json"});
  EXPECT_TRUE(json.out.starts_with("{\"path\":\"" + path + "\",\"lines\":[\"line 62\",\"line 63\",")) << json.out;
  EXPECT_TRUE(json.out.ends_with("\"line 100\",\"last without newline\"]}\n")) << json.out;

  // The log is read in blocks of 64 KiB and a line kept up to 64 KiB: a character across a block's
  // end, a line cut where a character starts.
  const std::string a(65532, 'a'), smile = "\xF0\x9F\x98\x80";
  const struct {
    std::string content;
    std::string out;
  } blocks[] = {
      {"x\n" + a + smile + "\n", path + "\nx\n" + a + smile + "\n"},
      {a + "aaa\xC3\xA9\nok\r\n", path + "\n" + a + "aaa…\nok\n"},
  };
  for (const auto& c : blocks) {
    std::ofstream(dir() / "wexo.log", std::ios::binary) << c.content;
    EXPECT_EQ(wexo({"server", "logs"}).out, c.out) << c.content.substr(c.content.size() - 8);
  }

  fs::remove(dir() / "wexo.log");
  fs::create_directory(dir() / "wexo.log");
  EXPECT_EQ(wexo({"server", "logs"}).out, none.out);
}

// A log that holds bytes that are not UTF-8 is shown all the same, each ill-formed sequence one
// U+FFFD: a bad byte, a character left unfinished (also across the end of a block of 64 KiB, or
// at the file's end), bad bytes far from the start.
TEST_F(ServerLifecycle, LogsShowsALogWithBadBytesEachReplaced) {
  const std::string path = (dir() / "wexo.log").string();
  const std::string a(65532, 'a'), bad = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"ok\n\xff\n", {"ok", bad}},
      {"first\nbad \xff\xfe here\r\nlast", {"first", "bad " + bad + bad + " here", "last"}},
      {"cut \xE2\x82!\n", {"cut " + bad + "!"}},
      {"x\n" + a + "\xF0\x9F" + "A\n", {"x", a + bad + "A"}},
      {std::string(70000, 'b') + "\nfar \xC0\xAF\n", {std::string(65536, 'b') + "…", "far " + bad + bad}},
      {"end \xF0\x9F\x98", {"end " + bad}},
  };
  for (const auto& c : cases) {
    std::ofstream(dir() / "wexo.log", std::ios::binary) << c.content;
    std::string text = path + "\n", json = "{\"path\":\"" + path + "\",\"lines\":[";
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      text += c.lines[i] + "\n";
      json += (i == 0 ? "\"" : ",\"") + c.lines[i] + "\"";
    }
    auto logs = wexo({"server", "logs"});
    EXPECT_EQ(logs.status, 0) << logs.err;
    EXPECT_EQ(logs.out, text) << c.lines.back();
    EXPECT_EQ(wexo({"server", "logs", "--json"}).out, json + "]}\n") << c.lines.back();
  }
}

// The files of the configuration folder are opened without waiting on them and read within a
// bound: a FIFO, or a link to an endless device, in place of the log, the seat lock or the pid
// record holds up no verb, and a log of any size is read in the same memory (the guard caps the
// address space at 256 MiB, under a log of 512 MiB).
TEST_F(ServerLifecycle, ItsFilesAreNeverWaitedOnAndReadWithinABound) {
  const std::string path = (dir() / "wexo.log").string();
  const std::string hint = path +
                           "\nno log file yet — logging defaults to info; check the config directory, permissions, "
                           "or WEXO_LOG=off\n";
  std::string tail = path + "\n", lines;
  for (int i = 1; i <= 40; ++i) lines += "line " + std::to_string(i) + "\n";
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto endless = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  // A hole of 512 MiB, read as one line of NULs, then forty lines.
  const auto huge = [&](const fs::path& p) {
    UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), 512 << 20), 0);
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_END), 512 << 20);
    ASSERT_TRUE(write_all(fd.get(), "\n" + lines));
  };
  const struct {
    std::string file;
    std::function<void(const fs::path&)> make;
    bool seat_held;  // by a process that answers nothing, so that `stop` reads the pid record
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"wexo.log", fifo, false, {"server", "logs"}, hint},
      {"wexo.log", endless, false, {"server", "logs"}, hint},
      {"wexo.log", huge, false, {"server", "logs"}, path + "\n" + lines},
      {"daemon.lock", fifo, false, {"server", "stop"}, "the server is not running\n"},
      {"daemon.pid", fifo, true, {"server", "stop"}, ""},
      {"daemon.pid", endless, true, {"server", "stop"}, ""},
  };
  for (const auto& c : cases) {
    c.make(dir() / c.file);
    std::optional<SeatHolder> holder;
    if (c.seat_held) holder.emplace(dir());
    auto options = testing::options_in(dir(), {{"WEXO_SERVER_EXE", testing::standin_path()}});
    options.wrapper = testing::guarded(60, 256);
    auto r = testing::run_wexo(c.args, options);
    EXPECT_EQ(r.out, c.out) << c.file;
    if (!c.seat_held) {
      EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << c.file;
      EXPECT_EQ(r.err, "wexo: the stranded server could not be reaped; the server seat is still held, but its "
                       "recorded pid " + std::to_string(holder->pid()) + " now names an unrelated process — find "
                       "the holder of daemon.lock before killing anything\n")
          << c.file;
    }
    std::error_code ec;
    fs::remove(dir() / c.file, ec);
  }
}

}  // namespace
}  // namespace wexo::cli
