// Scratch directories, file helpers and real git repositories for the host tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clocks.h"

namespace wexo::host::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "wexo-host-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    path_ = fs::canonical(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  fs::path path_;
};

inline void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether this build runs under AddressSanitizer, whose shadow memory takes more address space
// than any cap on it allows, and whose allocator aborts where an allocation would fail: cases
// that run out of address space are for the plain build.
inline constexpr bool kSanitized = kSanitizedBuild;

// In a child about to do capped work: caps its address space at what it holds and `room` bytes
// more, or ends it with status 2.
inline void cap_address_space(std::size_t room) {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t to = pages * static_cast<rlim_t>(::getpagesize()) + room;
  const rlimit bound{to, to};
  if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(2);
}

// Runs `work` in a child process whose address space is capped at what this process holds and
// `mib` MiB more (not under AddressSanitizer), and gives what it returned; none when it did not
// end within `seconds` or failed (an allocation refused ends it). Work that would take all memory
// or never end then fails its test instead of holding up the machine. `seconds` is a hang guard
// for the plain build (`hang_guard`).
inline std::optional<std::string> bounded(int seconds, int mib, const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!kSanitized) cap_address_space(static_cast<std::size_t>(mib) << 20);
    std::string out;
    try {
      out = work();
    } catch (...) {
      ::_exit(4);  // never back into the test runner: this is a copy of it
    }
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) ::_exit(3);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(seconds));
  std::string out;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(fds[0]);
      return std::nullopt;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100))) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    if (n == 0) break;  // the child has ended
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Runs a shell command line, failing the test when it does not exit with 0; its output.
inline std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A git repository with one commit on "main", in a fresh temporary directory.
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }
inline void make_repo(const std::string& dir) {
  fs::create_directories(dir);
  sh("cd " + quoted(dir) +
     " && git init -q -b main && git config user.email t@e.st && git config user.name T"
     " && echo hi > README && git add README && git commit -q -m init");
}

// Runs `work` in a child process: whether it returned true within `limit` (the child is killed
// there), a guard against a hang, not a measurement: `limit` is at least ten times what the work
// takes in the plain build on an idle machine, and the sanitized build's is `hang_guard`'s. With
// `room`, the child may take that many bytes of address space more than it holds at its start,
// and running short counts as failing; AddressSanitizer reserves far more than such a bound and
// aborts where an allocation would fail, so its builds leave the space unbounded.
inline bool ends_within(std::chrono::seconds limit, const std::function<bool()>& work, std::size_t room = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (room != 0 && !kSanitized) cap_address_space(room);
    try {
      ::_exit(work() ? 0 : 1);
    } catch (...) {  // whatever `work` throws ends the child, not unwinds into the test runner's copy
      ::_exit(3);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + hang_guard(limit);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A regular file whose read waits for data that may never come, as /proc/kmsg's does once its
// messages are read: the kernel's trace pipe, on a tracing file system mounted for this process
// and its children alone (the process moves to a mount namespace of its own, which leaves the
// machine's mounts untouched and lets a test put the file over another by a bind mount). None
// where it cannot be had: without root, without the file system, or with something tracing,
// whose messages would be read instead of waited for.
inline const std::optional<std::string>& stalling_file() {
  static const std::optional<std::string> path = []() -> std::optional<std::string> {
    const std::string dir = "/sys/kernel/tracing";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("nodev", dir.c_str(), "tracefs", 0, nullptr) != 0)
      return std::nullopt;
    std::string pipe = dir + "/trace_pipe";
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    char byte;
    const bool waits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, &byte, 1) < 0 && errno == EAGAIN;
    ::close(fd);
    if (!waits) return std::nullopt;
    return pipe;
  }();
  return path;
}

}  // namespace wexo::host::testing
