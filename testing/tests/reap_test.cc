// The library's reaping against the stand-in server as a real process holding the seat: stale
// pid records never lead to a wrong signal, a serving holder is left alone, and a holder that no
// longer answers is terminated and ends cleanly.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "local_server/server_stop.h"
#include "standin_support.h"

namespace wexo::standin::testing {
namespace {

// A child of the test that is killed and collected when the object goes.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);  // our own uncollected child: its pid cannot have been reused
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool running() const {
    siginfo_t info{};
    return ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

 private:
  pid_t pid_;
};

// Another program, running until the test ends.
Child foreign_program() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once the exec has happened the process is known by its new program.
  while (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename() != "sleep")
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Child(pid);
}

// A child that has ended and is not collected yet.
Child zombie() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  siginfo_t info{};
  ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
  return Child(pid);
}

bool seat_is_held(const fs::path& dir) {
  UniqueFd fd(::open((dir / "daemon.lock").c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0;
}

// The server answers a version request on its pane socket.
bool serves(const fs::path& dir) {
  auto fd = connect_to(dir / "daemon.sock");
  if (!fd || !send(fd->get(), protocol::ClientMsg{protocol::ClientMsg::Version{}})) return false;
  auto msg = recv(fd->get());
  return msg && holds_alternative<protocol::DaemonMsg::Version>(msg->msg);
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

// The library finds the housekeeping files through WEXO_CONFIG_DIR.
class Reap : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("WEXO_CONFIG_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("WEXO_CONFIG_DIR"); }

  fs::path file(const char* name) const { return dir_.path() / name; }

  ScratchDir dir_;
};

// While a live server holds the seat, a pid record that names anything else is dropped and
// nothing is signalled: not the holder, not this client, not the process the record names.
TEST_F(Reap, StaleRecordsBesideALiveSeatHolderSignalNothing) {
  auto server = ServerProcess::start(dir_.path());
  ASSERT_TRUE(server.wait_ready());
  const std::string seat = read_file(file("daemon.lock"));

  Child dead = zombie();
  Child foreign = foreign_program();
  // Another server of ours, started after the record it is named in was written: a reused pid.
  ScratchDir other_dir;
  auto other = ServerProcess::start(other_dir.path());
  ASSERT_TRUE(other.wait_ready());

  struct Stale {
    std::string pid;
    bool aged;
  };
  const std::vector<Stale> stale = {
      {"0", false},          {"1", false},
      {std::to_string(::getpid()), false},
      {"2147483648", false}, {"4294967295", false},
      {std::to_string(dead.pid()), false},
      {std::to_string(foreign.pid()), false},
      {std::to_string(other.pid()), true},
  };
  log::Capture capture;
  for (const auto& s : stale) {
    SCOPED_TRACE("pid record " + s.pid);
    write_text(file("daemon.pid"), s.pid);
    if (s.aged) fs::last_write_time(file("daemon.pid"), fs::last_write_time(file("daemon.pid")) - std::chrono::hours(1));
    local_server::reap_recorded_daemon(std::nullopt);
    EXPECT_FALSE(fs::exists(file("daemon.pid")));
    EXPECT_EQ(read_file(file("daemon.lock")), seat);  // a held seat keeps its record
    EXPECT_TRUE(serves(dir_.path()));
  }
  EXPECT_TRUE(foreign.running());
  EXPECT_TRUE(serves(other_dir.path()));
  EXPECT_TRUE(capture.messages(log::Level::Warn).empty());

  // Without a pid record, the seat holder is the recorded server: it is asked to go and goes.
  local_server::reap_recorded_daemon(std::nullopt);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_FALSE(seat_is_held(dir_.path()));
  EXPECT_FALSE(fs::exists(file("daemon.sock")));
  EXPECT_FALSE(fs::exists(file("control.sock")));
  EXPECT_TRUE(serves(other_dir.path()));
}

TEST_F(Reap, AServingSeatHolderIsLeftAloneBeforeAStart) {
  auto server = ServerProcess::start(dir_.path());
  ASSERT_TRUE(server.wait_ready());
  const std::string pid = std::to_string(server.pid()) + "\n";
  local_server::reap_stranded();
  EXPECT_TRUE(serves(dir_.path()));
  EXPECT_EQ(read_file(file("daemon.pid")), pid);
  EXPECT_EQ(read_file(file("daemon.lock")), pid);
}

// A holder that takes the version request and never answers is stranded: it is terminated, and
// being a server that handles SIGTERM, it ends cleanly and takes its files with it.
TEST_F(Reap, ASilentSeatHolderIsTerminatedAndEndsCleanly) {
  auto server = ServerProcess::start(dir_.path(), {"WEXO_STANDIN_FAULT=stall"});
  ASSERT_TRUE(server.wait_ready());
  const pid_t pid = server.pid();
  log::Capture capture;
  local_server::reap_stranded();
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_FALSE(seat_is_held(dir_.path()));
  EXPECT_FALSE(fs::exists(file("daemon.pid")));
  EXPECT_FALSE(fs::exists(file("daemon.sock")));
  const auto warnings = capture.messages(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("daemon version reply timed out after")) << warnings[0];
  EXPECT_EQ(warnings[1], "reaping unreachable daemon (pid " + std::to_string(pid) +
                             "); its sessions will be hung up");
}

}  // namespace
}  // namespace wexo::standin::testing
