/*
 * Forks and executes a child on three pipes, feeds its input, then gathers its output and the way
 * it ended into one RunResult. start_wexo hands the pid and the two reading ends to the caller.
 * read_until may take part of a stream early, and passing its result on to a finishing call keeps
 * those bytes in front. Finishing closes both descriptors and reaps the child, so a started run is
 * finished exactly once.
 */
#include "wexo_run_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clocks.h"

namespace wexo::cli::testing {
namespace {

// Does a single read of at most 4096 bytes. End of file and errors both leave `out` as it was, and
// callers compare its size before and after to detect the end.
void read_into(int fd, std::string& out) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string wexo_path() { return WEXO_BIN_DIR "/cli/wexo"; }

bool sanitized() { return kSanitizedBuild; }

std::vector<std::string> guarded(int seconds, int mib, const std::string& stdin_path) {
  std::string script;
  // The shell's limit is in KiB: 256 MiB becomes `ulimit -v 262144`.
  if (!sanitized()) script = "ulimit -v " + std::to_string(mib * 1024) + " || exit 125; ";
  // start_wexo appends the program and its arguments after the script, so sh sees the program as
  // $0 and the arguments as $@. With exec the program replaces the shell and keeps its pid.
  script += "exec \"$0\" \"$@\"";
  if (!stdin_path.empty()) {
    std::string quoted = "'";
    // A single quote closes the quoting, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    for (char c : stdin_path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    script += " < " + quoted + "'";
  }
  return {"timeout", std::to_string(hang_guard(std::chrono::seconds(seconds)).count()), "/bin/sh", "-c", script};
}

StartedWexo start_wexo(const std::vector<std::string>& args, const RunOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the new program; the copies made by dup2
  // lack the flag and survive.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  std::string path = options.program.value_or(wexo_path());
  std::vector<std::string> argv_store = options.wrapper;
  argv_store.push_back(path);
  if (!options.wrapper.empty()) path = options.wrapper.front();
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_store, so they are taken only once it has stopped growing.
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    for (const auto& [name, value] : options.env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::dup2(in[0], 0);
    if (options.stdout_path) {
      // Without O_CREAT the file must already exist; otherwise the child exits with 126.
      int fd = ::open(options.stdout_path->c_str(), O_WRONLY);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
    } else if (options.stdout_closed_pipe) {
      int p[2];
      if (::pipe(p) != 0) ::_exit(126);
      ::close(p[0]);
      ::dup2(p[1], 1);
    } else {
      ::dup2(out[1], 1);
    }
    ::dup2(err[1], 2);
    for (int fd : options.closed) ::close(fd);
    // When the descriptor is already 3, dup2 changes nothing and would leave close-on-exec set,
    // hence the explicit clearing.
    if (options.fd3 && (::dup2(*options.fd3, 3) < 0 || ::fcntl(3, F_SETFD, 0) < 0)) ::_exit(126);
    if (options.ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(126);
    if (options.block_sigpipe) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    ::execvp(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child gets its standard input at once and then end of file.
  std::string_view rest = options.stdin_bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(in[1], rest.data(), rest.size());
    // A partial write goes on with the remainder; a failed one abandons the rest of the input.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(in[1]);
  return StartedWexo{pid, out[0], err[0]};
}

namespace {

// Reads both streams to their end and waits for the child; past `guard` the child is killed.
RunResult finish(const StartedWexo& started, RunResult r, std::optional<std::chrono::steady_clock::time_point> guard) {
  const pid_t pid = started.pid;
  pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    int wait_ms = -1;
    if (guard) {
      // Rounding up turns 0.4 ms left into a 1 ms wait, not a busy loop of zero waits.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*guard - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        // Clearing the guard sends the kill once; the loop then drains what the pipes still hold.
        guard.reset();
      } else {
        wait_ms = static_cast<int>(left.count());
      }
    }
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      std::string& sink = p.fd == started.out ? r.out : r.err;
      std::size_t before = sink.size();
      read_into(p.fd, sink);
      if (sink.size() == before) {
        ::close(p.fd);
        // poll skips negative descriptors, so the finished stream drops out while the other goes
        // on.
        p.fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace

RunResult finish_wexo(const StartedWexo& started, RunResult r) { return finish(started, std::move(r), std::nullopt); }

RunResult finish_wexo_within(const StartedWexo& started, std::chrono::milliseconds guard, RunResult r) {
  return finish(started, std::move(r), std::chrono::steady_clock::now() + guard);
}

bool read_until(const StartedWexo& started, bool from_err, const std::string& text, std::chrono::milliseconds guard,
                RunResult& so_far) {
  const int fd = from_err ? started.err : started.out;
  std::string& sink = from_err ? so_far.err : so_far.out;
  const auto until = std::chrono::steady_clock::now() + guard;
  // Searching before reading means text already held succeeds at once, even with no time left.
  while (sink.find(text) == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const std::size_t before = sink.size();
    read_into(fd, sink);
    if (sink.size() == before) return false;
  }
  return true;
}

std::string measurable_asan_options() {
  const char* present = std::getenv("ASAN_OPTIONS");
  // Appended last, because a later setting overrides an earlier one of the same name.
  return (present ? std::string(present) + ":" : std::string()) + "quarantine_size_mb=8";
}

std::size_t peak_memory(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  std::size_t kib = 0;
  while (status >> key) {
    // The kernel reports kB, so 2048 yields 2097152 bytes. A process that has ended but is not
    // reaped has no such line and gives 0.
    if (key == "VmHWM:" && status >> kib) return kib * 1024;
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

RunResult run_wexo(const std::vector<std::string>& args, const RunOptions& options) {
  return finish_wexo(start_wexo(args, options));
}

}  // namespace wexo::cli::testing
