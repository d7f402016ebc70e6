#include "base/child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>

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

namespace {

// The process groups of the children started in groups of their own that have not been reaped:
// no part of this process's terminal job, they get the terminal's signals only as the handler
// below passes them on. A fixed table, which a signal handler can read: a child that finds no
// room runs unaffected by those signals.
std::array<std::atomic<pid_t>, 64> running_groups{};

constexpr std::array<int, 4> kPassedOn = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// What each passed-on signal was set to before the handler took it; written before it does.
std::array<struct sigaction, kPassedOn.size()> acted_before{};

void pass_on(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  for (const auto& group : running_groups)
    if (const pid_t g = group.load(std::memory_order_acquire); g > 0) ::kill(-g, signal_number);
  const auto at = std::ranges::find(kPassedOn, signal_number) - kPassedOn.begin();
  const struct sigaction& before = acted_before[static_cast<std::size_t>(at)];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal_number, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal_number);
  } else {
    // The default action, as without this handler: the signal, blocked while its handler runs,
    // comes again the moment the handler returns.
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal_number, &plain, nullptr);
    ::raise(signal_number);
  }
  errno = saved_errno;
}

// Puts the handler in place for each passed-on signal that this process does not ignore (an
// ignored one is ignored by the children too: they inherit that).
void pass_signals_on() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::size_t i = 0; i < kPassedOn.size(); ++i) {
      struct sigaction now{};
      if (::sigaction(kPassedOn[i], nullptr, &now) != 0) continue;
      if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;
      acted_before[i] = now;
      struct sigaction mine{};
      mine.sa_sigaction = pass_on;
      mine.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&mine.sa_mask);
      ::sigaction(kPassedOn[i], &mine, nullptr);
    }
  });
}

// Set once this process has ignored SIGXFSZ where it had not been ignored: the children get the
// default action back. Read between a fork and an exec, where only a lock-free atomic may be.
std::atomic<bool> file_size_signal_ignored{false};
static_assert(std::atomic<bool>::is_always_lock_free);

bool join_group(pid_t group) {
  for (auto& slot : running_groups) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, group, std::memory_order_acq_rel)) return true;
  }
  return false;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      in(std::move(other.in)),
      out(std::move(other.out)),
      err(std::move(other.err)),
      status_(std::move(other.status_)),
      leads_group_(other.leads_group_),
      signalled_(std::exchange(other.signalled_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    leave_group();
    pid = std::exchange(other.pid, -1);
    in = std::move(other.in);
    out = std::move(other.out);
    err = std::move(other.err);
    status_ = std::move(other.status_);
    leads_group_ = other.leads_group_;
    signalled_ = std::exchange(other.signalled_, false);
  }
  return *this;
}

Child::~Child() { leave_group(); }

void Child::leave_group() {
  if (!std::exchange(signalled_, false)) return;
  for (auto& slot : running_groups) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0, std::memory_order_acq_rel)) return;
  }
}

Result<bool> Child::has_ended() {
  if (status_) return true;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno != EINTR) return fail_os(errno);
  }
}

Result<ExitStatus> Child::reap() {
  // Out of the table first: once reaped, the group's number may come to name another's group.
  leave_group();
  int raw = 0;
  for (;;) {
    if (::waitpid(pid, &raw, 0) == pid) {
      status_ = ExitStatus{raw};
      return *status_;
    }
    if (errno != EINTR) return fail_os(errno);
  }
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (!WEXO_TRY(has_ended())) return std::optional<ExitStatus>{};
  return std::optional<ExitStatus>(WEXO_TRY(reap()));
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  in.reset();  // a child reading its input must see the end of it
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return fail_os(errno);
  }
  return reap();
}

Result<void> Child::kill(int signal_number) {
  // A reaped child's pid may belong to another process by now.
  if (status_) return fail(ErrorKind::InvalidInput, "invalid argument: can't kill an exited process");
  if (::kill(pid, signal_number) != 0) return fail_os(errno);
  return {};
}

