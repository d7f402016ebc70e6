/*
 * Turns file-system changes into FsEvents in two ways behind one interface: by reading inotify
 * records and by comparing successive directory snapshots. Each notifier runs one thread that
 * gathers events under its mutex, releases it, then hands them to the handler, while callers
 * change the watched set under the same mutex. The inotify side keeps descriptors and paths in a
 * WatchTable, which does no locking itself and also decodes the raw records. The factories at the
 * end construct a notifier before starting its thread, and destruction signals that thread and
 * joins it while the state it uses still exists.
 */
#include "host/watch/notifier.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/posix.h"
#include "host/path.h"

namespace wexo::host::watch {
namespace {

using Kind = FsEvent::Kind;
using paths::c_path;

// Rows are tested in this order against a record's mask, so a record with several bits set yields
// its events in table order. Access bits that kInotifyMask leaves out are still decoded if a
// record carries them.
constexpr std::pair<std::uint32_t, Kind> kKinds[] = {
    {IN_CREATE, Kind::Create},          {IN_MODIFY, Kind::Modify},         {IN_ATTRIB, Kind::Modify},
    {IN_DELETE, Kind::Remove},          {IN_DELETE_SELF, Kind::Remove},    {IN_MOVED_FROM, Kind::Rename},
    {IN_MOVED_TO, Kind::Rename},        {IN_MOVE_SELF, Kind::Rename},      {IN_ACCESS, Kind::AccessRead},
    {IN_OPEN, Kind::AccessOpen},        {IN_CLOSE_NOWRITE, Kind::AccessCloseRead},
    {IN_CLOSE_WRITE, Kind::AccessCloseWrite},
};

Result<void> not_watched() { return fail(ErrorKind::NotFound, "path is not watched"); }

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

class InotifyNotifier final : public Notifier {
 public:
  InotifyNotifier(UniqueFd inotify, UniqueFd wake, Handler handler)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), handler_(std::move(handler)) {}
  // The thread uses the descriptors, table and handler, so it has to be joined before they are
  // destroyed. Nothing reads the eventfd back, so it stays readable: a stop written while the
  // thread is busy in drain() still ends its next poll.
  ~InotifyNotifier() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }
  void start() { thread_ = std::thread([this] { run(); }); }

  Result<void> watch(const Path& dir) override {
    const char* c = WEXO_TRY(c_path(dir));
    // Held across both the kernel call and the table entry. Otherwise the thread could read a
    // record for the new descriptor before the table knows it, and decode() would drop it.
    std::lock_guard lock(mu_);
    if (table_.descriptor(dir)) return {};
    const int wd = ::inotify_add_watch(inotify_.get(), c, kInotifyMask);
    if (wd < 0) return fail_os(errno);
    table_.add(wd, dir);
    return {};
  }

  Result<void> unwatch(const Path& dir) override {
    std::lock_guard lock(mu_);
    auto removed = table_.remove(dir);
    if (!removed) return not_watched();
    // The kernel watch goes only with the last path. With /a and /b both on descriptor 1,
    // unwatching /a gives {1, false} and makes no kernel call; unwatching /b gives {1, true} and
    // removes the watch.
    if (removed->second && ::inotify_rm_watch(inotify_.get(), removed->first) != 0) return fail_os(errno);
    return {};
  }

 private:
  UniqueFd inotify_;
  UniqueFd wake_;
  Handler handler_;
  std::mutex mu_;  // guards table_
  WatchTable table_;
  std::thread thread_;

  void run() {
    name_thread("wexo-inotify");
    for (;;) {
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler_(fail_os(errno));
        return;
      }
      // Stopping still reports what the kernel queued before the stop.
      if (!drain() || fds[1].revents != 0) return;
    }
  }

  // Reads and reports every queued record; false when the descriptor failed.
  bool drain() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The descriptor is non-blocking, so EAGAIN means the queue is empty, the normal way out
        // of this loop.
        if (errno == EAGAIN) return true;
        handler_(fail_os(errno));
        return false;
      }
      std::vector<FsEvent> events;
      {
        // Covers decoding only. The handler runs unlocked, so it may call watch() or unwatch()
        // without deadlocking.
        std::lock_guard lock(mu_);
        events = table_.decode(std::span<const char>(buf, static_cast<std::size_t>(n)));
      }
      for (FsEvent& e : events) handler_(std::move(e));
    }
  }
};

