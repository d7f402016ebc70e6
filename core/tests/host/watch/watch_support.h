// What the watch tests share: reading a watch's batches until a condition holds, with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "base/error.h"
#include "clocks.h"
#include "host/host.h"
#include "host/watch/watch.h"

namespace wexo::host::testing {

// Long enough for a loaded machine under the sanitizers; conditions end the waits much sooner.
inline constexpr auto kDeadline = hang_guard(std::chrono::seconds(60));

bool holds(const std::vector<WatchBatch>& batches, const Path& path);

// Reads batches until `done` holds for all received so far; fails the test at the deadline.
// Every batch must be non-empty and hold each path once.
std::vector<WatchBatch> receive_until(WatchBatches& rx, const std::function<bool(const std::vector<WatchBatch>&)>& done);
// Reads batches until one holds `path`.
std::vector<WatchBatch> receive_path(WatchBatches& rx, const Path& path);

// The watch of a started test; the tests cannot go on without one.
Watch started(Result<Watch> w);

}  // namespace wexo::host::testing
