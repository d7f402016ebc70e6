// A running directory watch as the host interface hands it out: the batches of changed paths as
// they come, and the handle that steers and ends the watch.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "base/queue.h"
#include "host/host.h"

namespace wexo::host {

// A batch of changed paths from a directory watch: each path once, never empty.
using WatchBatch = std::vector<Path>;

// What the batches that wait for their reader may hold, paths and their bookkeeping.
inline constexpr std::size_t kHeldBatchBytes = std::size_t{4} << 20;

// What one path of a batch holds.
inline std::size_t held_bytes(const Path& path) { return sizeof(Path) + path.size(); }

// The batches that wait for their reader, oldest first, up to `kHeldBatchBytes`: one more is
// refused, unless none waits (the watch keeps a batch within the bound, see watch.h).
template <class T>
class HeldBatches {
 public:
  bool empty() const { return items_.empty(); }
  bool push(T&& batch) {
    const std::size_t bytes = cost(batch);
    if (!items_.empty() && held_ + bytes > kHeldBatchBytes) return false;
    held_ += bytes;
    items_.push_back(std::move(batch));
    return true;
  }
  T pop() {
    T batch = std::move(items_.front());
    items_.pop_front();
    held_ -= cost(batch);
    return batch;
  }
  void clear() {
    items_.clear();
    held_ = 0;
  }

 private:
  static std::size_t cost(const T& batch) {
    std::size_t bytes = 0;
    for (const Path& path : batch) bytes += held_bytes(path);
    return bytes;
  }
  std::deque<T> items_;
  std::size_t held_ = 0;
};

using WatchBatches = Receiver<WatchBatch, HeldBatches>;

// The handle of a running directory watch; dropping it ends the watch.
class WatchHandle {
 public:
  virtual ~WatchHandle() = default;
  // Replaces the set of watched directories (an empty list watches nothing). Never fails: a
  // directory that cannot be watched yields no batches.
  virtual void set_dirs(const std::vector<Path>& dirs) = 0;
};

// A started watch: the batches as they come, and the handle that steers and ends it.
struct Watch {
  WatchBatches batches;
  std::unique_ptr<WatchHandle> handle;
};

}  // namespace wexo::host
