// The agents' SQLite stores, read only: what reading one may cost, what the stores of one scan
// share, the connection that holds to both, and the two kinds of store read (Cursor's chat
// stores, OpenCode's session databases).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/host.h"
#include "host/history/roots.h"
#include "records/host_records.h"
#include "records/session_state.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wexo::host::history {

using records::PastSession;

// What reading one store may cost. A store is the agent's, but anyone who can write a file there
// can make its queries endless (a table that is a view over a recursive query) or huge (text of
// hundreds of megabytes), so every connection counts the steps of SQLite's virtual machine that
// its statements take (its schema's reading included) and the time since it was opened, and is
// interrupted past either; and no statement reads or makes a text or blob longer than
// `value_bytes`. A store past a bound counts as one that cannot be read.
struct StoreLimits {
  std::uint64_t steps;
  std::chrono::milliseconds time;
  int value_bytes;
};

// An OpenCode database: one of 2,000 sessions and 600,000 parts takes about a million steps for
// its 500 newest sessions and their first prompts, one of a million sessions 16 million; 5 s is
// ten times the wait allowed for a lock. A session row is an id, a directory (a path, at most
// 4 KiB) and a one-line title: 16 KiB. The first-prompt statement reads whole messages and
// parts, which hold a user's prompt and what it attached, and is allowed `kOpenCodePartBytes`
// while it runs.
inline constexpr StoreLimits kOpenCodeLimits{50'000'000, std::chrono::seconds(5), 16 << 10};
inline constexpr int kOpenCodePartBytes = 4 << 20;
// A Cursor chat store, opened for one short row (a name in hexadecimal): a real one takes a few
// dozen steps. Up to 500 of them may be read in one scan, so each gets little.
inline constexpr StoreLimits kCursorLimits{100'000, std::chrono::milliseconds(500), 64 << 10};

// What one scan's reading costs together, its files and its stores however many of them the
// agents' folders hold: a scan that reads hundreds of transcripts over a slow file system,
// OpenCode's databases and hundreds of Cursor chat stores still ends within seconds. Sources
// take their shares of it in turn (see scan.cc). The time is twice what one OpenCode database may
// take, and half the wait that a client allows the scan's request.
inline constexpr std::uint64_t kScanSteps = 50'000'000;
inline constexpr std::chrono::milliseconds kScanTime = std::chrono::seconds(10);

// One file, whatever its name: its device and inode, and, as a file system without inodes of
// its own may give two files the same number, its length and modification time, which the names
// of one file share.
struct FileId {
  std::uint64_t dev = 0, ino = 0, len = 0;
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const FileId&) const = default;
};

// The time by the clock that the budgets run on (`set_budget_clock_for_testing`).
std::chrono::steady_clock::time_point budget_now();

// What the reading of one scan shares: its budget of steps and time, which every connection
// draws on as well as on its own, and the stores already read, by device and inode, so that a
// store reached under many names (hard links cost nothing to make) is read once.
struct ScanStores {
  explicit ScanStores(std::uint64_t steps = kScanSteps, std::chrono::milliseconds time = kScanTime);
  // Gives the work that starts now its share: a `ways`-th of the steps and of the time left.
  void share(std::size_t ways);
  // Whether the share's time is over: a source reads no more files then.
  bool share_over() const { return budget_now() >= deadline; }
  // Whether the whole budget's time is over.
  bool over() const { return budget_now() >= end; }

  // The share, in calls of the progress handler (one per kTick steps) and time: the whole budget
  // until `share` divides it.
  std::uint64_t ticks_left;
  std::chrono::steady_clock::time_point deadline;
  // What is left of the whole budget: each call that a share's connection takes counts here too.
  std::uint64_t scan_ticks_left;
  std::chrono::steady_clock::time_point end;
  std::uint64_t steps;
  std::chrono::milliseconds time;
  // How often the budget cut a read short or refused a store. A read that it cut says nothing
  // about the store, so what it gave is not remembered: a later scan, which finds more of its
  // files and stores in the caches, reads the store again.
  std::uint64_t cuts = 0;
  // Cursor chat names by the chat store's device and inode.
  std::map<FileId, std::optional<std::string>> cursor_names;
};

struct StoreBudget;
struct SqliteClose {
  std::shared_ptr<StoreBudget> budget;  // what the connection's progress handler counts down
  void operator()(sqlite3* db) const;
};
using Db = std::unique_ptr<sqlite3, SqliteClose>;

struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const;
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;
// A prepared statement; none when SQLite refuses the text.
Stmt prepare(sqlite3* db, std::string_view sql);

// SQLite's own wording for a failed call on the connection, or the bound that interrupted it.
// A database that another connection holds locked fails as WouldBlock.
Error sqlite_error(const Db& db);
// Whether one of the connection's bounds, or the scan's, interrupted it.
bool interrupted(const Db& db);
// Only plain tables are read (see sqlite.cc): an error names the first of `names` that the store
// holds as a view or a virtual table.
Result<void> plain_tables(const Db& db, std::initializer_list<std::string_view> names);
// The error of a column of an unexpected type.
Error column_error(sqlite3_stmt* s, int i);
// A text column: none for NULL, an error for any other type or invalid UTF-8.
Result<std::optional<std::string>> text_column(sqlite3_stmt* s, int i);

// A file's length and modification time, which show that it changed.
struct FileStamp {
  std::uint64_t len = 0;
  MTime mtime;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_from(const struct stat& st);
FileId file_id(const struct stat& st);

// A read-only connection that has answered "SELECT 1": the path opened as it is, else as an
// immutable file URI; none when neither works. Its statements are held to `limits`, counted from
// the open on.
// With `stores`, its statements are also held to the share of the scan's budget, and it is not
// opened at all once that is spent.
Db open_read_only(std::string_view path, const StoreLimits& limits, ScanStores* stores = nullptr);
// Has SQLite's file layer call `before_read` (readers_internal.h) ahead of each of its reads, or
// no longer: the test seam's part in the stores. False when this SQLite offers no way to.
bool hook_store_reads(bool on);

// The immutable URI of a path: relative paths are made absolute against the working directory,
// and every byte that is not unreserved in a URI (or "/") is percent-escaped, so a path can never
// add URI parameters. None when a relative path cannot be made absolute.
std::optional<std::string> immutable_uri(std::string_view path);

// The chat name in a Cursor chat store ("store.db" in the chat directory).
// With `stores`, a store that the scan read before, under any name, is not read again.
std::optional<std::string> read_cursor(const std::string& chat_dir, ScanStores* stores = nullptr);

// OpenCode's database files: the explicit one, else the "opencode*.db" files in its directory.
std::vector<std::string> opencode_dbs(const Roots& roots);
// The top-level sessions of every OpenCode database, unchanged databases from the cache: of them
// all, the kMaxSessions most recently updated (the scan returns no more), kept as they are read,
// so that what the pass holds, and its cache, is bounded by what it returns. A database reached
// again under another name is read, and listed, once.
std::vector<PastSession> opencode_pass(const Roots& roots, ScanStores* stores = nullptr);
Result<std::vector<PastSession>> read_opencode(const Db& db);

}  // namespace wexo::host::history
