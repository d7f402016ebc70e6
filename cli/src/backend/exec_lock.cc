#include "backend/exec_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "output_writer.h"
#include "settings/config_dir.h"

namespace wexo::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting exec looks at the lock again: flock cannot wait with a limit.
constexpr auto kLookAgain = std::chrono::milliseconds(20);
// How long an exec waits in silence before it says whom it waits for.
constexpr auto kSayAfter = std::chrono::seconds(1);
// The file's text: a line with the holder's pid and the number of times the lock has been taken,
// and a line with the holder's pid again and when it took the lock, each field at a fixed width,
// so that every holder writes the same bytes over the last one's. A holder that writes only the
// first line leaves a second that names another pid, which then tells nothing.
constexpr std::size_t kRecordLine = 32;
constexpr std::size_t kRecordSize = 2 * kRecordLine;
// Our ancestors are looked for no further up than this.
constexpr int kAncestorLimit = 4096;
// A search for a wait on ourselves looks at no more panes, and no more of their processes, than
// this: a chain of execs, each waiting in the pane of the one before, is a few panes long.
constexpr std::size_t kWalkPanes = 64;
constexpr std::size_t kWalkProcesses = 65536;
// A turn file's text: the pane, in decimal, and a line feed.
constexpr std::size_t kTurnSize = 24;
// The entries of the "locks" directory that one exec reads looking for turn files that killed
// execs left: far more than execs run at once, and each exec removes what it finds, so that the
// next reads on past them.
constexpr std::size_t kSweepEntries = 4096;
// A draft of a turn file lives from its making to its rename, a few system calls: one older than
// this, whose process is gone, was left by a process killed in between.
constexpr auto kDraftAge = std::chrono::minutes(1);

std::string lock_name(const std::optional<std::string>& link, std::uint64_t pane) {
  // The pane ids of another machine are its server's own: its locks are apart from ours.
  return link ? fmt::format("exec-{:016x}-pane-{}.lock", fnv1a64(*link), pane) : fmt::format("exec-pane-{}.lock", pane);
}

// What the file says: its holder's pid (0 when it names none), how often it has been taken, and
// when the holder took it, in clock ticks since boot (none when it does not say).
struct Record {
  pid_t pid = 0;
  std::uint64_t taken = 0;
  std::optional<std::uint64_t> since;
};

Record read_record(int fd) {
  char buf[kRecordSize];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  Record r;
  if (n <= 0) return r;
  const char* p = buf;
  const char* end = buf + n;
  const auto number = [&](auto& value) {
    p = std::find_if(p, end, [](char c) { return c != ' '; });
    const auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc()) return false;
    p = next;
    return true;
  };
  if (!number(r.pid) || !number(r.taken) || r.pid < 0) return {};
  if (n < static_cast<ssize_t>(kRecordSize)) return r;
  p = buf + kRecordLine;
  pid_t again = 0;
  std::uint64_t since = 0;
  if (number(again) && again == r.pid && number(since) && since > 0) r.since = since;
  return r;
}

// Now, in the clock ticks since boot in which /proc gives when a process started; none when the
// clock cannot be read.
std::optional<std::uint64_t> boot_ticks() {
  const long hz = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
  const auto per_tick = 1'000'000'000ull / static_cast<std::uint64_t>(hz);
  return static_cast<std::uint64_t>(now.tv_sec) * static_cast<std::uint64_t>(hz) +
         static_cast<std::uint64_t>(now.tv_nsec) / per_tick;
}

// What /proc says of a process: its state letter (R, S, T for stopped, ...), its parent, its
// process group, the foreground process group of its terminal (0 or less without one), and when
// it started, in clock ticks since boot (none when the line is cut short). None when it is gone.
struct ProcState {
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t foreground = 0;
  std::optional<std::uint64_t> started;
};
std::optional<ProcState> proc_state(pid_t pid) {
  const auto fields = proc_stat_fields(pid);
  if (!fields || fields->empty()) return std::nullopt;
  ProcState s;
  s.state = (*fields)[0];
  // The fields after the state, by their place: the parent is the first, the process group the
  // second, the terminal's foreground group the fifth, the start time the nineteenth.
  std::string_view rest(*fields);
  for (int at = 1; at <= 19; ++at) {
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
    const char* begin = rest.data();
    const char* end = begin + rest.size();
    if (at == 1) std::from_chars(begin, end, s.parent);
    if (at == 2) std::from_chars(begin, end, s.group);
    if (at == 5) std::from_chars(begin, end, s.foreground);
    if (at == 19) {
      std::uint64_t started = 0;
      if (std::from_chars(begin, end, started).ec == std::errc()) s.started = started;
    }
  }
  return s;
}

