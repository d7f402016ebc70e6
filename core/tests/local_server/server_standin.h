// Real processes for the housekeeping and stop tests: a scratch configuration directory, a
// forked child that plays the local server (seat lock, pid record, pane socket), copies of
// /bin/sleep under chosen names, zombies, and a child that runs code as another user.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../settings/settings_support.h"
#include "base/posix.h"
#include "local_server/housekeeping.h"
#include "protocol/frame.h"
#include "protocol/pane/pane_connect.h"

namespace wexo::local_server::testing {

namespace fs = std::filesystem;
using settings::testing::ScopedEnv;
using settings::testing::slurp;
using settings::testing::write_file;

inline constexpr uid_t kNobody = 65534;

// A fresh configuration directory under /tmp (short: socket paths are limited to 100 bytes),
// named by WEXO_CONFIG_DIR while the object lives.
class ScratchConfig {
 public:
  ScratchConfig() {
    char tmpl[] = "/tmp/wxh-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
    env_.emplace("WEXO_CONFIG_DIR", dir_.native());
  }
  ~ScratchConfig() {
    env_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path lock() const { return dir_ / kSeatLockFile; }
  fs::path pid() const { return dir_ / kPidRecordFile; }
  fs::path sock() const { return *protocol::socket_path(); }

  // Hands the directory and everything in it to `uid`, for a client that runs as that user.
  void give_to(uid_t uid) const {
    for (const auto& p : {dir_, lock(), pid()})
      if (fs::exists(p)) {
        EXPECT_EQ(::chown(p.c_str(), uid, uid), 0) << p;
      }
  }

 private:
  fs::path dir_;
  std::optional<ScopedEnv> env_;
};

// Moves a file's modification time one hour into the past: a record written long before any
// process that runs now.
inline void age_by_an_hour(const fs::path& p) {
  fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
}

// Holds the seat lock from this process, through an open file of its own, after writing
// `content` into it. The kernel treats this open file like any other process's.
inline UniqueFd hold_seat(const fs::path& lock, const std::string& content) {
  write_file(lock, content);
  UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

// A child process that belongs to the test: killed and waited for when the object goes, unless
// a test has already collected its status.
class Kid {
 public:
  Kid() = default;
  explicit Kid(pid_t pid) : pid_(pid) {}
  Kid(Kid&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
  Kid& operator=(Kid&&) = delete;
  ~Kid() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);  // our own unwaited child: its pid cannot have been recycled
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::uint32_t upid() const { return static_cast<std::uint32_t>(pid_); }

  // True while the child has not ended (a zombie has ended).
  bool running() {
    if (status_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return !status_;
  }
  // The wait status once the child has ended; none while it runs.
  std::optional<int> ended() {
    running();
    return status_;
  }
  // Blocks until the child has ended, leaving it a zombie.
  void await_zombie() const {
    siginfo_t info{};
    ::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline bool killed_by(std::optional<int> status, int signal_number) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number;
}
inline bool exited_cleanly(std::optional<int> status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Forks a child that runs `body` and never returns into the test; the parent goes on once the
// child has reported ready (the body writes a byte to the descriptor it is given), or once it has
// exec'd (the descriptor is close-on-exec).
inline Kid fork_kid(const std::function<void(int ready)>& body) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that dies
    ::close(p[0]);
    body(p[1]);
    ::_exit(0);
  }
  ::close(p[1]);
  char c;
  while (::read(p[0], &c, 1) < 0 && errno == EINTR) {
  }
  ::close(p[0]);
  return Kid(pid);
}

inline void report_ready(int fd) {
  char c = 'r';
  if (::write(fd, &c, 1) != 1) ::_exit(3);
}

// /bin/sleep copied into `dir` under `name`: the kernel then names the process by that file.
inline fs::path copy_of_sleep(const fs::path& dir, const std::string& name) {
  fs::path copy = dir / name;
  fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  return copy;
}

// Runs an executable with a long sleep; returns once the exec has happened, so that the
// process is already known by its new executable.
inline Kid run_program(const fs::path& exe) {
  return fork_kid([&](int) {
    ::execl(exe.c_str(), exe.filename().c_str(), "600", static_cast<char*>(nullptr));
    ::_exit(127);
  });
}

// A child of this test binary that renames itself (its command name) and waits.
inline Kid renamed_kid(const std::string& comm) {
  return fork_kid([&](int ready) {
    ::prctl(PR_SET_NAME, comm.c_str());
    report_ready(ready);
    for (;;) ::pause();
  });
}

// A child that has renamed itself and exited, left unwaited: a zombie, which keeps only its pid,
// its state and its command name.
inline Kid zombie(const std::string& comm = "zombie") {
  Kid kid = fork_kid([&](int) { ::prctl(PR_SET_NAME, comm.c_str()); });
  kid.await_zombie();
  return kid;
}

// What a stand-in server does.
struct StandInPlan {
  bool hold_seat = true;   // take "daemon.lock" exclusively and write the pid into it
  bool record_pid = true;  // write "daemon.pid"
  bool listen = true;      // listen on the pane socket
  bool accept = true;      // take connections (otherwise its queue fills up)
  bool ignore_sigterm = false;
  enum class OnShutdown { Exit, Ignore, CloseEndpoint } on_shutdown = OnShutdown::Exit;
  // Drip: an answer announced at 1 MiB, a byte every 50 ms, for as long as the client listens.
  enum class OnVersion { Answer, Close, Silent, Drip } on_version = OnVersion::Answer;
};

// A forked child playing the local server: the pane socket answers Shutdown and Version as the
// plan says; every other frame is ignored.
inline Kid stand_in(const StandInPlan& plan) {
  const fs::path lock = *singleton::lock_path(), record = *pidfile::path(), sock = *protocol::socket_path();
  return fork_kid([&](int ready) {
    if (plan.ignore_sigterm) ::signal(SIGTERM, SIG_IGN);
    const std::string pid_text = std::to_string(::getpid()) + "\n";
    if (plan.hold_seat) {
      int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::ftruncate(fd, 0) != 0) ::_exit(4);
      if (::write(fd, pid_text.data(), pid_text.size()) < 0) ::_exit(4);
    }
    if (plan.record_pid) write_file(record, pid_text);
    int listener = -1;
    if (plan.listen) {
      listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, sock.c_str());
      if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(5);
      if (::listen(listener, plan.accept ? 16 : 0) != 0) ::_exit(5);
    }
    report_ready(ready);
    std::vector<int> silent;  // connections kept open without an answer
    while (plan.listen && plan.accept) {
      int conn = ::accept(listener, nullptr, nullptr);
      if (conn < 0) continue;
      auto frame = protocol::read_frame(conn);
      if (frame && frame->kind == 8) {  // Shutdown
        if (plan.on_shutdown == StandInPlan::OnShutdown::Exit) ::_exit(0);
        if (plan.on_shutdown == StandInPlan::OnShutdown::CloseEndpoint) {
          ::close(conn);
          ::close(listener);
          break;
        }
      } else if (frame && frame->kind == 40) {  // Version
        if (plan.on_version == StandInPlan::OnVersion::Answer) (void)protocol::write_frame(conn, 8, "\"busy\"");
        if (plan.on_version == StandInPlan::OnVersion::Drip) {
          const char header[] = {0, 0, 0x10, 0, 8};
          for (std::size_t at = 0; at < (std::size_t{1} << 20); ++at) {
            const char b = at < sizeof header ? header[at] : ' ';
            if (::send(conn, &b, 1, MSG_NOSIGNAL) != 1) break;
            ::usleep(50'000);
          }
        }
        if (plan.on_version == StandInPlan::OnVersion::Silent) {
          silent.push_back(conn);
          continue;
        }
      }
      ::close(conn);
    }
    for (;;) ::pause();
  });
}

// Fills the queue of a stand-in that does not accept: further connections find no room.
inline std::vector<UniqueFd> fill_backlog() {
  std::vector<UniqueFd> queued;
  for (int i = 0; i < 64; ++i) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, protocol::socket_path()->c_str());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return queued;
    queued.push_back(std::move(fd));
  }
  ADD_FAILURE() << "the queue never filled up";
  return queued;
}

// What a child run as another user reports: its wait status and what its body returned.
struct AsUser {
  int status = 0;
  std::string said;
};

// Runs `body` in a forked child that leads a session of its own and has dropped to uid and gid
// 65534, optionally keeping the capability to signal any process (CAP_KILL). A body that
// signals something wrongly reaches only this child, or is refused.
inline AsUser as_nobody(bool keep_cap_kill, const std::function<std::string()>& body) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    if (::setsid() < 0 || ::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(90);
    if (keep_cap_kill) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      data[0].effective = data[0].permitted = 1u << CAP_KILL;
      if (::syscall(SYS_capset, &header, data) != 0) ::_exit(91);
    }
    const std::string said = body();
    if (!said.empty() && ::write(p[1], said.data(), said.size()) < 0) ::_exit(92);
    ::_exit(0);
  }
  ::close(p[1]);
  AsUser result;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(p[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

}  // namespace wexo::local_server::testing
