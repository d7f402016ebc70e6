// A running directory watch as the host interface hands it out: the batches of changed paths as
// they come, and the handle that steers and ends the watch.
#pragma once

#include <memory>
#include <vector>

#include "base/queue.h"
#include "host/host.h"

namespace wexo::host {

// A batch of changed paths from a directory watch: each path once, never empty.
using WatchBatch = std::vector<Path>;
using WatchBatches = Receiver<WatchBatch, Unbounded>;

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