// This process's parent, its parent's parent, and so on up to the first process.
std::vector<pid_t> ancestors() {
  std::vector<pid_t> out;
  for (pid_t p = ::getppid(); p > 0 && out.size() < kAncestorLimit;) {
    out.push_back(p);
    const auto s = proc_state(p);
    if (!s || s->parent == p) break;
    p = s->parent;
  }
  return out;
}

// One line on who holds the pane: the holder's pid, and whether it is stopped, which makes the
// wait as long as it stays so.
std::string holder_line(std::uint64_t pane, pid_t holder) {
  if (holder <= 0)
    return fmt::format("wexo: another `wexo exec` is running a line in pane %{} — waiting for it to finish\n", pane);
  const auto s = proc_state(holder);
  if (s && (s->state == 'T' || s->state == 't'))
    return fmt::format("wexo: another `wexo exec` (pid {}, stopped) is running a line in pane %{} — waiting for it "
                       "to finish; `kill -CONT {}` lets it go on\n",
                       holder, pane, holder);
  return fmt::format("wexo: another `wexo exec` (pid {}) is running a line in pane %{} — waiting for it to finish\n",
                     holder, pane);
}

// Where a pane's lock lives: the "locks" directory in the configuration directory, and the file.
struct Where {
  std::string dir, locks, name, file;
};
std::optional<Where> where(const std::optional<std::string>& link, std::uint64_t pane) {
  const auto config = settings::config_dir();
  if (!config) return std::nullopt;
  Where w{config->string(), (*config / "locks").string(), lock_name(link, pane), {}};
  w.file = (*config / "locks" / w.name).string();
  return w;
}

// The "locks" directory, made first when `make` is set. A "locks" that is a link, a FIFO or a
// file is no directory; O_NONBLOCK keeps a FIFO from holding the open.
Result<UniqueFd> open_locks(const Where& w, bool make) {
  UniqueFd dir = WEXO_TRY(with_context(open_fd_at(AT_FDCWD, w.dir.c_str(), O_RDONLY | O_DIRECTORY), w.dir));
  if (make && ::mkdirat(dir.get(), "locks", 0700) != 0 && errno != EEXIST)
    return fail(Error::last_os().context(w.locks));
  return with_context(open_fd_at(dir.get(), "locks", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK), w.locks);
}

// The lock file, made first when `make` is set; only a regular file serves.
Result<UniqueFd> open_file(const Where& w, bool make) {
  UniqueFd locks = WEXO_TRY(open_locks(w, make));
  const int flags = (make ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd = WEXO_TRY(with_context(open_fd_at(locks.get(), w.name.c_str(), flags, 0600), w.file));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::last_os().context(w.file));
  if (!S_ISREG(st.st_mode)) return fail(Error(ErrorKind::InvalidInput, "not a regular file").context(w.file));
  return fd;
}

std::string turn_name(pid_t pid) { return fmt::format("exec-{}.turn", pid); }

// The pid a turn file's name tells, and whether it is a draft ("exec-{pid}.turn.new"); none for
// any other name.
std::optional<std::pair<pid_t, bool>> turn_file(std::string_view name) {
  if (!name.starts_with("exec-")) return std::nullopt;
  name.remove_prefix(5);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || pid <= 0 || name.front() == '0') return std::nullopt;
  const std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
  if (rest == ".turn") return std::pair{pid, false};
  if (rest == ".turn.new") return std::pair{pid, true};
  return std::nullopt;
}