Result<void> Child::kill_group(int signal_number) {
  if (status_) return fail(ErrorKind::InvalidInput, "invalid argument: can't kill an exited process");
  // Unreaped, the child keeps its group's number from being taken by another.
  if (::kill(leads_group_ ? -pid : pid, signal_number) != 0) return fail_os(errno);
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

void ignore_file_size_signal() {
  struct sigaction ignored{}, before{};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  if (::sigaction(SIGXFSZ, &ignored, &before) != 0) return;
  if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_IGN)
    file_size_signal_ignored.store(true, std::memory_order_relaxed);
}

bool restore_file_size_signal() {
  if (!file_size_signal_ignored.load(std::memory_order_relaxed)) return true;
  struct sigaction plain{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  return ::sigaction(SIGXFSZ, &plain, nullptr) == 0;
}

std::string path_to_run(std::string path) {
  if (path.find('/') == std::string::npos) path.insert(0, "./");
  return path;
}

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
  // The child gets its three streams and nothing else of this process: a descriptor our caller
  // left open (the pipe that `$(…)` or a CI step reads to its end) is not held open by the child,
  // nor by anything it leaves running (a hook's job, a server, the relaunched application).
  if (const int r = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3); r != 0) return fail_os(r);

  // The child starts with no blocked signals and the default action for SIGPIPE, whatever this
  // process has set up for itself, and for SIGXFSZ where only this process ignores it.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (file_size_signal_ignored.load(std::memory_order_relaxed)) sigaddset(&defaults, SIGXFSZ);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  const bool own_group = command.own_group && !command.new_session;
  if (command.new_session) flags |= POSIX_SPAWN_SETSID;
  if (own_group) {
    if (const int r = posix_spawnattr_setpgroup(&s.attr, 0); r != 0) return fail_os(r);
    flags |= POSIX_SPAWN_SETPGROUP;
    pass_signals_on();
  }
  for (const int r : {posix_spawnattr_setsigmask(&s.attr, &empty), posix_spawnattr_setsigdefault(&s.attr, &defaults),
                      posix_spawnattr_setflags(&s.attr, flags)})
    if (r != 0) return fail_os(r);
  // A signal to pass on to the group waits until the group is in the table.
  std::optional<BlockedSignals> held;
  if (own_group) held.emplace(std::span<const int>(kPassedOn));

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
    if (r == 0) {
      child.leads_group_ = own_group || command.new_session;
      child.signalled_ = own_group && join_group(child.pid);
      return child;
    }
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

using Clock = std::chrono::steady_clock;

// How many times its bound a stream whose excess is dropped may write in all.
constexpr std::size_t kDroppedFactor = 16;

// How long a wait for the child's end looks again where the kernel gives no descriptor that
// turns readable with it.
constexpr auto kExitPoll = std::chrono::milliseconds(25);

// One piped stream of the child while it is read.
struct Stream {
  UniqueFd& fd;
  const Sink& sink;
};

// Ends the child with its group and reaps it, whatever either step reports.
void end_child(Child& child) {
  (void)child.kill_group(SIGKILL);
  (void)child.wait();
}

}  // namespace

