// Read-only access to the agents' SQLite databases: OpenCode's session databases and Cursor's
// chat stores. Connections are opened without SQLite's mutex and used by one thread each.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/child.h"
#include "base/log.h"
#include "base/unicode.h"
#include "host/history/readers_internal.h"

namespace wexo::host::history {

// The bounds of one connection and what is left of them, and the scan's that it also draws on.
struct StoreBudget {
  StoreLimits limits;
  std::uint64_t ticks_left;  // progress calls left, one per kTick steps
  std::chrono::steady_clock::time_point deadline;
  ScanStores* scan = nullptr;
  enum class Spent { No, Steps, Time, ScanSteps, ScanTime } spent = Spent::No;
};

void SqliteClose::operator()(sqlite3* db) const { ::sqlite3_close(db); }

namespace {

// SQLite calls the progress handler once per this many steps of a statement.
constexpr int kTick = 1000;

// Where both bounds run out at once, the store's own is named: what it says is the store's.
int spend(void* p) {
  auto* b = static_cast<StoreBudget*>(p);
  ScanStores* scan = b->scan;
  const auto now = std::chrono::steady_clock::now();
  if (b->ticks_left == 0) {
    b->spent = StoreBudget::Spent::Steps;
  } else if (scan != nullptr && scan->ticks_left == 0) {
    b->spent = StoreBudget::Spent::ScanSteps;
  } else if (now >= b->deadline) {
    b->spent = StoreBudget::Spent::Time;
  } else if (scan != nullptr && now >= scan->deadline) {
    b->spent = StoreBudget::Spent::ScanTime;
  } else {
    --b->ticks_left;
    if (scan != nullptr) --scan->ticks_left;
    return 0;
  }
  if (scan != nullptr && (b->spent == StoreBudget::Spent::ScanSteps || b->spent == StoreBudget::Spent::ScanTime))
    ++scan->cuts;
  return 1;  // interrupts the statement
}

std::shared_ptr<StoreBudget> budget_for(const StoreLimits& limits, ScanStores* scan) {
  return std::make_shared<StoreBudget>(StoreBudget{limits, limits.steps / kTick,
                                                   std::chrono::steady_clock::now() + limits.time, scan});
}

// The scan's budget is spent: no store is opened any more.
bool scan_spent(const ScanStores& scan) {
  return scan.ticks_left == 0 || std::chrono::steady_clock::now() >= scan.deadline;
}

// SQLite opens its files by name itself: the store, and beside it a rollback journal, write-ahead
// log or shared-memory index whenever it finds one there (a journal only to read its first byte
// and see whether it is hot). They are the agent's files, and anyone who can write its folder can
// make one a FIFO, whose open would hold the scan, and its cache's lock, for ever, or a link to a
// device. So every file that SQLite opens in this process is opened without waiting and kept only
// when it is a regular file or a directory; any other is refused as a file that cannot be opened,
// which makes its store one that cannot be read. The check is made on the descriptor SQLite then
// uses, so a name swapped after any earlier look still cannot make it wait.
int open_no_wait(const char* path, int flags, int mode) {
  // The devices SQLite names itself, never a store's file: what it puts on a free standard
  // descriptor, and where it seeds its random numbers (temporary files' names among them).
  const std::string_view name = path;
  if (name == "/dev/null" || name == "/dev/urandom") return ::open(path, flags, mode);
  const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return fd;
  ::close(fd);
  errno = ENXIO;
  return -1;
}

// Puts `open_no_wait` in place of the system call that SQLite's file layer opens files with; false
// when this SQLite offers no way to, and then no store is opened at all.
bool guard_opens() {
  static const bool guarded = [] {
    sqlite3_vfs* vfs = ::sqlite3_vfs_find(nullptr);
    return vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr &&
           vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(open_no_wait)) == SQLITE_OK;
  }();
  return guarded;
}

constexpr int kOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyMs = 500;

struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { ::sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

Stmt prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (::sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    ::sqlite3_finalize(s);
    return nullptr;
  }
  return Stmt(s);
}

// Opens one name with the read-only flags, holds it to the budget and runs the probe.
Db open_probed(const std::string& name, const std::shared_ptr<StoreBudget>& budget) {
  sqlite3* raw = nullptr;
  int rc = ::sqlite3_open_v2(name.c_str(), &raw, kOpenFlags, nullptr);
  Db db(raw, SqliteClose{budget});
  if (rc != SQLITE_OK || ::sqlite3_busy_timeout(raw, kBusyMs) != SQLITE_OK) return nullptr;
  ::sqlite3_progress_handler(raw, kTick, spend, budget.get());
  ::sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, budget->limits.value_bytes);
  Stmt probe = prepare(raw, "SELECT 1");
  if (!probe || ::sqlite3_step(probe.get()) != SQLITE_ROW) return nullptr;
  return db;
}

