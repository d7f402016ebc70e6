#include "base/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/deadline.h"
#include "base/unicode.h"

extern char** environ;

namespace wexo::proc {

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::string ExitStatus::to_string() const {
  if (auto c = code()) return fmt::format("exit status: {}", *c);
  if (auto s = signal()) {
    const char* abbrev = sigabbrev_np(*s);
    return abbrev ? fmt::format("signal: {} (SIG{})", *s, abbrev) : fmt::format("signal: {}", *s);
  }
  return fmt::format("unrecognized wait status: {} {:#x}", raw, raw);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  int raw = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) {
      status_ = ExitStatus{raw};
      return status_;
    }
    if (r == 0) return std::optional<ExitStatus>{};
    if (errno != EINTR) return fail_os(errno);
  }
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  in.reset();  // a child reading its input must see the end of it
  int raw = 0;
  for (;;) {
    if (::waitpid(pid, &raw, 0) == pid) {
      status_ = ExitStatus{raw};
      return *status_;
    }
    if (errno != EINTR) return fail_os(errno);
  }
}

Result<void> Child::kill(int signal_number) {
  // A reaped child's pid may belong to another process by now.
  if (status_) return fail(ErrorKind::InvalidInput, "invalid argument: can't kill an exited process");
  if (::kill(pid, signal_number) != 0) return fail_os(errno);
  return {};
}

