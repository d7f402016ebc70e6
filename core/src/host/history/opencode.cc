// OpenCode's session databases: the top-level sessions of each, titled by their first prompt
// where OpenCode left the title a placeholder, and the pass over all of them that the scan makes
// with its share of the scan's budget.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/unicode.h"
#include "host/history/readers_internal.h"

namespace wexo::host::history {

namespace {

const char* kSessions =
    "SELECT id, directory, title, time_updated FROM session WHERE parent_id IS NULL AND time_archived IS NULL "
    "ORDER BY time_updated DESC LIMIT ?1";
const char* kFirstPrompt =
    "SELECT p.data FROM part p JOIN message m ON m.id = p.message_id WHERE m.session_id = ?1 AND "
    "json_extract(m.data, '$.role') = 'user' ORDER BY m.time_created, p.id LIMIT 20";

// The title of a session's first user prompt; none when there is none or a statement fails
// (SQLite's error ends the search), but an error when the store's budget ran out, which ends its
// whole read. The statement reads whole messages and parts, so their bound is raised while it runs.
Result<std::optional<std::string>> first_prompt(const Db& db, const std::string& id) {
  struct PartBytes {
    sqlite3* db;
    int before = ::sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kOpenCodePartBytes);
    ~PartBytes() { ::sqlite3_limit(db, SQLITE_LIMIT_LENGTH, before); }
  } raised{db.get()};
  Stmt s = prepare(db.get(), kFirstPrompt);
  if (!s || ::sqlite3_bind_parameter_count(s.get()) != 1 ||
      ::sqlite3_bind_text(s.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    if (interrupted(db)) return fail(sqlite_error(db));
    return std::nullopt;
  }
  while (true) {
    int rc = ::sqlite3_step(s.get());
    if (rc != SQLITE_ROW) {
      if (interrupted(db)) return fail(sqlite_error(db));
      return std::nullopt;
    }
    auto data = text_column(s.get(), 0);
    if (!data || !*data) continue;
    auto part = json_object(**data);
    if (!part) continue;
    if (text_of(*part, "type") != "text" || flag(&*part, "synthetic")) continue;
    auto text = text_of(*part, "text");
    if (!text) continue;
    if (auto title = prompt_title(*text)) return title;
  }
}

bool needs_prompt_title(const std::optional<std::string>& stored) {
  if (!stored) return true;
  if (stored->starts_with("New session - ") || stored->starts_with("Child session - ")) return true;
  std::string_view t = unicode::trim(*stored);
  return t == "Untitled" || t == "New Session";
}

struct Stamp {
  FileStamp db, wal;
  bool operator==(const Stamp&) const = default;
};
std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

struct DbEntry {
  Stamp stamp;
  // Those of the database's sessions that the pass kept: the first ones that it read, in order.
  std::vector<PastSession> sessions;
  // Read while the database was still changing: see `racy`.
  bool racy = false;
  // When the pass let go of the rest, the `updated` of the first one let go: where the database
  // goes on, should a later pass have room for more of it.
  std::optional<std::uint64_t> beyond;
};

// A file changed within this long before a read may change again without its stamp showing it:
// a checkpoint restarts the write-ahead log at the same length, and a file system keeps times
// only to its clock's tick (up to two seconds). Such a read is used once and never trusted later;
// a failed read is kept as it is, so that it warns once. The window is as wide after now as
// before it, for a clock a little behind the file system's; a time beyond it (a file dated in the
// future) is no sign of a recent write, or such a database would be opened at every pass.
constexpr std::int64_t kRacySeconds = 2;
bool racy(const Stamp& stamp, std::int64_t now) {
  const auto recent = [&](const MTime& t) { return t.secs >= now - kRacySeconds && t.secs <= now + kRacySeconds; };
  return recent(stamp.db.mtime) || recent(stamp.wal.mtime);
}
struct DbCache {
  std::mutex mutex;
  std::map<std::string, DbEntry> map;
};
DbCache& db_cache() {
  static DbCache* cache = new DbCache;  // lives for the process, never destroyed under a scan
  return *cache;
}

}  // namespace

std::vector<std::string> opencode_dbs(const Roots& roots) {
  if (roots.opencode_db) return {*roots.opencode_db};
  std::vector<Found> files;
  files_in_dir(roots.opencode, [](std::string_view n) { return n.starts_with("opencode") && n.ends_with(".db"); },
               files);
  std::vector<std::string> out;
  for (Found& f : files) out.push_back(std::move(f.path));
  return out;
}

Result<std::vector<PastSession>> read_opencode(const Db& db) {
  WEXO_TRY_VOID(plain_tables(db, {"session", "message", "part"}));
  Stmt s = prepare(db.get(), kSessions);
  if (!s) return fail(sqlite_error(db));
  if (int n = ::sqlite3_bind_parameter_count(s.get()); n != 1)
    return fail(ErrorKind::InvalidInput, fmt::format("Wrong number of parameters passed to query. Got 1, needed {}", n));
  if (::sqlite3_bind_int64(s.get(), 1, 500) != SQLITE_OK) return fail(sqlite_error(db));
  struct Row {
    std::string id;
    std::optional<std::string> directory, title;
    std::optional<std::int64_t> time_updated;
  };
  std::vector<Row> rows;
  while (true) {
    int rc = ::sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(sqlite_error(db));
    if (::sqlite3_column_count(s.get()) < 4) return fail(ErrorKind::InvalidData, "Invalid column index");
    Row row;
    auto id = WEXO_TRY(text_column(s.get(), 0));
    if (!id) return fail(column_error(s.get(), 0));
    row.id = std::move(*id);
    row.directory = WEXO_TRY(text_column(s.get(), 1));
    row.title = WEXO_TRY(text_column(s.get(), 2));
    int t = ::sqlite3_column_type(s.get(), 3);
    if (t == SQLITE_INTEGER)
      row.time_updated = ::sqlite3_column_int64(s.get(), 3);
    else if (t != SQLITE_NULL)
      return fail(column_error(s.get(), 3));
    rows.push_back(std::move(row));
  }
  s.reset();
  std::vector<PastSession> out;
  for (Row& row : rows) {
    std::string title;
    if (needs_prompt_title(row.title)) {
      auto p = WEXO_TRY(first_prompt(db, row.id));
      if (!p) continue;
      title = std::move(*p);
    } else {
      title = std::string(unicode::trim(*row.title));
    }
    std::uint64_t updated = 0;
    if (row.time_updated) {
      std::int64_t secs = *row.time_updated / 1000;
      updated = secs < 1 ? 0 : static_cast<std::uint64_t>(secs);
    }
    std::optional<std::string> cwd;
    if (row.directory && !row.directory->empty()) cwd = std::move(row.directory);
    out.push_back(PastSession{CLIAgent::OpenCode, std::move(row.id), std::move(cwd), std::move(title), std::nullopt,
                              updated});
  }
  return out;
}

namespace {

// One database of a pass.
struct PassDb {
  std::string path;
  DbEntry entry;
  bool cached = false;    // served from the cache
  bool remember = false;  // what it gave goes into the cache
};

// A session's place in the scan's order: the most recently updated first, then the pass's order
// (database by database, each in the order of its session statement).
struct Rank {
  std::uint64_t updated;
  std::size_t db, pos;
};
bool ahead(const Rank& a, const Rank& b) {
  if (a.updated != b.updated) return a.updated > b.updated;
  return a.db != b.db ? a.db < b.db : a.pos < b.pos;
}

// Keeps, of the databases' sessions, the kMaxSessions that come first. Each database's list is in
// the scan's order already, so what it keeps of one is the start of its list.
void keep_first(std::vector<PassDb>& dbs) {
  std::size_t total = 0;
  for (const PassDb& d : dbs) total += d.entry.sessions.size();
  if (total <= kMaxSessions) return;
  std::vector<Rank> ranks;
  ranks.reserve(total);
  for (std::size_t i = 0; i < dbs.size(); ++i)
    for (std::size_t pos = 0; pos < dbs[i].entry.sessions.size(); ++pos)
      ranks.push_back(Rank{dbs[i].entry.sessions[pos].updated, i, pos});
  std::nth_element(ranks.begin(), ranks.begin() + kMaxSessions, ranks.end(), ahead);
  std::vector<std::size_t> keep;
  for (const PassDb& d : dbs) keep.push_back(d.entry.sessions.size());
  for (auto it = ranks.begin() + kMaxSessions; it != ranks.end(); ++it) keep[it->db] = std::min(keep[it->db], it->pos);
  for (std::size_t i = 0; i < dbs.size(); ++i) {
    std::vector<PastSession>& sessions = dbs[i].entry.sessions;
    if (keep[i] == sessions.size()) continue;
    dbs[i].entry.beyond = sessions[keep[i]].updated;
    sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(keep[i]), sessions.end());
  }
}

// Whether the pass would keep a session at `next`.
bool room_for(const std::vector<PassDb>& dbs, const Rank& next) {
  std::size_t total = 0;
  std::optional<Rank> last;
  for (std::size_t i = 0; i < dbs.size(); ++i) {
    const std::vector<PastSession>& sessions = dbs[i].entry.sessions;
    total += sessions.size();
    if (sessions.empty()) continue;
    const Rank tail{sessions.back().updated, i, sessions.size() - 1};
    if (!last || ahead(*last, tail)) last = tail;
  }
  return total < kMaxSessions || ahead(next, *last);
}

// Reads one database into `entry`. A database that cannot be read is remembered as one that gives
// nothing, but a lock held by another process, or a scan whose budget ran out, is no property of
// the file: it is tried again next time.
enum class Outcome { Read, Unreadable, Retry };
Outcome read_db(const std::string& path, ScanStores& scan, DbEntry& entry) {
  const std::int64_t now = ::time(nullptr);
  const std::uint64_t cuts = scan.cuts;
  Db db = open_read_only(path, kOpenCodeLimits, &scan);
  if (!db) return scan.cuts == cuts ? Outcome::Unreadable : Outcome::Retry;
  auto got = read_opencode(db);
  // A read that the scan's budget cut short is the scan's to tell, once for all it cut.
  if (!got && scan.cuts != cuts) return Outcome::Retry;
  if (!got) {
    log::warn("wexo_core::core::agent_history", "reading OpenCode sessions: {}", got.error().to_string());
    return got.error().kind() != ErrorKind::WouldBlock ? Outcome::Unreadable : Outcome::Retry;
  }
  // Already in this order: a later update never gives a smaller `updated`.
  std::stable_sort(got->begin(), got->end(),
                   [](const PastSession& a, const PastSession& b) { return a.updated > b.updated; });
  entry.sessions = std::move(*got);
  entry.beyond.reset();
  entry.racy = racy(entry.stamp, now);
  return Outcome::Read;
}

}  // namespace