// Takes the flock `how` on `fd` without waiting: 0, or the errno of the failure.
int try_flock(int fd, int how) {
  for (;;) {
    if (::flock(fd, how | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The pane whose turn the live process `pid` told it waits for or holds; none when it told
// nothing, or the process that told it is gone.
std::optional<std::uint64_t> turn_of(int locks, pid_t pid) {
  auto fd = open_fd_at(locks, turn_name(pid).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A file that nobody holds is what a killed process left.
  if (try_flock(fd->get(), LOCK_SH) != EWOULDBLOCK) return std::nullopt;
  char buf[kTurnSize];
  ssize_t n;
  do {
    n = ::pread(fd->get(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  std::uint64_t pane = 0;
  const auto [end, ec] = std::from_chars(buf, buf + n, pane);
  if (ec != std::errc() || end == buf + n || *end != '\n') return std::nullopt;
  return pane;
}

// When the exec that holds pane `pane`'s turn now took it; none where no other exec holds it, or
// its holder does not say.
std::optional<std::uint64_t> turn_taken(std::uint64_t pane) {
  const auto w = where(std::nullopt, pane);
  if (!w) return std::nullopt;
  auto fd = open_file(*w, false);
  if (!fd || try_flock(fd->get(), LOCK_SH) != EWOULDBLOCK) return std::nullopt;
  const Record r = read_record(fd->get());
  if (r.pid == ::getpid()) return std::nullopt;
  return r.since;
}

// The processes of pane `report` that run the line holding its turn: the line's own processes,
// and what they started, in the background too. Not the shell that reads the line, nor what it
// ran before (a background job, and whatever that starts later): their waits end on their own.
// None while the shell is at its prompt. With `since`, when the exec that typed the line took the
// turn, the line is what the shell reading it started since: the reading shell is the nearest
// process started before, at or above the top of the pane terminal's foreground. Without it, the
// line is that foreground job, from the processes that their parents put there. Parents are as
// /proc gives them, whatever order the report lists the processes in. Where the evidence is
// missing, the line is found empty: the wait then goes on. `looked` counts each process looked
// at; false when that passes `limit`.
bool turn_line(const protocol::PaneProcs& report, std::optional<std::uint64_t> since, std::size_t& looked,
               std::size_t limit, std::vector<pid_t>& line) {
  line.clear();
  if (report.context && report.context->at_prompt == true) return true;
  const auto& procs = report.procs;
  const std::size_t n = procs.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::pair<pid_t, std::size_t>> index;
  std::vector<std::optional<ProcState>> state(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (++looked > limit) return false;
    index.emplace_back(static_cast<pid_t>(procs[i].pid), i);
    state[i] = proc_state(static_cast<pid_t>(procs[i].pid));
  }
  std::ranges::sort(index);
  // Each one's parent among the pane's processes; none for the pane's own, and for one gone.
  std::vector<std::size_t> parent(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    if (!state[i]) continue;
    const auto at = std::ranges::lower_bound(index, std::pair{state[i]->parent, std::size_t{0}});
    if (at != index.end() && at->first == state[i]->parent && at->second != i) parent[i] = at->second;
  }
  // The foreground process group of the pane's terminal, as its own process sees it: a process of
  // another terminal, one that a line opened, is in no foreground here.
  pid_t front = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (procs[i].depth == 0 && state[i]) front = state[i]->foreground;
  if (front <= 0) return true;
  const auto foreground = [&](std::size_t i) { return state[i] && state[i]->group == front; };
  // Where each one stands: 0 not yet known, 1 a process of the line, 2 none of it.
  std::vector<std::uint8_t> in(n, 0);
  if (since) {
    const auto old = [&](std::size_t i) { return state[i] && state[i]->started && *state[i]->started < *since; };
    std::size_t reader = kNone;
    for (std::size_t i = 0; i < n && reader == kNone; ++i)
      if (foreground(i)) reader = i;
    // Up to the top of the foreground, then to the first process older than the line; a climb
    // longer than the pane has processes goes round a loop of pids taken again.
    for (std::size_t steps = 0; reader != kNone && steps <= n && foreground(reader) && parent[reader] != kNone &&
                                foreground(parent[reader]);
         ++steps)
      reader = parent[reader];
    for (std::size_t steps = 0; reader != kNone && !old(reader); ++steps)
      reader = steps < n ? parent[reader] : kNone;
    if (reader == kNone) return true;
    for (std::size_t i = 0; i < n; ++i)
      if (parent[i] == reader && !old(i) && state[i]->started) in[i] = 1;
  } else {
    for (std::size_t i = 0; i < n; ++i)
      if (parent[i] != kNone && foreground(i) && !foreground(parent[i])) in[i] = 1;
  }
  // The rest by their ancestors: a process is of the line where one of its ancestors is.
  std::vector<std::size_t> path;
  for (std::size_t i = 0; i < n; ++i) {
    path.clear();
    std::size_t at = i;
    while (at != kNone && in[at] == 0 && path.size() <= n) {
      path.push_back(at);
      at = parent[at];
    }
    const std::uint8_t found = at != kNone && in[at] == 1 ? 1 : 2;
    for (const std::size_t p : path) in[p] = found;
    if (in[i] == 1) line.push_back(static_cast<pid_t>(procs[i].pid));
  }
  return true;
}

// Removes the turn files that killed execs left in the "locks" directory open at `locks`. Each
// exec holds its file (flock) from before the file has its name for as long as it lives, stopped
// too, and the kernel lets it go however the process ends: a file nobody holds was left by a
// process that is gone, whatever process has its pid now. A draft is held only once it is made,
// so it counts as left only when no process has its pid and it is older than any announcement
// takes; both are looked at before it is touched, so that an exec making its draft just then
// finds it free to hold. A file is removed only while its name still leads to the one found free:
// another exec may have removed it, and a new process of the same pid told its turn under the
// name since. What cannot be read, opened, held or removed stays as it is, and costs the exec
// nothing.
void sweep_turns(int locks) {
  struct Found {
    std::string name;
    pid_t pid;
    bool draft;
  };
  std::vector<Found> found;
  {
    UniqueFd listed(::fcntl(locks, F_DUPFD_CLOEXEC, 0));
    if (!listed) return;
    DIR* d = ::fdopendir(listed.get());
    if (d == nullptr) return;
    listed.release();
    ::rewinddir(d);
    for (std::size_t read = 0; read < kSweepEntries; ++read) {
      const dirent* e = ::readdir(d);
      if (e == nullptr) break;
      if (const auto turn = turn_file(e->d_name)) found.push_back({e->d_name, turn->first, turn->second});
    }
    ::closedir(d);
  }
  timespec now{};
  const bool clock = ::clock_gettime(CLOCK_REALTIME, &now) == 0;
  for (const auto& [name, pid, draft] : found) {
    auto fd = open_fd_at(locks, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!fd) continue;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (draft) {
      const bool gone = ::kill(pid, 0) != 0 && errno == ESRCH;
      const bool old = clock && st.st_mtim.tv_sec < now.tv_sec - std::chrono::seconds(kDraftAge).count();
      if (!gone || !old) continue;
    }
    if (try_flock(fd->get(), LOCK_SH) != 0) continue;
    struct stat named {};
    if (::fstatat(locks, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino)
      continue;
    (void)::unlinkat(locks, name.c_str(), 0);
  }
}

}  // namespace

std::optional<ExecTurn> ExecTurn::announce(std::uint64_t pane) {
  const auto w = where(std::nullopt, pane);
  if (!w) return std::nullopt;
  auto locks = open_locks(*w, true);
  if (!locks) return std::nullopt;
  sweep_turns(locks->get());
  // Made whole under another name, held and written, then put in place: whoever finds the file
  // under its name finds it held and telling the pane.
  const std::string name = turn_name(::getpid());
  const std::string draft = name + ".new";
  auto fd = open_fd_at(locks->get(), draft.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (!fd) return std::nullopt;
  const std::string record = fmt::format("{}\n", pane);
  struct stat st {};
  ssize_t n = -1;
  if (::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) && try_flock(fd->get(), LOCK_EX) == 0 &&
      ::ftruncate(fd->get(), 0) == 0) {
    do {
      n = ::pwrite(fd->get(), record.data(), record.size(), 0);
    } while (n < 0 && errno == EINTR);
  }
  if (n != static_cast<ssize_t>(record.size()) ||
      ::renameat(locks->get(), draft.c_str(), locks->get(), name.c_str()) != 0) {
    ::unlinkat(locks->get(), draft.c_str(), 0);
    return std::nullopt;
  }
  return ExecTurn(std::move(*locks), std::move(*fd), name);
}

ExecTurn::~ExecTurn() {
  if (locks_) ::unlinkat(locks_.get(), name_.c_str(), 0);
}

std::optional<std::vector<std::uint64_t>> wait_on_itself(
    std::uint64_t pane, const std::function<std::optional<protocol::PaneProcs>(std::uint64_t)>& tree) {
  std::vector<pid_t> ours = ancestors();
  ours.push_back(::getpid());
  // Without a "locks" directory no exec has told its turn: only the pane itself is looked at.
  std::optional<UniqueFd> locks;
  if (const auto w = where(std::nullopt, pane))
    if (auto dir = open_locks(*w, false)) locks = std::move(*dir);
  // The panes reached, each with the one it was reached from.
  struct Reached {
    std::uint64_t pane;
    std::size_t from;
  };
  std::vector<Reached> reached{{pane, 0}};
  std::size_t looked = 0;
  const auto stop = [&] {
    stdio::err(fmt::format("wexo: exec %{}: stopped after {} panes and {} processes looking for an exec that waits on "
                           "this one — going on as if none did\n",
                           pane, reached.size(), looked));
    return std::nullopt;
  };
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < reached.size(); ++i) {
    if (i == kWalkPanes) return stop();
    const auto report = tree(reached[i].pane);
    if (!report) continue;
    if (!turn_line(*report, turn_taken(reached[i].pane), looked, kWalkProcesses, pids)) return stop();
    if (std::ranges::any_of(pids, [&](pid_t p) { return std::ranges::find(ours, p) != ours.end(); })) {
      std::vector<std::uint64_t> chain;
      for (std::size_t at = i;; at = reached[at].from) {
        chain.push_back(reached[at].pane);
        if (at == 0) break;
      }
      std::ranges::reverse(chain);
      return chain;
    }
    if (!locks) continue;
    for (pid_t p : pids) {
      const auto next = turn_of(locks->get(), p);
      if (next && std::ranges::none_of(reached, [&](const Reached& r) { return r.pane == *next; }))
        reached.push_back({*next, i});
    }
  }
  return std::nullopt;
}

ExecLockMark ExecLock::look(const std::optional<std::string>& link, std::uint64_t pane) {
  const auto w = where(link, pane);
  if (!w) return {};
  auto fd = open_file(*w, false);
  if (!fd) return {0, fd.error().os_code() != ENOENT};
  ExecLockMark mark{read_record(fd->get()).taken, false};
  // Shared, so that two execs looking at once do not see each other as holders; let go at once.
  int locked;
  do {
    locked = ::flock(fd->get(), LOCK_SH | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  mark.held = locked != 0;
  return mark;
}

Result<ExecLock> ExecLock::open(const std::optional<std::string>& link, std::uint64_t pane) {
  const auto w = where(link, pane);
  if (!w) return ExecLock(UniqueFd(), std::string());
  UniqueFd fd = WEXO_TRY(open_file(*w, true));
  return ExecLock(std::move(fd), w->file);
}

Result<ExecLock::Wait> ExecLock::take(std::uint64_t pane, Deadline deadline,
                                      const std::function<bool(Clock::time_point)>& between,
                                      const std::function<bool()>& on_itself) {
  if (!fd_) return Wait::Taken;
  const Clock::time_point began = Clock::now();
  std::optional<std::vector<pid_t>> ours;  // looked up once the lock is found held
  bool said = false, asked = false;
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(Error::last_os().context(path_));
    waited_ = true;
    const pid_t holder = read_record(fd_.get()).pid;
    if (!ours) ours = ancestors();
    if (holder > 0 && std::ranges::find(*ours, holder) != ours->end()) return Wait::Ancestor;
    if (!asked) {
      asked = true;
      if (on_itself()) return Wait::OnItself;
    }
    const Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) return Wait::TimedOut;
    if (!said && now - began >= kSayAfter) {
      stdio::err(holder_line(pane, holder));
      said = true;
    }
    const Clock::time_point due = deadline ? std::min(now + kLookAgain, *deadline) : now + kLookAgain;
    if (!between(due)) return Wait::Stopped;
  }
  // Ours now: the next one to look finds this process named, the count one further, and from when
  // on the processes of the line it types are new in the pane.
  taken_before_ = read_record(fd_.get()).taken;
  const pid_t self = ::getpid();
  const std::string record =
      fmt::format("{:>10} {:>20}\n{:>10} {:>20}\n", self, taken_before_ + 1, self, boot_ticks().value_or(0));
  ssize_t n;
  do {
    n = ::pwrite(fd_.get(), record.data(), record.size(), 0);
  } while (n < 0 && errno == EINTR);
  // A record that cannot be written leaves the lock held all the same; others then wait without
  // knowing for whom.
  return Wait::Taken;
}

}  // namespace wexo::cli
