/*
 * Reads a watch's batches for the tests. receive_path waits through receive_until, which keeps
 * what arrives and asks its condition again after each batch.
 */
#include "watch_support.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include <gtest/gtest.h>

namespace wexo::host::testing {

bool holds(const std::vector<WatchBatch>& batches, const Path& path) {
  return std::ranges::any_of(batches, [&](const WatchBatch& b) { return std::ranges::count(b, path) > 0; });
}

std::vector<WatchBatch> receive_until(WatchBatches& rx, const std::function<bool(const std::vector<WatchBatch>&)>& done) {
  std::vector<WatchBatch> got;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done(got)) {
    auto batch = rx.recv_until(deadline);
    if (!batch) {
      ADD_FAILURE() << (batch.error() == RecvError::TimedOut ? "no batch in time" : "watch ended");
      // ADD_FAILURE does not stop the test, so the caller still gets the batches received so far.
      break;
    }
    EXPECT_FALSE(batch->empty());
    EXPECT_EQ(std::set<Path>(batch->begin(), batch->end()).size(), batch->size()) << "a path twice in one batch";
    got.push_back(std::move(*batch));
  }
  return got;
}

std::vector<WatchBatch> receive_path(WatchBatches& rx, const Path& path) {
  return receive_until(rx, [&](const auto& got) { return holds(got, path); });
}

Watch started(Result<Watch> w) {
  if (!w) {
    // This only records the failure. Without the abort, the dereference below would read a Result
    // that holds no watch.
    ADD_FAILURE() << "watch: " << w.error().to_string();
    std::abort();
  }
  return std::move(*w);
}

}  // namespace wexo::host::testing