Result<Finished> finish(Child& child, const Sink& on_out, const Sink& on_err, Deadline deadline) {
  Stream streams[2] = {{child.out, on_out}, {child.err, on_err}};
  Finished done;
  std::uint8_t buf[65536];
  // Reads once, at most `most` bytes, from a stream and hands them over: how many; 0 once the
  // stream is done with (its end, nothing more buffered in a non-blocking one, a read error).
  const auto read_once = [&](Stream& s, std::size_t most) -> Result<std::size_t> {
    auto n = read_some(s.fd.get(), std::span(buf, std::min(most, sizeof buf)));
    if (!n) {
      if (n.error().kind() != ErrorKind::WouldBlock && !done.read_error) done.read_error = std::move(n).error();
      return 0;
    }
    if (*n == 0) return 0;
    if (!s.sink) return *n;  // nobody takes it: read and let go
    if (auto refused = s.sink(std::span<const std::uint8_t>(buf, *n))) return fail(std::move(*refused));
    return *n;
  };
  const auto stop = [&](Error why) -> Result<Finished> {
    end_child(child);
    return fail(std::move(why));
  };

  // Readable once the child has ended, so that the wait below ends with it; without one (a
  // kernel before 5.3) the wait looks again now and then.
  const UniqueFd ended_fd = open_pidfd(child.pid);
  for (;;) {
    // The end is looked at before the deadline: a child that has ended by then has finished.
    auto ended = child.has_ended();
    // Not to be looked at (reaped by another's wait): its number may be another process's now,
    // so nothing is sent to it.
    if (!ended) return fail(std::move(ended).error());
    if (*ended) break;
    const auto now = Clock::now();
    if (deadline && now >= *deadline) return stop(Error(ErrorKind::TimedOut, "the child did not finish in time"));
    pollfd fds[3];
    Stream* polled[2] = {};
    nfds_t count = 0;
    for (Stream& s : streams) {
      if (!s.fd.valid()) continue;
      polled[count] = &s;
      fds[count++] = {s.fd.get(), POLLIN, 0};
    }
    const nfds_t stream_count = count;
    if (ended_fd.valid()) fds[count++] = {ended_fd.get(), POLLIN, 0};
    long long timeout = ended_fd.valid() ? -1 : kExitPoll.count();
    if (deadline) {
      const long long left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      timeout = timeout < 0 ? left : std::min(left, timeout);
    }
    if (::poll(fds, count, static_cast<int>(std::min<long long>(timeout, 60'000))) < 0) {
      if (errno == EINTR) continue;
      return stop(Error::last_os());
    }
    for (nfds_t i = 0; i < stream_count; ++i) {
      if (fds[i].revents == 0) continue;
      auto n = read_once(*polled[i], sizeof buf);
      if (!n) return stop(std::move(n).error());
      if (*n == 0) polled[i]->fd.reset();
    }
  }

  // The child has ended, and what it wrote is in the pipes: that much is taken, and no more. A
  // process it started may write on, or hold the pipes open for as long as it likes.
  for (Stream& s : streams) {
    if (!s.fd.valid()) continue;
    int buffered = 0;
    if (::ioctl(s.fd.get(), FIONREAD, &buffered) != 0 || !set_nonblocking(s.fd.get())) buffered = 0;
    for (auto left = static_cast<std::size_t>(std::max(buffered, 0)); left > 0;) {
      auto n = read_once(s, left);
      if (!n) return stop(std::move(n).error());
      if (*n == 0) break;
      left -= *n;
    }
    s.fd.reset();
  }
  done.status = WEXO_TRY(child.wait());
  return done;
}

Result<Output> output_within(Command& command, std::chrono::nanoseconds limit, std::size_t max_bytes,
                             ExcessError excess_error) {
  const std::string program = unicode::lossy(command.program);
  command.in = Stdio::null();
  command.out = Stdio::piped();
  command.err = Stdio::piped();
  command.own_group = true;
  Child child = WEXO_TRY(spawn(command));

  Output out;
  // Dropped text costs no memory, only reading: a child that writes it without end is still
  // stopped long before its time limit.
  const std::size_t dropped_max = max_bytes > SIZE_MAX / kDroppedFactor ? SIZE_MAX : max_bytes * kDroppedFactor;
  const auto collect = [&](std::vector<std::uint8_t>& kept, std::size_t max_read, std::string_view name) {
    return [&kept, max_read, name, max_bytes, &program, read = std::size_t{0}](
               std::span<const std::uint8_t> bytes) mutable -> std::optional<Error> {
      // A child that writes more than its caller keeps is ended at once: what it would write
      // next is never read, and holding it would take memory without end.
      if (bytes.size() > max_read - read)
        return Error(ErrorKind::FileTooLarge,
                     fmt::format("{} wrote more than {} bytes to its standard {}", program, max_read, name));
      read += bytes.size();
      kept.insert(kept.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), max_bytes - kept.size())));
      return std::nullopt;
    };
  };
  const Sink on_out = collect(out.stdout_bytes, max_bytes, "output");
  const Sink on_err =
      collect(out.stderr_bytes, excess_error == ExcessError::Dropped ? dropped_max : max_bytes, "error");
  auto finished = finish(child, on_out, on_err, deadline_after(limit));
  if (!finished) {
    if (finished.error().kind() == ErrorKind::TimedOut)
      return fail(ErrorKind::TimedOut, fmt::format("{} did not finish within {}", program, duration_text(limit)));
    return fail(std::move(finished).error());
  }
  // A read error only shortens what was collected.
  out.status = finished->status;
  return out;
}

}  // namespace wexo::proc