// What a poll compares of one path: its type and identity, size and times (links followed).
struct Stamp {
  mode_t type = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const Path& path) {
  struct stat st;
  // A link whose target is gone fails stat but passes lstat, so it is stamped as the link itself
  // instead of counting as absent.
  if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_mode & S_IFMT, st.st_dev,          st.st_ino,          st.st_size,
               st.st_mtim.tv_sec,   st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

struct Snapshot {
  std::optional<Stamp> self;
  std::map<std::string, Stamp> entries;  // by name, for a directory
};

Snapshot snapshot_of(const Path& path) {
  Snapshot s;
  s.self = stamp_of(path);
  if (!s.self || s.self->type != S_IFDIR) return s;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return s;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // An entry deleted between readdir and its stat is left out, as if it had gone before the
    // listing.
    if (auto st = stamp_of(paths::join(path, name))) s.entries.emplace(name, *st);
  }
  ::closedir(d);
  return s;
}

// Appends what changed between two snapshots. For entries {a, b} before and {b altered, c} after,
// it gives Modify b, Create c, then Remove a. A changed stamp on the directory itself is not
// reported, since adding or removing entries alters its times anyway.
void compare(const Path& path, const Snapshot& before, const Snapshot& after, std::vector<FsEvent>& out) {
  if (before.self.has_value() != after.self.has_value()) {
    out.push_back({after.self ? Kind::Create : Kind::Remove, {path}});
  } else if (before.self && after.self->type != S_IFDIR && *before.self != *after.self) {
    out.push_back({Kind::Modify, {path}});
  }
  for (const auto& [name, st] : after.entries) {
    auto it = before.entries.find(name);
    if (it == before.entries.end())
      out.push_back({Kind::Create, {paths::join(path, name)}});
    else if (it->second != st)
      out.push_back({Kind::Modify, {paths::join(path, name)}});
  }
  for (const auto& [name, st] : before.entries)
    if (!after.entries.contains(name)) out.push_back({Kind::Remove, {paths::join(path, name)}});
}

