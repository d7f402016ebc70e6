// The past-session scan: candidates newest first, the stale ones read source by source, each
// source with its share of the scan's budget, then each source's own step (Codex's names,
// Cursor's project directories), and the result ordered by last activity.

#include <algorithm>
#include <iterator>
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

// One source's candidates that the file cache did not answer: their places in the candidate
// list, newest first, and how many of them are read.
struct Share {
  const Source* source = nullptr;
  std::vector<std::size_t> files;
  std::size_t read = 0;
  std::size_t left() const { return files.size() - read; }
};

// What the scan reads for its candidates: their sessions, and what the file cache will hold.
struct FilePass {
  const std::vector<Found>& candidates;
  std::vector<std::optional<PastSession>> sessions;
  TextMap<Cached> next;

  // Takes the i-th candidate's session from `map` when it holds the file as it is now; false when
  // the file is to be read.
  bool from(const TextMap<Cached>& map, std::size_t i) {
    const Found& c = candidates[i];
    auto hit = map.find(c.path);
    if (hit == map.end() || hit->second.len != c.len || hit->second.mtime != c.mtime) return false;
    sessions[i] = hit->second.session;
    next.insert_or_assign(c.path, hit->second);
    return true;
  }
};

// Reads a share's files, newest first, until all are read or its time is over. A file whose store
// the budget cut short is not remembered, and is read again at the share's next turn.
void read_files(Share& share, FilePass& pass, ScanStores& stores) {
  for (; share.left() > 0 && !stores.share_over(); ++share.read) {
    const std::size_t i = share.files[share.read];
    const Found& c = pass.candidates[i];
    const std::uint64_t cuts = stores.cuts;
    pass.sessions[i] = read(c, &stores);
    if (stores.cuts != cuts) {
      pass.sessions[i].reset();
      return;
    }
    pass.next.insert_or_assign(c.path, Cached{pass.sessions[i], c.mtime, c.len});
  }
}

// Gives each share with files left a turn, in order, with an equal part of what is left of the
// budget among itself, the shares after it and `more` that come later; true when one of them
// read a file.
bool take_turns(std::vector<Share>& shares, std::size_t more, FilePass& pass, ScanStores& stores) {
  std::size_t ways = more;
  for (const Share& s : shares) ways += s.left() > 0 ? 1 : 0;
  bool further = false;
  for (Share& s : shares) {
    if (s.left() == 0) continue;
    const std::size_t before = s.read;
    stores.share(ways--);
    read_files(s, pass, stores);
    further = further || s.read != before;
  }
  return further;
}

// The sessions of the sources that keep them in stores of their own (`own`), each with an equal
// part of what is left of the budget among itself and those after it; those whose reading the
// budget cut short are added to `cut`.
std::vector<PastSession> read_stores(const Roots& roots, const std::vector<const Source*>& own, ScanStores& stores,
                                     std::vector<const Source*>& cut) {
  std::vector<PastSession> out;
  for (std::size_t k = 0; k < own.size(); ++k) {
    const std::uint64_t cuts = stores.cuts;
    stores.share(own.size() - k);
    std::vector<PastSession> got = own[k]->pass(roots, &stores);
    out.insert(out.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    if (stores.cuts != cuts) cut.push_back(own[k]);
  }
  return out;
}

// The one message of a scan whose budget left work undone: what it left, source by source.
void log_left(const std::vector<Share>& files, const std::vector<const Source*>& stores_cut, const ScanStores& stores) {
  std::string left;
  const auto add = [&](std::string what) { left += (left.empty() ? "" : ", ") + what; };
  for (const Share& s : files)
    if (s.left() > 0)
      add(fmt::format("{} {} file{}", s.left(), records::wire_name(s.source->agent), s.left() == 1 ? "" : "s"));
  for (const Source* s : stores_cut) add(fmt::format("{}'s stores", records::wire_name(s->agent)));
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
  std::vector<const Source*> store_sources;
  for (const Source& s : table)
    if (s.pass != nullptr) store_sources.push_back(&s);
  FilePass pass{candidates, std::vector<std::optional<PastSession>>(candidates.size()), {}};
  pass.next.reserve(candidates.size());
  std::vector<Share> files(table.size());
  for (std::size_t j = 0; j < table.size(); ++j) files[j].source = &table[j];
  FileCache& cache = file_cache();
  std::unique_lock lock(cache.mutex);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (pass.from(cache.map, i)) continue;
    files[static_cast<std::size_t>(source_of(candidates[i].agent) - table.data())].files.push_back(i);
  }
  take_turns(files, store_sources.size(), pass, stores);
  const bool files_left = std::any_of(files.begin(), files.end(), [](const Share& s) { return s.left() > 0; });
  // The file cache's lock is not held while the stores are read: a scan that takes it meanwhile
  // finds what this one has read so far.
  if (files_left)
    cache.map = pass.next;
  else
    cache.map = std::move(pass.next);
  lock.unlock();
  std::vector<const Source*> stores_cut;
  std::vector<PastSession> stored = read_stores(roots, store_sources, stores, stores_cut);
  if (files_left) {
    lock.lock();
    while (!stores.over() && take_turns(files, 0, pass, stores)) {
    }
    cache.map = std::move(pass.next);
    lock.unlock();
  }
  log_left(files, stores_cut, stores);

  std::vector<PastSession> out;
  for (std::optional<PastSession>& s : pass.sessions)
    if (s) out.push_back(std::move(*s));
  out.insert(out.end(), std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()));
  // What each source does with the sessions read: Codex's names (which go to the result only, the
  // cache keeping the titles the files gave), Cursor's projects.
  for (const Source& s : table)
    if (s.finish != nullptr) s.finish(roots, known_dirs, stores, out);

  std::stable_sort(out.begin(), out.end(), [](const PastSession& a, const PastSession& b) { return a.updated > b.updated; });
  if (out.size() > kMaxSessions) out.resize(kMaxSessions);
  return out;
}

}  // namespace wexo::host::history