namespace {

// The environment of the child: inherited (unless cleared) with the changes applied in order.
std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> env;
  if (!c.env_clear)
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [key, value] : c.env) {
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 && entry[key.size()] == '=';
    });
    if (value) env.push_back(key + "=" + *value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The programs to try: the program itself when it names a path, else one per PATH entry.
std::vector<std::string> candidates(const std::string& program, const std::vector<std::string>& env) {
  if (program.find('/') != std::string::npos) return {program};
  std::string path = "/bin:/usr/bin";  // as the C library does when PATH is unset
  for (const auto& e : env)
    if (e.starts_with("PATH=")) path = e.substr(5);
  std::vector<std::string> out;
  if (program.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// Owns posix_spawn's file actions and attributes.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Prepares one standard stream; `parent` receives this side of a pipe. The child's side is kept
// in `keep` until the child is started.
Result<void> plan_stream(SpawnSetup& s, Stdio& stdio, int target, UniqueFd& parent, std::vector<UniqueFd>& keep) {
  switch (stdio.kind) {
    case Stdio::Kind::Inherit: return {};
    case Stdio::Kind::Null: {
      const int r = posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      if (r != 0) return fail_os(r);
      return {};
    }
    case Stdio::Kind::Piped: {
      Pipe p = WEXO_TRY(make_pipe());
      UniqueFd child_end = target == 0 ? std::move(p.read) : std::move(p.write);
      parent = target == 0 ? std::move(p.write) : std::move(p.read);
      const int r = posix_spawn_file_actions_adddup2(&s.actions, child_end.get(), target);
      keep.push_back(std::move(child_end));
      if (r != 0) return fail_os(r);
      return {};
    }
    case Stdio::Kind::Fd: {
      UniqueFd fd = std::move(stdio.fd);
      const int r = posix_spawn_file_actions_adddup2(&s.actions, fd.get(), target);
      keep.push_back(std::move(fd));
      if (r != 0) return fail_os(r);
      return {};
    }
  }
  return {};
}

}  // namespace

namespace {

// The system calls take C strings: a NUL byte would silently cut a program name, argument,
// variable or directory short, and run something other than what was asked for.
bool has_nul(const Command& c) {
  const auto nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  if (nul(c.program) || (c.cwd && nul(*c.cwd))) return true;
  for (const auto& a : c.args)
    if (nul(a)) return true;
  for (const auto& [key, value] : c.env)
    if (nul(key) || (value && nul(*value))) return true;
  return false;
}

}  // namespace

Result<Child> spawn(Command& command) {
  if (has_nul(command)) return fail(ErrorKind::InvalidInput, "nul byte found in provided data");
  Child child;
  SpawnSetup s;
  std::vector<UniqueFd> keep;  // the child's ends, closed here once it runs
  // Take the stream settings out of the command: they are used up whatever happens.
  Stdio streams[3] = {std::exchange(command.in, Stdio{}), std::exchange(command.out, Stdio{}),
                      std::exchange(command.err, Stdio{})};
  WEXO_TRY_VOID(plan_stream(s, streams[0], 0, child.in, keep));
  WEXO_TRY_VOID(plan_stream(s, streams[1], 1, child.out, keep));
  WEXO_TRY_VOID(plan_stream(s, streams[2], 2, child.err, keep));
  if (command.cwd) {
    const int r = posix_spawn_file_actions_addchdir_np(&s.actions, command.cwd->c_str());
    if (r != 0) return fail_os(r);
  }

  // The child starts with no blocked signals and the default action for SIGPIPE, whatever this
  // process has set up for itself.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&s.attr, &empty);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = child_environment(command);
  std::vector<char*> envp = pointers(env);
  std::vector<std::string> argv_s{command.program};
  argv_s.insert(argv_s.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = pointers(argv_s);

  // Like execvp: go on past entries where the program is missing, remember a permission
  // problem, and report that rather than "not found" when nothing ran.
  int error = ENOENT;
  bool denied = false;
  for (const std::string& path : candidates(command.program, env)) {
    const int r = posix_spawn(&child.pid, path.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
    if (r == 0) return child;
    if (r == EACCES) {
      denied = true;
    } else if (r != ENOENT && r != ENOTDIR) {
      error = r;
      break;
    }
  }
  return fail_os(error == ENOENT && denied ? EACCES : error);
}

std::string duration_text(std::chrono::nanoseconds d) {
  const std::uint64_t total = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  std::uint64_t whole, frac, divisor;  // divisor: the value of the first fractional digit
  std::string_view unit;
  if (total >= 1'000'000'000) {
    whole = total / 1'000'000'000, frac = total % 1'000'000'000, divisor = 100'000'000, unit = "s";
  } else if (total >= 1'000'000) {
    whole = total / 1'000'000, frac = total % 1'000'000, divisor = 100'000, unit = "ms";
  } else if (total >= 1'000) {
    whole = total / 1'000, frac = total % 1'000, divisor = 100, unit = "\u00B5s";
  } else {
    whole = total, frac = 0, divisor = 1, unit = "ns";
  }
  std::string out = std::to_string(whole);
  if (frac > 0) {
    out.push_back('.');
    while (frac > 0 && divisor > 0) {
      out.push_back(static_cast<char>('0' + frac / divisor));
      frac %= divisor;
      divisor /= 10;
    }
  }
  out.append(unit);
  return out;
}

namespace {

// What one reader thread collects. Shared with the thread so that a reader left running on its
// own keeps it alive.
struct Reader {
  UniqueFd pipe;
  std::shared_ptr<UniqueFd> stop;  // readable once the reader must finish
  std::shared_ptr<UniqueFd> full;  // written to once a stream passed its bound
  std::size_t max_bytes = 0;  // kept
  std::size_t max_read = 0;   // read in all before the stream is over its bound
  std::atomic<bool> over{false};
  std::promise<std::vector<std::uint8_t>> result;
};

void signal_stop(const UniqueFd& stop);

// How many times its bound a stream whose excess is dropped may write in all.
constexpr std::size_t kDroppedFactor = 16;

// Reads the pipe to its end; once told to stop, takes only what is already buffered. A read
// error ends the reading with what was read so far; so does a stream that passes its bound,
// which is told through `full`, unless its excess is dropped.
std::vector<std::uint8_t> drain(Reader& r) {
  const int fd = r.pipe.get();
  std::vector<std::uint8_t> out;
  std::size_t read = 0;
  std::uint8_t buf[65536];
  bool stopping = false;
  for (;;) {
    if (!stopping) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {r.stop->get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return out;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        stopping = true;
        if (set_nonblocking(fd).has_value() == false) return out;
      }
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (static_cast<std::size_t>(n) > r.max_read - read) {
        r.over = true;
        signal_stop(*r.full);
        return out;
      }
      read += static_cast<std::size_t>(n);
      out.insert(out.end(), buf, buf + std::min(static_cast<std::size_t>(n), r.max_bytes - out.size()));
    } else if (n == 0 || errno != EINTR) {
      return out;  // end of file, nothing more buffered, or a read error
    }
  }
}

void run_reader(std::shared_ptr<Reader> r) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = drain(*r);
  } catch (...) {
    bytes.clear();  // a reader that failed counts as having read nothing
  }
  r->pipe.reset();
  r->result.set_value(std::move(bytes));
}

void signal_stop(const UniqueFd& stop) {
  const std::uint64_t one = 1;
  (void)!::write(stop.get(), &one, sizeof one);
}

}  // namespace

Result<Output> output_within(Command& command, std::chrono::nanoseconds limit, std::size_t max_bytes,
                             ExcessError excess_error) {
  using Clock = std::chrono::steady_clock;
  const std::string program = unicode::lossy(command.program);
  command.in = Stdio::null();
  command.out = Stdio::piped();
  command.err = Stdio::piped();
  Child child = WEXO_TRY(spawn(command));

  const auto stop = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC));
  const auto full = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC));
  std::shared_ptr<Reader> readers[2] = {std::make_shared<Reader>(), std::make_shared<Reader>()};
  readers[0]->pipe = std::move(child.out);
  readers[1]->pipe = std::move(child.err);
  std::future<std::vector<std::uint8_t>> results[2];
  std::thread threads[2];
  const auto abandon = [&] {
    (void)child.kill(SIGKILL);
    (void)child.wait();
  };
  if (!*stop || !*full) {
    const int e = errno;
    abandon();
    return fail_os(e);
  }
  for (int i = 0; i < 2; ++i) {
    readers[i]->stop = stop;
    readers[i]->full = full;
    readers[i]->max_bytes = max_bytes;
    // Dropped text costs no memory, only reading: a child that writes it without end is still
    // stopped long before its time limit.
    readers[i]->max_read = i == 1 && excess_error == ExcessError::Dropped
                               ? (max_bytes > SIZE_MAX / kDroppedFactor ? SIZE_MAX : max_bytes * kDroppedFactor)
                               : max_bytes;
    results[i] = readers[i]->result.get_future();
    try {
      threads[i] = std::thread(run_reader, readers[i]);
    } catch (const std::system_error& e) {
      // No thread, no way to drain the pipes: stop the child rather than let it block.
      abandon();
      signal_stop(*stop);
      for (auto& t : threads)
        if (t.joinable()) t.join();
      return fail(ErrorKind::Other, fmt::format("failed to start a reader thread: {}", e.what()));
    }
  }
  // A child that writes more than its caller keeps is ended at once: what it would write next
  // is never read, and holding it would take memory without end.
  const auto overflowed = [&]() -> std::optional<Error> {
    for (int i = 0; i < 2; ++i) {
      if (readers[i]->over)
        return Error(ErrorKind::FileTooLarge, fmt::format("{} wrote more than {} bytes to its standard {}", program,
                                                          readers[i]->max_read, i == 0 ? "output" : "error"));
    }
    return std::nullopt;
  };
  const auto end_early = [&](Error e) -> Result<Output> {
    abandon();
    signal_stop(*stop);  // a grandchild may still hold the pipes
    for (auto& t : threads) t.join();
    return fail(std::move(e));
  };

  // A limit past the clock's end waits until the clock's end.
  const auto deadline = deadline_after(limit).value_or(Clock::time_point::max());
  // Readable once the child has exited, so that the wait below ends with it; without one (an old
  // kernel) the wait polls.
  const UniqueFd exit_fd = open_pidfd(child.pid);
  ExitStatus status;
  for (;;) {
    if (auto over = overflowed()) return end_early(std::move(*over));
    auto exited = child.try_wait();
    if (!exited) {
      signal_stop(*stop);
      for (auto& t : threads) t.detach();
      return fail(std::move(exited).error());
    }
    if (*exited) {
      status = **exited;
      break;
    }
    if (Clock::now() >= deadline)
      return end_early(Error(ErrorKind::TimedOut, fmt::format("{} did not finish within {}", program, duration_text(limit))));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p[2] = {{full->get(), POLLIN, 0}, {exit_fd.get(), POLLIN, 0}};
    (void)::poll(p, exit_fd.get() >= 0 ? 2 : 1,
                 static_cast<int>(std::clamp<decltype(left)>(left, 0, exit_fd.get() >= 0 ? 1000 : 25)));
  }

  // The child is gone; its output is in the pipes unless something it started holds them open.
  // Wait for that until the deadline at most, then take what is buffered.
  for (auto& r : results) {
    if (r.wait_until(deadline) != std::future_status::ready) {
      signal_stop(*stop);
      break;
    }
  }
  for (auto& t : threads) t.join();
  if (auto over = overflowed()) return fail(std::move(*over));
  Output out{status, results[0].get(), results[1].get()};
  return out;
}

}  // namespace wexo::proc
