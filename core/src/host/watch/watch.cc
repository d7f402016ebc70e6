#include "host/watch/watch.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/unicode.h"
#include "host/local_host.h"
#include "host/path.h"

namespace wexo::host::watch {
namespace {

using Kind = FsEvent::Kind;
using RawSender = Sender<RawChange, HeldChanges>;
using RawReceiver = Receiver<RawChange, HeldChanges>;

// The watcher that serves `path`: the kernel notifier, or the poller (created on first use).
// None when the poller cannot be started.
Notifier* watcher_for(LocalWatch::Inner& inner, const Path& path) {
  if (!inner.options.polled(path)) return inner.notifier.get();
  if (!inner.poller) {
    auto poller = watch::poller(inner.handler, inner.options.poll_interval);
    if (!poller) return nullptr;
    inner.poller = std::move(*poller);
  }
  return inner.poller.get();
}

// The canonical forms of directories (symbolic links resolved), each parent resolved once: a
// directory that is no symbolic link is its parent's canonical form joined with its name, one
// lstat in place of a readlink for every component. A relative path, or one with "..", is
// resolved whole.
class Canonical {
 public:
  // `path` normalized and without NUL; none when it cannot be resolved.
  std::optional<std::string> of(const std::string& path) {
    const auto name = paths::file_name(path);
    if (!path.starts_with('/') || !name || path.find("/..") != std::string::npos) return resolved(path);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return resolved(path);
    const std::string parent = *paths::parent(path);
    auto it = parents_.find(parent);
    if (it == parents_.end()) it = parents_.emplace(parent, resolved(parent)).first;
    if (!it->second) return std::nullopt;
    return paths::join(*it->second, *name);
  }

 private:
  TextMap<std::optional<std::string>> parents_;

  static std::optional<std::string> resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out = paths::normalize(real);
    ::free(real);
    return out;
  }
};

bool names_gitignore(const Path& path) { return paths::file_name(path) == std::string_view(".gitignore"); }

// Gathers the raw changes into batches until every notifier is gone or nobody reads the batches.
void gather(RawReceiver raw, Sender<WatchBatch, HeldBatches> out, std::shared_ptr<LocalWatch::Shared> watched,
            std::shared_ptr<SharedChain> chain) {
  ::pthread_setname_np(::pthread_self(), "wexo-host-watch");
  auto add = [&](const RawChange& change, PendingBatch& batch) {
    std::lock_guard lock(watched->mutex);
    coalesce(watched->dirs, change, batch);
  };
  const auto clear_rules = [&] {
    std::lock_guard lock(chain->mutex);
    chain->chain.clear();
  };
  // Changes that could not be queued for the reader, owed as one batch of every watched directory.
  bool owed = false;
  // Whether changes came since the rules were last cleared for what is owed: a reader that stays
  // behind is offered the owed batch each window, and the rules need reading anew only once.
  bool rules_stale = false;
  // Sends what is owed; false when nobody reads any more.
  const auto settle = [&] {
    WatchBatch every;
    {
      std::lock_guard lock(watched->mutex);
      for (const auto& [key, dir] : watched->dirs.dirs) every.push_back(dir);
    }
    if (every.empty()) {
      owed = false;
      return true;
    }
    // Rules that changed unreported are read anew before the reader hears of it.
    if (rules_stale) clear_rules();
    rules_stale = false;
    if (out.send(std::move(every))) owed = false;
    return owed ? !out.receiver_gone() : true;
  };
  for (;;) {
    std::optional<RawChange> first;
    if (owed) {
      // Trying again each window, for a reader that catches up while nothing changes.
      auto next = raw.recv_until(std::chrono::steady_clock::now() + kWindow);
      if (!next && next.error() == RecvError::TimedOut) {
        if (!settle()) return;
        continue;
      }
      if (!next) {
        (void)settle();
        return;
      }
      first = std::move(*next);
    } else {
      first = raw.recv();
      if (!first) return;
    }
    PendingBatch batch;
    add(*first, batch);
    const auto end = std::chrono::steady_clock::now() + kWindow;
    while (std::chrono::steady_clock::now() < end) {
      auto next = raw.recv_until(end);
      if (next) {
        add(*next, batch);
        // Past the bound the window's changes are owed as a whole, not gathered one by one.
        if (batch.bytes > kHeldBatchBytes) {
          owed = true;
          rules_stale = true;
          batch = {};
        }
      } else if (next.error() == RecvError::TimedOut) {
        break;
      } else {
        // The watch was dropped: what was collected still goes out.
        if (owed) {
          rules_stale = true;
          (void)settle();
        } else if (!batch.paths.empty()) {
          out.send(std::move(batch.paths));
        }
        return;
      }
    }
    if (owed || batch.bytes > kHeldBatchBytes) {
      owed = true;
      rules_stale = true;
      if (!settle()) return;
      continue;
    }
    if (batch.paths.empty()) continue;
    if (batch.rescan || std::ranges::any_of(batch.paths, names_gitignore)) clear_rules();
    if (!out.send(std::move(batch.paths))) {
      if (out.receiver_gone()) return;
      owed = true;
      rules_stale = true;
    }
  }
}

}  // namespace

bool is_wsl_share(std::string_view path) {
  std::string text = unicode::lossy(path);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::string_view verbatim_unc = "\\\\?\\unc\\";
  if (text.starts_with(verbatim_unc)) text = "\\\\" + text.substr(verbatim_unc.size());
  return text.starts_with("\\\\wsl$\\") || text.starts_with("\\\\wsl.localhost\\");
}

