// The past-session scan: candidates newest first, each stale one read while the file cache is
// locked, then OpenCode's databases, Cursor's project directories resolved, and the result
// ordered by last activity.

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/keyed_hash.h"
#include "base/log.h"
#include "base/unicode.h"
#include "host/history/history.h"
#include "host/history/text.h"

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

// Codex's index of its sessions' names holds a line of some hundred bytes per named session:
// 16 MiB hold over a hundred thousand. A longer index is one that cannot be read, which gives no
// names at all.
constexpr std::size_t kCodexIndexLimit = 16 << 20;
// An id and a thread's name need far less than a line of this length; a longer line is passed
// over unparsed, as one that names nothing (parsed, a line of millions of values would cost
// some ten times its bytes).
constexpr std::size_t kCodexIndexLineLimit = 64 << 10;

// Gives the Codex sessions of `out` the names that Codex's own "session_index.jsonl" holds for
// them, later lines winning. Only the names of these sessions are kept while the index is read,
// so what it costs is its text, however many names it holds.
void apply_codex_titles(const Roots& roots, std::vector<PastSession>& out) {
  TextMap<std::optional<std::string>> names;
  for (const PastSession& s : out)
    if (s.agent == CLIAgent::Codex) names.try_emplace(s.id);
  if (names.empty()) return;
  auto text = read_whole(join_path(roots.codex, "session_index.jsonl"), kCodexIndexLimit);
  if (!text || !unicode::is_valid_utf8(*text)) return;
  for (std::string_view raw : split_lines(*text)) {
    if (raw.size() > kCodexIndexLineLimit) continue;
    auto line = json_object(raw);
    if (!line) continue;
    auto id = text_of(*line, "id");
    auto name = text_of(*line, "thread_name");
    if (!id || !name) continue;
    if (auto it = names.find(std::string(*id)); it != names.end()) it->second = std::string(*name);
  }
  for (PastSession& s : out) {
    if (s.agent != CLIAgent::Codex) continue;
    if (const auto& name = names.at(s.id)) s.title = *name;
  }
}

// Keeps a Cursor session with a working directory; gives one without its project's directory
// from the index, or drops it.
bool resolve_cursor(PastSession& s, const TextMap<std::string>& dirs) {
  if (s.agent != CLIAgent::Cursor || s.cwd) return true;
  std::optional<std::string> hash = std::exchange(s.branch, std::nullopt);
  if (!hash) return false;
  auto it = dirs.find(*hash);
  if (it == dirs.end()) return false;
  s.cwd = it->second;
  return true;
}

}  // namespace

Result<std::string> dir_key(std::string_view dir) {
  return digest::hex(digest::Algorithm::Md5, unicode::lossy(dir));
}

std::vector<PastSession> scan(const Roots& roots, const std::vector<std::string>& known_dirs) {
  std::vector<Found> candidates = discover(roots);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Found& a, const Found& b) { return newer(a.mtime, b.mtime); });
  if (candidates.size() > kMaxSessions) candidates.resize(kMaxSessions);

  // One budget and one memory of stores read for the Cursor chats and the OpenCode databases.
  ScanStores stores;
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
  // The cache keeps the titles the files gave; Codex's names go to the result only.
  apply_codex_titles(roots, out);

  std::vector<PastSession> dbs = opencode_pass(roots, &stores);
  out.insert(out.end(), std::make_move_iterator(dbs.begin()), std::make_move_iterator(dbs.end()));

  if (std::any_of(out.begin(), out.end(), [](const PastSession& s) { return s.agent == CLIAgent::Cursor; })) {
    // A directory whose key cannot be computed resolves no chat: its sessions are left out, as
    // those of a directory nobody knows.
    TextMap<std::string> dirs;
    const auto add = [&](const std::string& dir) {
      auto key = dir_key(dir);
      if (key) dirs.try_emplace(std::move(*key), dir);
      else log::warn("wexo_core::core::agent_history", "resolving Cursor chats: {}", key.error().to_string());
    };
    for (const std::string& d : known_dirs) add(d);
    for (const PastSession& s : out)
      if (s.cwd) add(*s.cwd);
    std::vector<PastSession> kept;
    kept.reserve(out.size());
    for (PastSession& s : out)
      if (resolve_cursor(s, dirs)) kept.push_back(std::move(s));
    out = std::move(kept);
  }

  std::stable_sort(out.begin(), out.end(), [](const PastSession& a, const PastSession& b) { return a.updated > b.updated; });
  if (out.size() > kMaxSessions) out.resize(kMaxSessions);
  return out;
}

}  // namespace wexo::host::history