std::optional<std::string> absolute(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  return join_path(buf, path);
}

// SQLite's own wording for a failed call on the connection, or the bound that interrupted it.
// A database that another connection holds locked fails as WouldBlock.
Error sqlite_error(const Db& db) {
  const StoreBudget* b = db.get_deleter().budget.get();
  if (b != nullptr && b->spent == StoreBudget::Spent::Steps)
    return Error(ErrorKind::Other, fmt::format("its queries took more than {} steps", b->limits.steps));
  if (b != nullptr && b->spent == StoreBudget::Spent::Time)
    return Error(ErrorKind::TimedOut,
                 fmt::format("its queries took longer than {}", proc::duration_text(b->limits.time)));
  if (b != nullptr && b->spent == StoreBudget::Spent::ScanSteps)
    return Error(ErrorKind::Other, fmt::format("the scan's stores took more than {} steps", b->scan->steps));
  if (b != nullptr && b->spent == StoreBudget::Spent::ScanTime)
    return Error(ErrorKind::TimedOut,
                 fmt::format("the scan's stores took longer than {}", proc::duration_text(b->scan->time)));
  int rc = ::sqlite3_errcode(db.get());
  return Error(rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? ErrorKind::WouldBlock : ErrorKind::Other,
               ::sqlite3_errmsg(db.get()));
}

bool interrupted(const Db& db) {
  const StoreBudget* b = db.get_deleter().budget.get();
  return b != nullptr && b->spent != StoreBudget::Spent::No;
}

// Only plain tables are read. A view, or a virtual table, runs queries of its own that the store
// writes: a view over views that each join the one below twice is planned in time and memory that
// double with each level, before the first step that the budget counts (twenty levels over a
// wide view took 89 s and 20 GB). A name the store does not hold passes: the statement that uses
// it says so.
Result<void> plain_tables(const Db& db, std::initializer_list<std::string_view> names) {
  Stmt s = prepare(db.get(), "SELECT type = 'table' AND sql LIKE 'CREATE TABLE %' FROM sqlite_schema "
                             "WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE");
  if (!s) return fail(sqlite_error(db));
  for (std::string_view name : names) {
    if (::sqlite3_bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC) != SQLITE_OK)
      return fail(sqlite_error(db));
    int rc;
    while ((rc = ::sqlite3_step(s.get())) == SQLITE_ROW) {
      if (::sqlite3_column_int(s.get(), 0) == 0) return fail(ErrorKind::InvalidData, fmt::format("{} is not a plain table", name));
    }
    if (rc != SQLITE_DONE) return fail(sqlite_error(db));
    ::sqlite3_reset(s.get());
  }
  return {};
}

const char* kSessions =
    "SELECT id, directory, title, time_updated FROM session WHERE parent_id IS NULL AND time_archived IS NULL "
    "ORDER BY time_updated DESC LIMIT ?1";
const char* kFirstPrompt =
    "SELECT p.data FROM part p JOIN message m ON m.id = p.message_id WHERE m.session_id = ?1 AND "
    "json_extract(m.data, '$.role') = 'user' ORDER BY m.time_created, p.id LIMIT 20";

std::string_view type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

Error column_error(sqlite3_stmt* s, int i) {
  return Error(ErrorKind::InvalidData, fmt::format("Invalid column type {} at index: {}, name: {}",
                                                   type_name(::sqlite3_column_type(s, i)), i,
                                                   ::sqlite3_column_name(s, i)));
}