bool forwarded(const FsEvent& event) {
  if (event.paths.empty()) return false;
  switch (event.kind) {
    case Kind::AccessRead:
    case Kind::AccessOpen:
    case Kind::AccessCloseRead: return false;
    default: return true;
  }
}

void coalesce(const WatchedDirs& watched, const RawChange& change, PendingBatch& batch) {
  batch.rescan = batch.rescan || change.rescan;
  std::vector<Path> every;
  if (change.every)
    for (const auto& [key, dir] : watched.dirs) every.push_back(dir);
  for (const Path& raw : change.every ? every : change.paths) {
    const std::string path = paths::normalize(raw);
    std::optional<Path> reported;
    if (auto parent = paths::parent(path)) {
      if (auto it = watched.lookup.find(*parent); it != watched.lookup.end()) {
        const auto name = paths::file_name(path);
        reported = name ? paths::join(it->second, *name) : it->second;
      }
    }
    if (!reported) {
      auto it = watched.lookup.find(path);
      if (it == watched.lookup.end()) continue;
      reported = it->second;
    }
    if (batch.seen.insert(*reported).second) {
      batch.bytes += held_bytes(*reported);
      batch.paths.push_back(std::move(*reported));
    }
  }
}

LocalWatch::LocalWatch(Sender<WatchBatch, HeldBatches> sender, Inner inner, std::shared_ptr<Shared> watched)
    : sender_(std::move(sender)), inner_(std::move(inner)), watched_(std::move(watched)) {}

LocalWatch::~LocalWatch() {
  // Stopping the notifiers lets go of their handlers; the last one gone ends the watch thread.
  std::lock_guard lock(inner_mutex_);
  inner_.poller.reset();
  inner_.notifier.reset();
}

void LocalWatch::set_dirs(const std::vector<Path>& dirs) {
  // The handle's lock keeps one replacement at a time, and only a replacement changes the set, so
  // the set is read here without the thread's lock. That lock is taken only to swap the new map
  // in whole: the thread never sees a half-built one, and changes in the directories already
  // watched are not kept waiting while the kernel is asked about every new one.
  std::lock_guard inner_lock(inner_mutex_);
  const std::map<std::string, Path>& current = watched_->dirs.dirs;

  std::map<std::string, Path> wanted;
  for (const Path& dir : dirs) wanted.emplace(paths::normalize(dir), dir);

  // Requested forms first: a directory requested under its own name is reported under it even
  // when another requested name (a symbolic link) resolves to it.
  TextMap<Path> lookup;
  lookup.reserve(2 * wanted.size());
  for (const auto& [key, dir] : wanted) lookup.emplace(key, dir);
  Canonical canonical;
  for (const auto& [key, dir] : wanted) {
    if (key.find('\0') != std::string::npos) continue;
    if (auto real = canonical.of(key)) lookup.emplace(std::move(*real), dir);
  }
  std::vector<Path> removed, added;
  for (const auto& [key, dir] : current)
    if (!wanted.contains(key)) removed.push_back(dir);
  for (const auto& [key, dir] : wanted)
    if (!current.contains(key)) added.push_back(dir);

  // Changes of a removed directory that are still on their way no longer map; those of an added
  // one map from its first. The old tables are freed after the lock.
  {
    std::lock_guard dirs_lock(watched_->mutex);
    std::swap(watched_->dirs.lookup, lookup);
    std::swap(watched_->dirs.dirs, wanted);
  }
  for (const Path& dir : removed)
    if (Notifier* n = watcher_for(inner_, dir)) (void)n->unwatch(dir);
  // A directory that cannot be watched stays requested and silent until it is requested anew.
  for (const Path& dir : added)
    if (Notifier* n = watcher_for(inner_, dir)) (void)n->watch(dir);
}

Result<Watch> start(const std::vector<Path>& dirs, std::shared_ptr<SharedChain> chain, Options options) {
  auto [raw_tx, raw_rx] = make_queue<RawChange, HeldChanges>();
  auto [out_tx, out_rx] = make_queue<WatchBatch, HeldBatches>();

  // The notifiers' threads share one handler; it never blocks them.
  auto raw = std::make_shared<RawSender>(std::move(raw_tx));
  Handler handler = [raw](Result<FsEvent> event) {
    if (!event || !forwarded(*event)) return;
    raw->send(RawChange{std::move(event->paths), event->rescan});
  };
  raw.reset();

  // Every failure of the notifier is one of the operating system's, passed on as it is.
  auto notifier = options.kernel(handler);
  if (!notifier) return fail(std::move(notifier).error());

  auto shared = std::make_shared<LocalWatch::Shared>();
  auto handle = std::make_unique<LocalWatch>(
      out_tx, LocalWatch::Inner{std::move(*notifier), nullptr, std::move(handler), std::move(options)}, shared);
  handle->set_dirs(dirs);
  try {
    std::thread(gather, std::move(raw_rx), std::move(out_tx), std::move(shared), std::move(chain)).detach();
  } catch (const std::system_error& e) {
    return fail(ErrorKind::Other, fmt::format("watch thread: {}", Error::os(e.code().value()).to_string()));
  }
  return Watch{std::move(out_rx), std::move(handle)};
}

}  // namespace wexo::host::watch