std::vector<PastSession> opencode_pass(const Roots& roots, ScanStores* stores) {
  ScanStores own;
  ScanStores& scan = stores != nullptr ? *stores : own;
  DbCache& cache = db_cache();
  std::lock_guard lock(cache.mutex);
  std::vector<PassDb> dbs;
  std::set<FileId> seen;
  for (std::string& path : opencode_dbs(roots)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (!seen.insert(file_id(st)).second) continue;  // read already, under another name
    const Stamp stamp{stamp_from(st), stamp_of(path + "-wal").value_or(FileStamp{})};
    PassDb d{std::move(path), DbEntry{stamp, {}, false, {}}};
    auto it = cache.map.find(d.path);
    if (it != cache.map.end() && it->second.stamp == d.entry.stamp && !it->second.racy) {
      d.entry = std::move(it->second);
      d.cached = d.remember = true;
    } else {
      d.remember = read_db(d.path, scan, d.entry) != Outcome::Retry;
    }
    dbs.push_back(std::move(d));
    keep_first(dbs);
  }
  // A database that an earlier pass kept only the start of is read again when this pass has room
  // for more of it (another database was removed, or gave fewer sessions). Reading one only ever
  // fills the room, so one look at each suffices.
  for (std::size_t i = 0; i < dbs.size(); ++i) {
    PassDb& d = dbs[i];
    if (!d.cached || !d.entry.beyond || !room_for(dbs, Rank{*d.entry.beyond, i, d.entry.sessions.size()})) continue;
    DbEntry fresh{d.entry.stamp, {}, false, {}};
    if (read_db(d.path, scan, fresh) == Outcome::Read) {
      d.entry = std::move(fresh);
      keep_first(dbs);
    }
  }
  // The cache holds what this pass kept of its databases, and no others: however many databases
  // and names come and go, it is bounded by what a pass returns.
  std::map<std::string, DbEntry> next;
  std::vector<PastSession> out;
  for (PassDb& d : dbs) {
    out.insert(out.end(), d.entry.sessions.begin(), d.entry.sessions.end());
    if (d.remember) next.insert_or_assign(std::move(d.path), std::move(d.entry));
  }
  cache.map = std::move(next);
  return out;
}

}  // namespace wexo::host::history