class PollNotifier final : public Notifier {
 public:
  PollNotifier(Handler handler, std::chrono::milliseconds interval)
      : handler_(std::move(handler)), interval_(interval) {}
  ~PollNotifier() override {
    {
      // Setting the flag under the mutex keeps the notification from falling between the thread's
      // check of stop_ and its sleep, which would delay the stop by up to an interval.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void start() { thread_ = std::thread([this] { run(); }); }

  Result<void> watch(const Path& dir) override {
    (void)WEXO_TRY(c_path(dir));
    // Taken before locking, so the directory walk does not hold up the thread. It is the baseline:
    // entries already present are not reported as created.
    Snapshot s = snapshot_of(dir);
    // errno is still the one from the failed lstat, as snapshot_of returns at once without a
    // stamp.
    if (!s.self) return fail_os(errno);
    std::lock_guard lock(mu_);
    const std::string key = paths::normalize(dir);
    // A path already watched keeps its older snapshot; replacing it would swallow changes since
    // the last round.
    if (!watched_.contains(key)) watched_.emplace(key, std::pair{dir, std::move(s)});
    return {};
  }

  Result<void> unwatch(const Path& dir) override {
    std::lock_guard lock(mu_);
    if (watched_.erase(paths::normalize(dir)) == 0) return not_watched();
    return {};
  }

 private:
  Handler handler_;
  std::chrono::milliseconds interval_;
  std::mutex mu_;  // guards stop_ and watched_
  std::condition_variable cv_;
  bool stop_ = false;
  std::map<std::string, std::pair<Path, Snapshot>> watched_;  // by normalized path
  std::thread thread_;

  void run() {
    name_thread("wexo-watch-poll");
    std::unique_lock lock(mu_);
    for (;;) {
      // Waiting releases the mutex, and the first comparison comes one interval after the start. A
      // stop set while the handler ran is seen here before any sleep.
      if (cv_.wait_for(lock, interval_, [&] { return stop_; })) return;
      std::vector<FsEvent> events;
      for (auto& [key, watched] : watched_) {
        Snapshot now = snapshot_of(watched.first);
        compare(watched.first, watched.second, now, events);
        watched.second = std::move(now);
      }
      lock.unlock();
      for (FsEvent& e : events) handler_(std::move(e));
      lock.lock();
    }
  }
};

}  // namespace

bool WatchTable::add(int wd, const Path& path) {
  // The number is used up even when the path turns out to be present; orders only need to rise,
  // not be consecutive.
  const std::uint64_t order = added_++;
  if (!paths_.try_emplace(paths::normalize(path), Where{wd, order}).second) return false;
  wds_[wd].emplace(order, path);
  return true;
}

std::optional<int> WatchTable::descriptor(const Path& path) const {
  auto it = paths_.find(paths::normalize(path));
  if (it == paths_.end()) return std::nullopt;
  return it->second.wd;
}

std::optional<std::pair<int, bool>> WatchTable::remove(const Path& path) {
  auto it = paths_.find(paths::normalize(path));
  if (it == paths_.end()) return std::nullopt;
  // Copied because the erase below invalidates the iterator.
  const Where where = it->second;
  paths_.erase(it);
  auto list = wds_.find(where.wd);
  list->second.erase(where.order);
  const bool last = list->second.empty();
  if (last) wds_.erase(list);
  return std::pair{where.wd, last};
}

std::vector<FsEvent> WatchTable::decode(std::span<const char> records) {
  std::vector<FsEvent> out;
  std::size_t off = 0;
  while (off + sizeof(inotify_event) <= records.size()) {
    inotify_event ev;
    std::memcpy(&ev, records.data() + off, sizeof ev);
    const char* name_at = records.data() + off + sizeof ev;
    // The loop condition guarantees a full header, so this subtraction cannot wrap; a record whose
    // name runs past the buffer ends the decoding.
    if (ev.len > records.size() - off - sizeof ev) break;
    // The kernel pads names with NULs: "a.txt" with len 16 gives five characters, yet the offset
    // moves by 16 + 16 = 32. A len of 0 leaves the name empty, meaning the watched directory
    // itself.
    const std::string name(name_at, ::strnlen(name_at, ev.len));
    off += sizeof ev + ev.len;

    // Must precede the lookup, because an overflow record carries descriptor -1, which matches no
    // watch.
    if (ev.mask & IN_Q_OVERFLOW) {
      FsEvent e{Kind::Other, {}, true};
      for (const auto& [wd, list] : wds_)
        for (const auto& [order, path] : list) e.paths.push_back(path);
      out.push_back(std::move(e));
      continue;
    }
    auto it = wds_.find(ev.wd);
    if (it == wds_.end()) continue;
    if (ev.mask & IN_IGNORED) {
      // Both tables are cleared together, so the path can be added again under a new descriptor.
      // After an unwatch() of the last path the descriptor is already gone, and the lookup above
      // skips this record.
      for (const auto& [order, path] : it->second) paths_.erase(paths::normalize(path));
      wds_.erase(it);
      continue;
    }
    std::vector<Path> paths;
    for (const auto& [order, p] : it->second) paths.push_back(name.empty() ? p : paths::join(p, name));
    for (const auto& [bit, kind] : kKinds)
      if (ev.mask & bit) out.push_back({kind, paths});
  }
  return out;
}

Result<std::unique_ptr<Notifier>> inotify(Handler handler) {
  // IN_NONBLOCK is required by drain(), which reads until EAGAIN; a blocking read would hang there
  // and miss the stop signal.
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return fail_os(errno);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return fail_os(errno);
  auto n = std::make_unique<InotifyNotifier>(std::move(fd), std::move(wake), std::move(handler));
  try {
    n->start();
  } catch (const std::system_error& e) {
    // The thread did not start, so it is not joinable and destroying the notifier skips the join.
    return fail_os(e.code().value());
  }
  return n;
}

Result<std::unique_ptr<Notifier>> poller(Handler handler, std::chrono::milliseconds interval) {
  auto n = std::make_unique<PollNotifier>(std::move(handler), interval);
  try {
    n->start();
  } catch (const std::system_error& e) {
    return fail_os(e.code().value());
  }
  return n;
}

}  // namespace wexo::host::watch
