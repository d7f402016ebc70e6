// The past-session scan: candidates newest first, each stale one read while the file cache is
// locked, then each source's own step (Codex's names, OpenCode's databases, Cursor's project
// directories), and the result ordered by last activity.

#include <algorithm>
#include <mutex>

#include "base/keyed_hash.h"
#include "host/history/history.h"
#include "host/history/sources_internal.h"
#include "host/history/sqlite_internal.h"

namespace wexo::host::history {

namespace {

struct Cached {
  std::optional<PastSession> session;
  MTime mtime;
  std::uint64_t len = 0;
};

struct FileCache {
  std::mutex mutex;
  TextMap<Cached> map;
};
FileCache& file_cache() {
  static FileCache* cache = new FileCache;  // lives for the process, never destroyed under a scan
  return *cache;
}

}  // namespace

std::vector<PastSession> scan(const Roots& roots, const std::vector<std::string>& known_dirs) {
  return scan(roots, known_dirs, kScanSteps, kScanTime);
}

std::vector<PastSession> scan(const Roots& roots, const std::vector<std::string>& known_dirs, std::uint64_t steps,
                              std::chrono::milliseconds time) {
  std::vector<Found> candidates = discover(roots);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Found& a, const Found& b) { return newer(a.mtime, b.mtime); });
  if (candidates.size() > kMaxSessions) candidates.resize(kMaxSessions);

  // One budget and one memory of stores read for the Cursor chats and the OpenCode databases.
  ScanStores stores(steps, time);
  std::vector<PastSession> out;
  {
    FileCache& cache = file_cache();
    std::lock_guard lock(cache.mutex);
    TextMap<Cached> next;
    next.reserve(candidates.size());
    for (const Found& c : candidates) {
      std::optional<PastSession> result;
      auto hit = cache.map.find(c.path);
      const std::uint64_t cuts = stores.cuts;
      if (hit != cache.map.end() && hit->second.len == c.len && hit->second.mtime == c.mtime)
        result = hit->second.session;
      else
        result = read(c, &stores);
      // A file whose store the scan's budget cut short is read again by the next scan.
      if (stores.cuts == cuts) next.insert_or_assign(c.path, Cached{result, c.mtime, c.len});
      if (result) out.push_back(std::move(*result));
    }
    cache.map = std::move(next);
  }
  // What each source does with the sessions read: Codex's names (which go to the result only, the
  // cache keeping the titles the files gave), OpenCode's databases, Cursor's projects.
  for (const Source& s : sources())
    if (s.finish != nullptr) s.finish(roots, known_dirs, stores, out);

  std::stable_sort(out.begin(), out.end(), [](const PastSession& a, const PastSession& b) { return a.updated > b.updated; });
  if (out.size() > kMaxSessions) out.resize(kMaxSessions);
  return out;
}

}  // namespace wexo::host::history
