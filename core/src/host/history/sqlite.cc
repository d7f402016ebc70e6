// Read-only connections to the agents' SQLite stores, held to their bounds and the scan's, and
// what reading their rows takes (the formats are opencode.cc's and cursor.cc's). Connections are
// opened without SQLite's mutex and used by one thread each.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "base/child.h"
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
  const auto now = budget_now();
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
    if (scan != nullptr) {
      --scan->ticks_left;
      --scan->scan_ticks_left;
    }
    return 0;
  }
  if (scan != nullptr && (b->spent == StoreBudget::Spent::ScanSteps || b->spent == StoreBudget::Spent::ScanTime))
    ++scan->cuts;
  return 1;  // interrupts the statement
}

std::shared_ptr<StoreBudget> budget_for(const StoreLimits& limits, ScanStores* scan) {
  return std::make_shared<StoreBudget>(StoreBudget{limits, limits.steps / kTick,
                                                   budget_now() + limits.time, scan});
}

// The share of the scan's budget is spent: no store is opened any more.
bool scan_spent(const ScanStores& scan) {
  return scan.ticks_left == 0 || budget_now() >= scan.deadline;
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

// SQLite's own read calls, and the same calls made after the test seam's function.
using ReadCall = ssize_t (*)(int, void*, std::size_t);
using PreadCall = ssize_t (*)(int, void*, std::size_t, off_t);
ReadCall plain_read = nullptr;
PreadCall plain_pread = nullptr;
ssize_t read_after_hook(int fd, void* buf, std::size_t n) {
  before_read();
  return plain_read(fd, buf, n);
}
ssize_t pread_after_hook(int fd, void* buf, std::size_t n, off_t at) {
  before_read();
  return plain_pread(fd, buf, n, at);
}

}  // namespace

bool hook_store_reads(bool on) {
  sqlite3_vfs* vfs = ::sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr || vfs->xGetSystemCall == nullptr)
    return false;
  // SQLite's file layer reads with one of these, by how it was built.
  static const bool found = [vfs] {
    plain_read = reinterpret_cast<ReadCall>(vfs->xGetSystemCall(vfs, "read"));
    plain_pread = reinterpret_cast<PreadCall>(vfs->xGetSystemCall(vfs, "pread64"));
    return plain_read != nullptr && plain_pread != nullptr;
  }();
  if (!found) return false;
  // A null call puts SQLite's own back.
  const auto set = [&](const char* name, sqlite3_syscall_ptr call) {
    return vfs->xSetSystemCall(vfs, name, on ? call : nullptr) == SQLITE_OK;
  };
  const bool read = set("read", reinterpret_cast<sqlite3_syscall_ptr>(read_after_hook));
  return set("pread64", reinterpret_cast<sqlite3_syscall_ptr>(pread_after_hook)) && read;
}

void StmtFinalize::operator()(sqlite3_stmt* s) const { ::sqlite3_finalize(s); }

Stmt prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (::sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    ::sqlite3_finalize(s);
    return nullptr;
  }
  return Stmt(s);
}

namespace {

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

}  // namespace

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
    return Error(ErrorKind::Other, fmt::format("its share of the scan's {} steps ran out", b->scan->steps));
  if (b != nullptr && b->spent == StoreBudget::Spent::ScanTime)
    return Error(ErrorKind::TimedOut,
                 fmt::format("its share of the scan's {} ran out", proc::duration_text(b->scan->time)));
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

namespace {

std::string_view type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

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

FileStamp stamp_from(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   MTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}};
}
FileId file_id(const struct stat& st) {
  const FileStamp stamp = stamp_from(st);
  return FileId{st.st_dev, st.st_ino, stamp.len, stamp.mtime.secs, stamp.mtime.nanos};
}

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

namespace {

// The seam's clock (history.h); none: the steady clock.
std::atomic<BudgetClock> budget_clock{nullptr};

}  // namespace

std::chrono::steady_clock::time_point budget_now() {
  const BudgetClock clock = budget_clock.load(std::memory_order_relaxed);
  return clock ? clock() : std::chrono::steady_clock::now();
}

BudgetClock set_budget_clock_for_testing(BudgetClock clock) { return budget_clock.exchange(clock); }

ScanStores::ScanStores(std::uint64_t steps, std::chrono::milliseconds time)
    : ticks_left(steps / kTick),
      deadline(budget_now() + time),
      scan_ticks_left(ticks_left),
      end(deadline),
      steps(steps),
      time(time) {}

void ScanStores::share(std::size_t ways) {
  const auto now = budget_now();
  ticks_left = scan_ticks_left / ways;
  deadline = now + std::max(end - now, std::chrono::steady_clock::duration::zero()) / ways;
}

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

}  // namespace wexo::host::history
