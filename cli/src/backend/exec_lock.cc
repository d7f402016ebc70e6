#include "backend/exec_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
// The file's text: the holder's pid and the number of times the lock has been taken, each at a
// fixed width, so that every holder writes the same bytes over the last one's.
constexpr std::size_t kRecordSize = 32;
// Our ancestors are looked for no further up than this.
constexpr int kAncestorLimit = 4096;

std::string lock_name(const std::optional<std::string>& link, std::uint64_t pane) {
  // The pane ids of another machine are its server's own: its locks are apart from ours.
  return link ? fmt::format("exec-{:016x}-pane-{}.lock", fnv1a64(*link), pane) : fmt::format("exec-pane-{}.lock", pane);
}

// What the file says: its holder's pid (0 when it names none) and how often it has been taken.
struct Record {
  pid_t pid = 0;
  std::uint64_t taken = 0;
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
  return r;
}

// The state letter of the process (R, S, T for stopped, ...) and its parent; none when it is gone.
struct ProcState {
  char state = '?';
  pid_t parent = 0;
};
std::optional<ProcState> proc_state(pid_t pid) {
  const auto fields = proc_stat_fields(pid);
  if (!fields || fields->empty()) return std::nullopt;
  ProcState s{(*fields)[0], 0};
  const auto at = fields->find(' ');
  if (at == std::string::npos) return s;
  const char* begin = fields->data() + at + 1;
  std::from_chars(begin, fields->data() + fields->size(), s.parent);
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

}  // namespace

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
                                      const std::function<bool(Clock::time_point)>& between) {
  if (!fd_) return Wait::Taken;
  const Clock::time_point began = Clock::now();
  std::optional<std::vector<pid_t>> ours;  // looked up once the lock is found held
  bool said = false;
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(Error::last_os().context(path_));
    waited_ = true;
    const pid_t holder = read_record(fd_.get()).pid;
    if (!ours) ours = ancestors();
    if (holder > 0 && std::ranges::find(*ours, holder) != ours->end()) return Wait::Ancestor;
    const Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) return Wait::TimedOut;
    if (!said && now - began >= kSayAfter) {
      stdio::err(holder_line(pane, holder));
      said = true;
    }
    const Clock::time_point due = deadline ? std::min(now + kLookAgain, *deadline) : now + kLookAgain;
    if (!between(due)) return Wait::Stopped;
  }
  // Ours now: the next one to look finds this process named, and the count one further.
  taken_before_ = read_record(fd_.get()).taken;
  const std::string record = fmt::format("{:>10} {:>20}\n", ::getpid(), taken_before_ + 1);
  ssize_t n;
  do {
    n = ::pwrite(fd_.get(), record.data(), record.size(), 0);
  } while (n < 0 && errno == EINTR);
  // A record that cannot be written leaves the lock held all the same; others then wait without
  // knowing for whom.
  return Wait::Taken;
}

}  // namespace wexo::cli