// A text column: none for NULL, an error for any other type or invalid UTF-8.
Result<std::optional<std::string>> text_column(sqlite3_stmt* s, int i) {
  int t = ::sqlite3_column_type(s, i);
  if (t == SQLITE_NULL) return std::nullopt;
  if (t != SQLITE_TEXT) return fail(column_error(s, i));
  const auto* p = reinterpret_cast<const char*>(::sqlite3_column_text(s, i));
  std::string v(p ? p : "", static_cast<std::size_t>(::sqlite3_column_bytes(s, i)));
  if (!unicode::is_valid_utf8(v)) return fail(ErrorKind::InvalidData, fmt::format("Invalid UTF-8 at index: {}", i));
  return v;
}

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

struct FileStamp {
  std::uint64_t len = 0;
  MTime mtime;
  bool operator==(const FileStamp&) const = default;
};
struct Stamp {
  FileStamp db, wal;
  bool operator==(const Stamp&) const = default;
};
FileStamp stamp_from(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   MTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}};
}
FileId file_id(const struct stat& st) {
  const FileStamp stamp = stamp_from(st);
  return FileId{st.st_dev, st.st_ino, stamp.len, stamp.mtime.secs, stamp.mtime.nanos};
}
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

std::optional<std::string> immutable_uri(std::string_view path) {
  auto abs = absolute(path);
  if (!abs) return std::nullopt;
  std::string out = "file://";
  for (unsigned char c : *abs) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02x}", c);
  }
  out += "?immutable=1";
  return out;
}

ScanStores::ScanStores(std::uint64_t steps, std::chrono::milliseconds time)
    : ticks_left(steps / kTick), deadline(std::chrono::steady_clock::now() + time), steps(steps), time(time) {}

Db open_read_only(std::string_view path, const StoreLimits& limits, ScanStores* stores) {
  // A store that is no regular file, or beside which a journal, log or index is one, is a broken
  // store and not tried at all; whatever SQLite opens later, or under another name, is checked as
  // it opens it (`open_no_wait`).
  const std::string name(path);
  struct stat st {};
  if (!guard_opens() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  for (const char* side : {"-journal", "-wal", "-shm"}) {
    if (::stat((name + side).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  }
  if (stores != nullptr && scan_spent(*stores)) {
    ++stores->cuts;
    return nullptr;
  }
  // Both tries draw on one budget.
  const auto budget = budget_for(limits, stores);
  // A relative name that begins with "file:" would be taken for a URI: open relative names by
  // their absolute form, which SQLite always takes as a plain file name.
  if (auto abs = absolute(path)) {
    if (Db db = open_probed(*abs, budget)) return db;
  }
  auto uri = immutable_uri(path);
  if (!uri) return nullptr;
  return open_probed(*uri, budget);
}

namespace {

std::optional<std::string> cursor_name(const std::string& store, ScanStores* stores) {
  Db db = open_read_only(store, kCursorLimits, stores);
  if (!db || !plain_tables(db, {"meta"})) return std::nullopt;
  Stmt s = prepare(db.get(), "SELECT value FROM meta WHERE key = '0'");
  if (!s || ::sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  auto value = text_column(s.get(), 0);
  if (!value || !*value) return std::nullopt;
  std::string_view hex = unicode::trim(**value);
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  auto doc = json::parse_decoded(bytes);
  if (!doc) return std::nullopt;
  return owned(text_of(*doc, "name"));
}

}  // namespace

std::optional<std::string> read_cursor(const std::string& chat_dir, ScanStores* stores) {
  const std::string store = join_path(chat_dir, "store.db");
  if (stores == nullptr) return cursor_name(store, nullptr);
  struct stat st {};
  if (::stat(store.c_str(), &st) != 0) return std::nullopt;
  const FileId key = file_id(st);
  if (auto it = stores->cursor_names.find(key); it != stores->cursor_names.end()) return it->second;
  const std::uint64_t cuts = stores->cuts;
  auto name = cursor_name(store, stores);
  if (stores->cuts == cuts) stores->cursor_names.emplace(key, name);
  return name;
}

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
  if (!got) {
    log::warn("wexo_core::core::agent_history", "reading OpenCode sessions: {}", got.error().to_string());
    return got.error().kind() != ErrorKind::WouldBlock && scan.cuts == cuts ? Outcome::Unreadable : Outcome::Retry;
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
