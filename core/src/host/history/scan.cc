// The past-session scan: candidates newest first, the stale ones read source by source, each
// source with its share of the scan's budget, then each source's own step (Codex's names,
// Cursor's project directories), and the result ordered by last activity.

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/child.h"
#include "base/keyed_hash.h"
#include "base/log.h"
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

// One source's part of the scan's reading: the candidates that the file cache did not answer,
// or the stores that the source reads on its own (OpenCode's databases).
struct Share {
  const Source* source = nullptr;
  std::vector<std::size_t> files;  // places in the candidate list, newest first
  std::size_t read = 0;            // how many of them are read
  std::vector<PastSession> sessions;  // what the source's stores gave
  bool cut = false;                   // its share of the budget ran out before its work was done
};

// What the scan reads for its candidates: their sessions, and what the file cache will hold.
struct FilePass {
  const std::vector<Found>& candidates;
  std::vector<std::optional<PastSession>> sessions;
  TextMap<Cached> next;
};

// Reads a share's files, newest first, until all are read or its time is over. A file whose store
// the budget cut short is not remembered, and is read again at the share's next turn.
void read_files(Share& share, FilePass& pass, ScanStores& stores) {
  share.cut = false;
  for (; share.read < share.files.size(); ++share.read) {
    if (stores.share_over()) {
      share.cut = true;
      return;
    }
    const std::size_t i = share.files[share.read];
    const Found& c = pass.candidates[i];
    const std::uint64_t cuts = stores.cuts;
    pass.sessions[i] = read(c, &stores);
    if (stores.cuts != cuts) {
      pass.sessions[i].reset();
      share.cut = true;
      return;
    }
    pass.next.insert_or_assign(c.path, Cached{pass.sessions[i], c.mtime, c.len});
  }
}

void read_stores(Share& share, const Roots& roots, ScanStores& stores) {
  const std::uint64_t cuts = stores.cuts;
  share.sessions = share.source->pass(roots, &stores);
  share.cut = stores.cuts != cuts;
}

// Each share of `turn` that the budget has not yet let finish, in order, with an equal part of
// what is left among itself, the shares after it and `more`; true when one of them got further.
template <class Read>
bool take_turns(std::vector<Share>& turn, std::size_t more, ScanStores& stores, Read&& work) {
  std::size_t ways = more;
  for (const Share& s : turn) ways += s.cut ? 1 : 0;
  bool further = false;
  for (Share& s : turn) {
    if (!s.cut) continue;
    const std::size_t before = s.read;
    stores.share(ways--);
    work(s);
    further = further || !s.cut || s.read != before;
  }
  return further;
}

// The one message of a scan whose budget left work undone: what it left, source by source.
void log_left(const std::vector<Share>& files, const std::vector<Share>& stores_of, const ScanStores& stores) {
  std::string left;
  const auto add = [&](std::string what) { left += (left.empty() ? "" : ", ") + what; };
  for (const Share& s : files)
    if (s.cut) {
      const std::size_t n = s.files.size() - s.read;
      add(fmt::format("{} {} file{}", n, records::wire_name(s.source->agent), n == 1 ? "" : "s"));
    }
  for (const Share& s : stores_of)
    if (s.cut) add(fmt::format("{}'s stores", records::wire_name(s.source->agent)));
  if (left.empty()) return;
  log::warn("wexo_core::core::agent_history",
            "listing past sessions: the scan's budget ({}, {} steps) ran out before it read {}; a later scan reads them",
            proc::duration_text(stores.time), stores.steps, left);
}

}  // namespace

std::vector<PastSession> scan(const Roots& roots, const std::vector<std::string>& known_dirs) {
  return scan(roots, known_dirs, kScanSteps, kScanTime);
}

// The budget bounds each source's work, not its place in the order. Files are read source by
// source, in the table's order, each source taking an equal part of what is left among itself and
// the sources still to come, so that one whose files are slow to read (on a network file system,
// say) leaves the others theirs; what one leaves unused passes on to those after it. The sources
// that read stores of their own come last, as a read of a store that its share cuts short starts
// over at the next try; then the sources whose files are left go on where they stopped with what
// is left, turn after turn while the time lasts.
std::vector<PastSession> scan(const Roots& roots, const std::vector<std::string>& known_dirs, std::uint64_t steps,
                              std::chrono::milliseconds time) {
  std::vector<Found> candidates = discover(roots);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Found& a, const Found& b) { return newer(a.mtime, b.mtime); });
  if (candidates.size() > kMaxSessions) candidates.resize(kMaxSessions);

  ScanStores stores(steps, time);
  const std::vector<Source>& table = sources();
  FilePass pass{candidates, std::vector<std::optional<PastSession>>(candidates.size()), {}};
  pass.next.reserve(candidates.size());
  // Every share starts cut: none has had its turn yet.
  std::vector<Share> files(table.size()), stores_of;
  for (std::size_t j = 0; j < table.size(); ++j) {
    files[j] = Share{&table[j], {}, 0, {}, true};
    if (table[j].pass != nullptr) stores_of.push_back(Share{&table[j], {}, 0, {}, true});
  }
  const auto read_some_files = [&](Share& s) { read_files(s, pass, stores); };
  FileCache& cache = file_cache();
  std::unique_lock lock(cache.mutex);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Found& c = candidates[i];
    auto hit = cache.map.find(c.path);
    if (hit != cache.map.end() && hit->second.len == c.len && hit->second.mtime == c.mtime) {
      pass.sessions[i] = hit->second.session;
      pass.next.insert_or_assign(c.path, hit->second);
    } else {
      files[static_cast<std::size_t>(source_of(c.agent) - table.data())].files.push_back(i);
    }
  }
  std::erase_if(files, [](const Share& s) { return s.files.empty(); });
  take_turns(files, stores_of.size(), stores, read_some_files);
  const bool files_left = std::any_of(files.begin(), files.end(), [](const Share& s) { return s.cut; });
  // The file cache's lock is not held while the stores are read: a scan that takes it meanwhile
  // finds what this one has read so far.
  if (files_left)
    cache.map = pass.next;
  else
    cache.map = std::move(pass.next);
  lock.unlock();
  take_turns(stores_of, 0, stores, [&](Share& s) { read_stores(s, roots, stores); });
  if (files_left) {
    lock.lock();
    while (!stores.over() && take_turns(files, 0, stores, read_some_files)) {
    }
    cache.map = std::move(pass.next);
    lock.unlock();
  }
  log_left(files, stores_of, stores);

  std::vector<PastSession> out;
  for (std::optional<PastSession>& s : pass.sessions)
    if (s) out.push_back(std::move(*s));
  for (Share& s : stores_of) out.insert(out.end(), s.sessions.begin(), s.sessions.end());
  // What each source does with the sessions read: Codex's names (which go to the result only, the
  // cache keeping the titles the files gave), Cursor's projects.
  for (const Source& s : table)
    if (s.finish != nullptr) s.finish(roots, known_dirs, stores, out);

  std::stable_sort(out.begin(), out.end(), [](const PastSession& a, const PastSession& b) { return a.updated > b.updated; });
  if (out.size() > kMaxSessions) out.resize(kMaxSessions);
  return out;
}

}  // namespace wexo::host::history
