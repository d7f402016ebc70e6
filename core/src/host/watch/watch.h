// The local host's directory watch: kernel notifications (or polling, for directories on a WSL
// share) gathered by a thread into batches of changed paths, one batch per burst, each path under
// the directory name the caller asked for. A changed ".gitignore" empties the host's gitignore
// cache before its batch is delivered.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/keyed_hash.h"
#include "host/gitignore/shared_chain.h"
#include "host/host.h"
#include "host/watch/notifier.h"
#include "host/watch_stream.h"

namespace wexo::host::watch {

// How long a batch collects events after its first one.
inline constexpr std::chrono::milliseconds kWindow{100};
inline constexpr std::chrono::milliseconds kPollInterval{2000};

// Whether the path names a Linux distribution's files through a Windows WSL share
// (\\wsl$\... or \\wsl.localhost\..., also in the verbatim \\?\UNC\ form, any letter case).
bool is_wsl_share(std::string_view path);

// Which directories are polled instead of watched through the kernel, how often, and the kernel
// notifier (tests put stand-ins here).
struct Options {
  std::function<bool(std::string_view)> polled = is_wsl_share;
  std::chrono::milliseconds poll_interval = kPollInterval;
  std::function<Result<std::unique_ptr<Notifier>>(Handler)> kernel = inotify;
};

// The requested directories, shared by the handle and the watch thread.
struct WatchedDirs {
  // Both the canonical form (when there is one) and the requested form of every directory,
  // normalized, to the requested form.
  TextMap<Path> lookup;
  // The requested directories, by normalized form.
  std::map<std::string, Path> dirs;
};

// What the notifiers hand to the watch thread: the paths of one event.
struct RawChange {
  std::vector<Path> paths;
  bool rescan = false;  // events were lost: the cache must be dropped
  bool every = false;   // lost before the watch thread saw them: every watched directory changed
};

// The raw changes that wait for the watch thread, oldest first, up to `kHeldBatchBytes` of paths
// (the thread may wait for the gitignore cache's lock while a listing holds it). Past that they
// are dropped, and once those held are taken one change with `every` and `rescan` stands for them.
template <class T>
class HeldChanges {
 public:
  bool empty() const { return items_.empty() && !lost_; }
  // False for a change dropped after the first: the queue counts the one that stands for them.
  bool push(T&& change) {
    std::size_t bytes = 0;
    for (const Path& path : change.paths) bytes += held_bytes(path);
    if (lost_ || held_ + bytes > kHeldBatchBytes) return !std::exchange(lost_, true);
    held_ += bytes;
    items_.push_back(std::move(change));
    return true;
  }
  T pop() {
    if (items_.empty()) {
      lost_ = false;
      return T{{}, true, true};
    }
    T change = std::move(items_.front());
    items_.pop_front();
    for (const Path& path : change.paths) held_ -= held_bytes(path);
    return change;
  }
  void clear() {
    items_.clear();
    held_ = 0;
    lost_ = false;
  }

 private:
  std::deque<T> items_;
  std::size_t held_ = 0;
  bool lost_ = false;
};

// Whether the watch passes the event on: not when it only tells of reading.
bool forwarded(const FsEvent& event);

// The batch being built in one window.
struct PendingBatch {
  WatchBatch paths;
  TextSet seen;  // paths come from whoever names files in a watched directory
  bool rescan = false;
  std::size_t bytes = 0;  // what `paths` holds, as the batches' bound counts it
};

// Maps one raw change's paths onto the requested directories and adds the new ones to the batch;
// paths under no watched directory are dropped.
void coalesce(const WatchedDirs& watched, const RawChange& change, PendingBatch& batch);

class LocalWatch final : public WatchHandle {
 public:
  struct Shared {
    std::mutex mutex;
    WatchedDirs dirs;
  };
  struct Inner {
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<Notifier> poller;  // created on first use
    Handler handler;
    Options options;
  };

  LocalWatch(Sender<WatchBatch, HeldBatches> sender, Inner inner, std::shared_ptr<Shared> watched);
  ~LocalWatch() override;
  void set_dirs(const std::vector<Path>& dirs) override;

 private:
  Sender<WatchBatch, HeldBatches> sender_;
  std::mutex inner_mutex_;
  Inner inner_;
  std::shared_ptr<Shared> watched_;
};

// Starts a watch of `dirs` that empties `chain` when a ".gitignore" changes. Batches wait for
// their reader up to `kHeldBatchBytes`; past that, and for a window whose batch alone would pass
// it, changes are no longer listed one by one: once the reader has made room, one batch names
// every watched directory, as when the kernel loses events, and the gitignore cache is emptied.
Result<Watch> start(const std::vector<Path>& dirs, std::shared_ptr<SharedChain> chain, Options options = {});

}  // namespace wexo::host::watch
