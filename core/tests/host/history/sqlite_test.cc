#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history_support.h"
#include "base/log.h"
#include "host/history/history.h"
#include "host/history/readers_internal.h"

namespace wexo::host {
namespace {

using records::CLIAgent;
using records::PastSession;
using history::Roots;
using testing::put;
using testing::put_at;
using testing::session;
using testing::set_mtime;
using testing::TempDir;
namespace fs = std::filesystem;

// Runs SQL on a database opened for writing (created when missing).
void exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
  sqlite3_free(err);
  sqlite3_close(db);
}

// The names of the tables of an open connection.
std::vector<std::string> tables(sqlite3* db) {
  std::vector<std::string> out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  return out;
}

const char* kSchema =
    "CREATE TABLE session(id TEXT PRIMARY KEY, parent_id TEXT, time_archived INTEGER, directory TEXT, title TEXT,"
    " time_updated);"
    "CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
    "CREATE TABLE part(id TEXT PRIMARY KEY, message_id TEXT, data TEXT);";

// An OpenCode database whose sessions are given as SQL value lists
// (id, parent_id, time_archived, directory, title, time_updated).
void opencode_db(const std::string& path, const std::vector<std::string>& rows, const std::string& more = "") {
  std::string sql = kSchema;
  for (const auto& r : rows) sql += "INSERT INTO session VALUES(" + r + ");";
  exec(path, sql + more);
}

std::vector<std::string> titles_of(const std::vector<PastSession>& sessions) {
  std::vector<std::string> out;
  for (const PastSession& s : sessions) out.push_back(s.title);
  return out;
}

std::string hex(const std::string& bytes, bool upper = false) {
  std::string out;
  for (unsigned char c : bytes) out += upper ? fmt::format("{:02X}", c) : fmt::format("{:02x}", c);
  return out;
}

Roots only_db(const std::string& path) {
  Roots r = Roots::under("/nonexistent-home");
  r.opencode_db = path;
  return r;
}

TEST(ImmutableUri, EscapesEverythingThatMeansSomethingInAUri) {
  struct Case {
    std::string path, want;
  };
  const std::string cwd = fs::current_path().string();
  const Case cases[] = {
      {"/data/a%b?c#d.db", "file:///data/a%25b%3fc%23d.db?immutable=1"},
      {"x.db", "file://" + cwd + "/x.db?immutable=1"},
      {"file:x.db?mode=rwc", "file://" + cwd + "/file%3ax.db%3fmode%3drwc?immutable=1"},
      {"/a\\b c&d=e.db", "file:///a%5cb%20c%26d%3de.db?immutable=1"},
      {"/bad\xff/\xc3\xa9.db", "file:///bad%ff/%c3%a9.db?immutable=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(history::immutable_uri(c.path), c.want) << c.path;
}

TEST(ImmutableUri, OpensTheNamedFileWhateverItsCharacters) {
  TempDir t;
  const std::string weird = t / "a%2fb?x=1#y \\ \xff.db";
  exec(weird, "CREATE TABLE wanted(x);");
  exec(t / "a", "CREATE TABLE decoy(x);");
  auto uri = history::immutable_uri(weird);
  ASSERT_TRUE(uri);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(uri->c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr), SQLITE_OK);
  EXPECT_THAT(tables(db), ::testing::ElementsAre("wanted"));
  sqlite3_close(db);
}

TEST(OpenReadOnly, WhatOpensAndWhatDoesNot) {
  TempDir t;
  exec(t / "good.db", "CREATE TABLE t(x);");
  put(t / "empty.db", "");
  put(t / "text.db", std::string(5000, 'x'));
  fs::create_directory(t / "dir.db");
  struct Case {
    std::string path;
    bool opens;
  };
  // SQLite reads nothing of the file for "SELECT 1": a file that is not a database, and an empty
  // one, pass the probe; only the first real statement finds out.
  const Case cases[] = {
      {t / "good.db", true}, {t / "empty.db", true}, {t / "text.db", true}, {t / "missing.db", false},
      {t / "dir.db", false},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<bool>(history::open_read_only(c.path, history::kCursorLimits)), c.opens) << c.path;
}

TEST(OpenReadOnly, ARelativeNameIsNeverTakenForAUri) {
  TempDir t;
  exec(t / "x.db", "CREATE TABLE decoy(x);");
  exec(t / "file:x.db", "CREATE TABLE wanted(x);");
  const fs::path before = fs::current_path();
  fs::current_path(t.str());
  auto db = history::open_read_only("file:x.db", history::kCursorLimits);
  fs::current_path(before);
  ASSERT_TRUE(db);
  EXPECT_THAT(tables(db.get()), ::testing::ElementsAre("wanted"));
}

TEST(OpenReadOnly, NeverWrites) {
  TempDir t;
  exec(t / "w.db", "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  const std::string before = testing::slurp(t / "w.db");
  {
    auto db = history::open_read_only(t / "w.db", history::kCursorLimits);
    ASSERT_TRUE(db);
    EXPECT_NE(sqlite3_exec(db.get(), "INSERT INTO t VALUES(2)", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  EXPECT_EQ(testing::slurp(t / "w.db"), before);
}

// A journal, write-ahead log or shared-memory index beside a store is opened by SQLite itself.
// One that is a FIFO (whose open waits for a writer) or a link to a device makes the store one
// that cannot be read, rather than a scan that never ends (a FIFO journal held it for ever); so
// does one that appears only after the store was opened, before SQLite's first look at it. Each
// case runs in a process of its own with a deadline.
TEST(OpenReadOnly, SideFilesThatAreNoRegularFilesMakeTheStoreUnreadable) {
  const std::string name = hex(R"({"name":"Fix"})");
  for (const char* side : {"-journal", "-wal", "-shm"}) {
    for (const bool fifo : {true, false}) {
      for (const bool late : {false, true}) {
        // SQLite looks for an index only beside a log: one made late beside this store is unseen.
        if (late && std::string_view(side) == "-shm") continue;
        const std::string c = fmt::format("{} as {}{}", side, fifo ? "a FIFO" : "a link to /dev/zero",
                                          late ? ", made after the open" : "");
        TempDir t;
        opencode_db(t / "opencode.db", {"'s',NULL,NULL,NULL,'t',1000"});
        exec(t / "store.db", "CREATE TABLE meta(key TEXT, value); INSERT INTO meta VALUES('0','" + name + "');");
        const auto make = [&](const std::string& store) {
          const std::string p = store + side;
          if (fifo)
            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
          else
            fs::create_symlink("/dev/zero", p);
        };
        const auto got = testing::bounded(30, 256, [&] {
          if (!late) {
            make(t / "opencode.db");
            make(t / "store.db");
            return fmt::format("{} {}", history::opencode_pass(only_db(t / "opencode.db")).size(),
                               history::read_cursor(t.str()).value_or("-"));
          }
          auto db = history::open_read_only(t / "opencode.db", history::kOpenCodeLimits);
          if (!db) return std::string("not opened");
          make(t / "opencode.db");
          return std::string(history::read_opencode(db) ? "read" : "unreadable");
        });
        EXPECT_EQ(got, late ? "unreadable" : "0 -") << c;
      }
    }
  }
}

// ---- OpenCode ----

TEST(OpenCode, RowsToSessions) {
  TempDir t;
  const std::string db = t / "opencode.db";
  std::vector<std::string> rows = {
      "'plain',NULL,NULL,'/w','  Plain title ',1700000000999",
      "'ms',NULL,NULL,'',' x ',999",
      "'null-time',NULL,NULL,NULL,'t',NULL",
      "'negative',NULL,NULL,NULL,'n',-5000",
      "'blank',NULL,NULL,NULL,'   ',1000",
      "'dated',NULL,NULL,NULL,'New session - 2024-01-01',2000",
      "'untitled',NULL,NULL,NULL,' Untitled ',3000",
      "'nulltitle',NULL,NULL,NULL,NULL,4000",
      "'synthetic',NULL,NULL,NULL,NULL,5000",
      "'child',NULL,NULL,NULL,'Child session - x',6000",
      "'sub','plain',NULL,NULL,'sub-session',7000",
      "'archived',NULL,123,NULL,'archived',8000",
  };
  const std::string parts =
      "INSERT INTO message VALUES('m1','dated',1,'{\"role\":\"user\"}');"
      "INSERT INTO part VALUES('p0','m1','{\"type\":\"text\",\"text\":\"   \"}');"
      "INSERT INTO part VALUES('p1','m1','{\"type\":\" text \",\"text\":\"  First ask\\nmore\"}');"
      "INSERT INTO message VALUES('m2','untitled',1,'{\"role\":\"assistant\"}');"
      "INSERT INTO part VALUES('p2','m2','{\"type\":\"text\",\"text\":\"assistant talk\"}');"
      "INSERT INTO message VALUES('m3','untitled',2,'{\"role\":\"user\"}');"
      "INSERT INTO part VALUES('p3','m3','not json');"
      "INSERT INTO part VALUES('p4','m3','{\"type\":\"text\",\"text\":\"Second\",\"synthetic\":\"true\"}');"
      "INSERT INTO message VALUES('m4','synthetic',1,'{\"role\":\"user\"}');"
      "INSERT INTO part VALUES('p5','m4','{\"type\":\"text\",\"text\":\"auto\",\"synthetic\":true}');"
      "INSERT INTO message VALUES('m5','nulltitle',1,'{\"role\":\"user\"}');"
      "INSERT INTO part VALUES('p6','m5','{\"type\":\"text\",\"text\":\"<system-reminder>r</system-reminder> Real\"}');";
  opencode_db(db, rows, parts);
  auto got = history::opencode_pass(only_db(db));
  auto oc = [](std::string id, std::string title, std::uint64_t updated, std::optional<std::string> cwd = std::nullopt) {
    return session(CLIAgent::OpenCode, std::move(id), std::move(title), std::move(cwd), std::nullopt, updated);
  };
  EXPECT_THAT(got, ::testing::ElementsAre(oc("plain", "Plain title", 1700000000, "/w"), oc("nulltitle", "Real", 4),
                                          oc("untitled", "Second", 3), oc("dated", "First ask", 2), oc("blank", "", 1),
                                          oc("ms", "x", 0), oc("negative", "n", 0), oc("null-time", "t", 0)));
}

// An OpenCode database of `n` sessions, s0 to s{n-1}, the later the more recent.
void many_sessions(const std::string& path, int n) {
  std::string sql = kSchema;
  sql += "BEGIN;";
  for (int i = 0; i < n; ++i) sql += fmt::format("INSERT INTO session VALUES('s{}',NULL,NULL,NULL,'t',{});", i, i * 1000);
  exec(path, sql + "COMMIT;");
}

TEST(OpenCode, AtMost500SessionsPerDatabaseTheMostRecent) {
  TempDir t;
  many_sessions(t / "opencode.db", 600);
  auto got = history::opencode_pass(only_db(t / "opencode.db"));
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got.front().id, "s599");
  EXPECT_EQ(got.back().id, "s100");
}

TEST(OpenCode, FailedReadsWarnOnceAndGiveNothing) {
  TempDir t;
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"a column of the wrong type fails the whole read",
       [](const std::string& p) {
         opencode_db(p, {"'a',NULL,NULL,NULL,'ok',1000", "'b',NULL,NULL,NULL,'bad',1.5"});
       },
       "reading OpenCode sessions: Invalid column type Real at index: 3, name: time_updated"},
      {"an id that is no text",
       [](const std::string& p) { opencode_db(p, {"X'07',NULL,NULL,NULL,'x',1000"}); },
       "reading OpenCode sessions: Invalid column type Blob at index: 0, name: id"},
      {"a missing column",
       [](const std::string& p) { exec(p, "CREATE TABLE session(id TEXT, parent_id, directory, title, time_updated);"); },
       "reading OpenCode sessions: no such column: time_archived"},
      // What really happens on this SQLite: the probe does not read the file, so these open, and
      // the first real statement fails.
      {"an empty database", [](const std::string& p) { put(p, ""); }, "reading OpenCode sessions: no such table: session"},
      {"a file that is not a database", [](const std::string& p) { put(p, std::string(8192, 'x')); },
       "reading OpenCode sessions: file is not a database"},
      {"a truncated database",
       [](const std::string& p) {
         std::string sql = kSchema;
         for (int i = 0; i < 300; ++i) sql += fmt::format("INSERT INTO session VALUES('s{}',NULL,NULL,NULL,'{}',1);", i, std::string(200, 'x'));
         opencode_db(p, {}, sql.substr(std::string(kSchema).size()));
         fs::resize_file(p, 4096 + 100);
       },
       "reading OpenCode sessions: database disk image is malformed"},
      {"a directory where the database should be", [](const std::string& p) { fs::create_directory(p); }, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string p = t / (c.name + ".db");
    c.make(p);
    log::Capture cap;
    EXPECT_THAT(history::opencode_pass(only_db(p)), ::testing::IsEmpty()) << c.name;
    EXPECT_THAT(history::opencode_pass(only_db(p)), ::testing::IsEmpty()) << c.name;
    auto records = cap.records();
    if (c.warning) {
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_EQ(records[0].level, log::Level::Warn);
      EXPECT_EQ(records[0].target, "wexo_core::core::agent_history");
      EXPECT_EQ(records[0].message, *c.warning) << c.name;
    } else {
      EXPECT_THAT(records, ::testing::IsEmpty()) << c.name;
    }
  }
}

// SQL for a view named `name` over a recursive query that never ends, with `columns` taken from
// its counter n.
std::string endless_view(const std::string& name, const std::string& columns) {
  return "CREATE VIEW " + name + " AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT " +
         columns + " FROM r;";
}

// A store that anyone able to write the agent's folder made endless or huge is read within the
// store's bounds and counts as one that cannot be read: it warns once and gives nothing. Each
// case runs in a process of its own with a deadline and a cap on its memory (without the bounds,
// the first never ends and the second takes 20 GB).
TEST(OpenCode, HostileStoresAreUnreadableWithinBounds) {
  const std::string session_columns =
      "'s' || n AS id, NULL AS parent_id, NULL AS time_archived, NULL AS directory, 't' AS title, n AS time_updated";
  std::string doubling = "CREATE VIEW v0 AS SELECT 's' AS id, NULL AS parent_id, NULL AS time_archived, NULL AS directory,"
                         " 't' AS title, 1 AS time_updated;";
  for (int i = 1; i <= 40; ++i) doubling += fmt::format("CREATE VIEW v{} AS SELECT a.* FROM v{} a, v{} b;", i, i - 1, i - 1);
  struct Case {
    std::string name, sql, warning;
  };
  const Case cases[] = {
      {"a session view over an endless recursive query", endless_view("session", session_columns),
       "session is not a plain table"},
      {"a view of views forty deep, each joining the one below twice", doubling + "CREATE VIEW session AS SELECT * FROM v40;",
       "session is not a plain table"},
      {"a session table that is virtual",
       "CREATE VIRTUAL TABLE session USING fts5(id, parent_id, time_archived, directory, title, time_updated);",
       "session is not a plain table"},
      {"a message view over an endless recursive query, read for a first prompt",
       std::string("CREATE TABLE session(id TEXT, parent_id TEXT, time_archived INTEGER, directory TEXT, title TEXT,"
                   " time_updated); INSERT INTO session VALUES('s', NULL, NULL, NULL, NULL, 1000);"
                   "CREATE TABLE part(id TEXT, message_id TEXT, data TEXT);") +
           endless_view("message", "'m' || n AS id, 's' AS session_id, n AS time_created, '{\"role\":\"user\"}' AS data"),
       "message is not a plain table"},
      {"a title of 16 KiB and a byte",
       std::string(kSchema) + "INSERT INTO session VALUES('s', NULL, NULL, NULL, printf('%.*c', 16385, 't'), 1000);",
       "string or blob too big"},
  };
  for (const Case& c : cases) {
    TempDir t;
    exec(t / "opencode.db", c.sql);
    const auto got = testing::bounded(60, 256, [&] {
      log::Capture cap;
      std::string out;
      for (int round = 0; round < 2; ++round) out += std::to_string(history::opencode_pass(only_db(t / "opencode.db")).size()) + " ";
      for (const std::string& w : cap.messages(log::Level::Warn)) out += w + "\n";
      return out;
    });
    EXPECT_EQ(got, "0 0 reading OpenCode sessions: " + c.warning + "\n") << c.name;
  }
}

// Every statement of a store counts against one budget of steps and time, from the open on; a
// read that runs out of it fails as a whole, even inside the search for a first prompt (which
// would otherwise only lose that session).
TEST(OpenCode, EveryStatementIsHeldToTheStoresBudget) {
  TempDir t;
  many_sessions(t / "sessions.db", 600);
  // One session titled by its first prompt, among 3,000 parts that no index leads to.
  exec(t / "parts.db", std::string(kSchema) +
                           "INSERT INTO session VALUES('s', NULL, NULL, NULL, NULL, 1000);"
                           "INSERT INTO message VALUES('m', 's', 1, '{\"role\":\"user\"}');"
                           "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3000) "
                           "INSERT INTO part SELECT 'p' || n, 'm', '{\"type\":\"text\",\"text\":\"Ask\"}' FROM r;");
  struct Case {
    std::string db;
    history::StoreLimits limits;
    std::optional<std::string> error;
    ErrorKind kind = ErrorKind::Other;
  };
  const Case cases[] = {
      {"sessions.db", history::kOpenCodeLimits, std::nullopt},
      {"sessions.db", {1000, std::chrono::seconds(60), 16 << 10}, "its queries took more than 1000 steps"},
      {"sessions.db", {1'000'000'000, std::chrono::milliseconds(0), 16 << 10}, "its queries took longer than 0ns",
       ErrorKind::TimedOut},
      {"parts.db", history::kOpenCodeLimits, std::nullopt},
      {"parts.db", {20'000, std::chrono::seconds(60), 16 << 10}, "its queries took more than 20000 steps"},
  };
  for (const Case& c : cases) {
    auto db = history::open_read_only(t / c.db, c.limits);
    ASSERT_TRUE(db) << c.db;
    auto got = history::read_opencode(db);
    if (!c.error) {
      ASSERT_TRUE(got) << c.db << ": " << got.error().to_string();
      EXPECT_EQ(got->size(), c.db == "parts.db" ? 1u : 500u);
      continue;
    }
    ASSERT_FALSE(got) << c.db << " " << *c.error;
    EXPECT_EQ(got.error().to_string(), *c.error);
    EXPECT_EQ(got.error().kind(), c.kind) << *c.error;
  }
}

// The first-prompt statement reads whole messages and parts, a prompt and what it attached, up to
// 4 MiB each (the row it sorts, a part with its keys); a session whose first user message is
// larger has no first prompt (and so, without a title of its own, is not listed), while the
// store's other sessions are.
TEST(OpenCode, FirstPromptsReadMessagesAndPartsUpTo4MiB) {
  TempDir t;
  const auto padded = [](const std::string& text, std::size_t size) {
    std::string json = R"({"type":"text","text":")" + text + R"(","pad":")";
    return json + std::string(size - json.size() - 2, 'x') + "\"}";
  };
  opencode_db(t / "opencode.db",
              {"'within',NULL,NULL,NULL,NULL,3000", "'past',NULL,NULL,NULL,NULL,2000", "'titled',NULL,NULL,NULL,'Own',1000"},
              "INSERT INTO message VALUES('m1','within',1,'{\"role\":\"user\"}');"
              "INSERT INTO part VALUES('p1','m1','" + padded("Whole", (4 << 20) - 64) + "');"
              "INSERT INTO message VALUES('m2','past',1,'{\"role\":\"user\"}');"
              "INSERT INTO part VALUES('p2','m2','" + padded("Too long", (4 << 20) + 1) + "');");
  log::Capture cap;
  EXPECT_THAT(titles_of(history::opencode_pass(only_db(t / "opencode.db"))), ::testing::ElementsAre("Whole", "Own"));
  EXPECT_THAT(cap.records(), ::testing::IsEmpty());
}

// Of all the databases' sessions the pass keeps the 500 most recently updated as it reads them,
// and its cache no more: a database it kept only the start of is read again once there is room
// for more of it.
TEST(OpenCode, TheNewest500OfAllDatabasesAndNoMoreAreKept) {
  TempDir t;
  const std::string dir = t / "share/opencode";
  fs::create_directories(dir);
  const auto rows = [](char db, int first) {
    return fmt::format("WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n < 399) "
                       "INSERT INTO session SELECT '{}' || n, NULL, NULL, NULL, 't', ({} + 2 * n) * 1000 FROM r;",
                       db, first);
  };
  opencode_db(dir + "/opencode-a.db", {}, rows('a', 1));  // odd seconds
  opencode_db(dir + "/opencode-b.db", {}, rows('b', 2));  // even seconds
  for (const char* db : {"/opencode-a.db", "/opencode-b.db"}) set_mtime(dir + db, 1700000000);
  Roots r = Roots::under(t / "home");
  r.opencode = dir;
  const auto newest = [](std::size_t n, std::vector<std::uint64_t> all) {
    std::sort(all.rbegin(), all.rend());
    all.resize(std::min(n, all.size()));
    return all;
  };
  std::vector<std::uint64_t> a, b;
  for (int i = 0; i < 400; ++i) {
    a.push_back(1 + 2 * i);
    b.push_back(2 + 2 * i);
  }
  std::vector<std::uint64_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  const auto times = [&] {
    std::vector<std::uint64_t> out;
    for (const PastSession& s : history::opencode_pass(r)) out.push_back(s.updated);
    std::sort(out.rbegin(), out.rend());
    return out;
  };
  EXPECT_EQ(times(), newest(500, both));
  EXPECT_EQ(times(), newest(500, both));  // the same from the cache
  fs::remove(dir + "/opencode-b.db");
  EXPECT_EQ(times(), newest(500, a));  // the rest of a, which the cache no longer held
}

// A read that the scan's budget cut short, or a store it did not open for want of budget, says
// nothing about the store: a later pass, with a budget of its own, reads it. It is the scan that
// tells of what its budget cut, once for all of it.
TEST(OpenCode, AStoreTheScansBudgetCutShortIsReadAgain) {
  TempDir t;
  many_sessions(t / "opencode.db", 600);
  const std::string store = t / "chat/store.db";
  fs::create_directories(t / "chat");
  exec(store, "CREATE TABLE meta(key TEXT, value); INSERT INTO meta VALUES('0','" + hex(R"({"name":"Fix"})") + "');");
  const Roots r = only_db(t / "opencode.db");
  log::Capture cap;
  history::ScanStores spent(1'000'000, std::chrono::milliseconds(0));
  EXPECT_THAT(history::opencode_pass(r, &spent), ::testing::IsEmpty());
  EXPECT_EQ(history::read_cursor(t / "chat", &spent), std::nullopt);
  EXPECT_EQ(spent.cuts, 2u);
  history::ScanStores few(1000, std::chrono::seconds(60));
  EXPECT_THAT(history::opencode_pass(r, &few), ::testing::IsEmpty());
  EXPECT_EQ(few.cuts, 1u);
  EXPECT_THAT(cap.records(), ::testing::IsEmpty());
  history::ScanStores enough;
  EXPECT_EQ(history::opencode_pass(r, &enough).size(), 500u);
  EXPECT_EQ(history::read_cursor(t / "chat", &enough), "Fix");
}

TEST(OpenCode, DatabasesFoundByNameOrTheExplicitPath) {
  TempDir t;
  const std::string dir = t / "share/opencode";
  fs::create_directories(dir);
  for (const char* n : {"opencode.db", "opencode-dev.db", "other.db", "opencode.sqlite", "xopencode.db"})
    opencode_db(dir + "/" + n, {fmt::format("'{}',NULL,NULL,NULL,'t',1000", n)});
  fs::create_symlink(dir + "/opencode.db", dir + "/opencode-link.db");
  Roots r = Roots::under(t / "home");
  r.opencode = dir;
  auto ids = [](const std::vector<PastSession>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.id);
    return out;
  };
  EXPECT_THAT(ids(history::opencode_pass(r)), ::testing::UnorderedElementsAre("opencode.db", "opencode-dev.db"));
  EXPECT_EQ(history::opencode_dbs(r).size(), 2u);
  r.opencode_db = dir + "/opencode-link.db";  // a link given explicitly is followed
  EXPECT_THAT(ids(history::opencode_pass(r)), ::testing::ElementsAre("opencode.db"));
  r.opencode_db = dir + "/missing.db";
  EXPECT_THAT(history::opencode_pass(r), ::testing::IsEmpty());
}

// Rewrites one title in place: the database keeps its length; its time is put back.
void retitle_in_place(const std::string& db, const std::string& title) {
  struct stat st {};
  ::stat(db.c_str(), &st);
  exec(db, "PRAGMA journal_mode=DELETE; UPDATE session SET title='" + title + "';");
  ASSERT_EQ(fs::file_size(db), static_cast<std::uintmax_t>(st.st_size));
  set_mtime(db, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

TEST(OpenCode, UnchangedDatabaseServedFromTheCacheChangedOneReadAgain) {
  TempDir t;
  const std::string db = t / "opencode.db";
  opencode_db(db, {"'s',NULL,NULL,NULL,'AAAA',1000"});
  set_mtime(db, 1700000000, 5);
  const Roots r = only_db(db);
  auto title = [&] {
    auto got = history::opencode_pass(r);
    return got.size() == 1 ? got[0].title : "?";
  };
  EXPECT_EQ(title(), "AAAA");
  retitle_in_place(db, "BBBB");
  EXPECT_EQ(title(), "AAAA");  // same length and time: not opened
  // A log file of length 0 with the epoch as its time is the same stamp as no log at all.
  put_at(db + "-wal", "", 0);
  EXPECT_EQ(title(), "AAAA");
  fs::remove(db + "-wal");
  set_mtime(db, 1700000000, 6);  // one nanosecond later
  EXPECT_EQ(title(), "BBBB");
  retitle_in_place(db, "CCCC");
  put_at(db + "-wal", "", 1);  // only the log's time changes
  EXPECT_EQ(title(), "CCCC");
  fs::remove(db + "-wal");
}

// A database written just now may change again without its stamp showing it, so it is read again
// at the next pass; any other unchanged one, dated in the past or in the future, is not opened.
TEST(OpenCode, OnlyAStampWithinTwoSecondsOfNowIsReadAgainUnchanged) {
  TempDir t;
  const struct {
    std::string name;
    std::int64_t offset;  // seconds from now
    bool read_again;
  } cases[] = {
      {"now", 0, true},
      {"an hour ago", -3600, false},
      {"an hour ahead", 3600, false},
      {"ten years ahead", 315'360'000, false},
  };
  for (const auto& c : cases) {
    const std::string db = t / (c.name + ".db");
    opencode_db(db, {"'s',NULL,NULL,NULL,'AAAA',1000"}, "PRAGMA journal_mode=DELETE;");
    set_mtime(db, ::time(nullptr) + c.offset);
    auto title = [&] {
      auto got = history::opencode_pass(only_db(db));
      return got.size() == 1 ? got[0].title : "?";
    };
    EXPECT_EQ(title(), "AAAA") << c.name;
    retitle_in_place(db, "BBBB");
    EXPECT_EQ(title(), c.read_again ? "BBBB" : "AAAA") << c.name;
  }
}

TEST(OpenCode, WritesThatReachOnlyTheLogAreSeen) {
  TempDir t;
  const std::string db = t / "opencode.db";
  opencode_db(db, {"'a',NULL,NULL,NULL,'A',1000"}, "PRAGMA journal_mode=WAL;");
  const Roots r = only_db(db);
  EXPECT_EQ(history::opencode_pass(r).size(), 1u);
  // A writer that keeps its connection open, so the log is not checkpointed into the database.
  sqlite3* w = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &w), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(w, "PRAGMA wal_autocheckpoint=0; INSERT INTO session VALUES('b',NULL,NULL,NULL,'B',2000);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(history::opencode_pass(r).size(), 2u);
  sqlite3_close(w);
}

// A child process that holds the database locked until told to let go.
struct Locker {
  pid_t pid = -1;
  int go = -1;
  Locker(const std::string& db) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(release[1]);
      sqlite3* c = nullptr;
      sqlite3_open(db.c_str(), &c);
      sqlite3_exec(c, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
      char b = 1;
      (void)!::write(ready[1], &b, 1);
      (void)!::read(release[0], &b, 1);
      sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(c);
      ::_exit(0);
    }
    char b;
    EXPECT_EQ(::read(ready[0], &b, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(release[0]);
    go = release[1];
  }
  void release() {
    ::close(go);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST(OpenCode, LockedDatabaseGivesNothingNowAndIsReadOnceTheLockIsGone) {
  TempDir t;
  const std::string db = t / "opencode.db";
  opencode_db(db, {"'a',NULL,NULL,NULL,'A',1000"}, "PRAGMA journal_mode=DELETE;");
  const Roots r = only_db(db);
  log::Capture cap;
  Locker lock(db);
  EXPECT_THAT(history::opencode_pass(r), ::testing::IsEmpty());
  EXPECT_THAT(cap.messages(log::Level::Warn), ::testing::ElementsAre("reading OpenCode sessions: database is locked"));
  lock.release();  // rolled back: the file is as it was, its stamp unchanged
  EXPECT_EQ(history::opencode_pass(r).size(), 1u);
}

TEST(OpenCode, DatabaseBeingWrittenByAnotherProcess) {
  TempDir t;
  const std::string db = t / "opencode.db";
  opencode_db(db, {}, "PRAGMA journal_mode=WAL;");
  const Roots r = only_db(db);
  constexpr int kRows = 300;
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    sqlite3* c = nullptr;
    sqlite3_open(db.c_str(), &c);
    sqlite3_busy_timeout(c, 5000);
    for (int i = 0; i < kRows; ++i) {
      auto sql = fmt::format("INSERT INTO session VALUES('s{}',NULL,NULL,NULL,'t{}',{});", i, i, (i + 1) * 1000);
      sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr);
      if (i == 0) {
        char b = 1;
        (void)!::write(started[1], &b, 1);
      }
    }
    sqlite3_close(c);
    ::_exit(0);
  }
  char b;
  ASSERT_EQ(::read(started[0], &b, 1), 1);
  std::size_t last = 0;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    auto got = history::opencode_pass(r);
    // Every read sees a committed state: a run of the newest rows, never fewer than before.
    EXPECT_GE(got.size(), last);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].id, fmt::format("s{}", got.size() - 1 - i));
    last = got.size();
  }
  EXPECT_EQ(history::opencode_pass(r).size(), static_cast<std::size_t>(kRows));
  ::close(started[0]);
  ::close(started[1]);
}

// ---- Cursor ----

TEST(CursorStore, ChatNameFromTheHexEncodedMetaRow) {
  TempDir t;
  const std::string name = hex(R"({"name":" Fix "})");
  struct Case {
    std::string value_sql;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"'" + name + "'", "Fix"},
      {"'  " + hex(R"({"name":"Fix"})", true) + "\n'", "Fix"},
      {"'" + name.substr(1) + "'", std::nullopt},
      {"'" + name.substr(0, name.size() - 2) + "zz'", std::nullopt},
      {"'" + hex("not json") + "'", std::nullopt},
      {"'" + hex(R"({"name":5})") + "'", std::nullopt},
      {"NULL", std::nullopt},
      {"X'" + name + "'", std::nullopt},  // a blob is no text
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string dir = t / fmt::format("c{}", i++);
    fs::create_directories(dir);
    exec(dir + "/store.db", "CREATE TABLE meta(key TEXT, value); INSERT INTO meta VALUES('0'," + c.value_sql + ");");
    EXPECT_EQ(history::read_cursor(dir), c.want) << c.value_sql;
  }
  fs::create_directories(t / "nostore");
  EXPECT_EQ(history::read_cursor(t / "nostore"), std::nullopt);
  fs::create_directories(t / "norow");
  exec(t / "norow/store.db", "CREATE TABLE meta(key TEXT, value);");
  EXPECT_EQ(history::read_cursor(t / "norow"), std::nullopt);
}

// A chat store read within its bounds (100,000 steps, half a second, values of 64 KiB) gives no
// name when it is endless or larger than any real one. Each case runs in a process of its own
// with a deadline and a cap on its memory.
TEST(CursorStore, HostileStoresGiveNoName) {
  const std::string name = hex(R"({"name":"Fix"})");
  const auto padded = [&](std::size_t size) { return "'" + name + std::string(size - name.size(), ' ') + "'"; };
  struct Case {
    std::string name, sql;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"a value of 64 KiB", "CREATE TABLE meta(key TEXT, value); INSERT INTO meta VALUES('0', " + padded(64 << 10) + ");",
       "Fix"},
      {"a value of 64 KiB and a byte",
       "CREATE TABLE meta(key TEXT, value); INSERT INTO meta VALUES('0', " + padded((64 << 10) + 1) + ");", std::nullopt},
      {"a meta view over an endless recursive query", endless_view("meta", "'k' || n AS key, '" + name + "' AS value"),
       std::nullopt},
      {"the row after 200,000 others that no index leads to",
       "CREATE TABLE meta(key TEXT, value); WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < "
       "200000) INSERT INTO meta SELECT 'k' || n, 'v' FROM r; INSERT INTO meta VALUES('0', '" + name + "');",
       std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir t;
    exec(t / "store.db", c.sql);
    const auto got = testing::bounded(60, 256, [&] { return history::read_cursor(t.str()).value_or("(none)"); });
    EXPECT_EQ(got, c.want.value_or("(none)")) << c.name;
  }
}

TEST(CursorChat, MetadataAndStore) {
  struct Case {
    std::string name;
    std::string meta;
    std::optional<std::string> store_name;
    std::optional<PastSession> want;
  };
  auto cursor = [](std::string title, std::optional<std::string> cwd, std::optional<std::string> branch,
                   std::uint64_t updated = 1700000000) {
    return session(CLIAgent::Cursor, "chat1", std::move(title), std::move(cwd), std::move(branch), updated);
  };
  const std::vector<Case> cases = {
      {"title and cwd", R"({"title":" T ","cwd":"/c","updatedAtMs":1700000000999})", std::nullopt,
       cursor("T", "/c", std::nullopt, 1700000000)},
      {"store name when no title; hash kept for the scan", R"({"title":"  ","updatedAtMs":-5})", "Fix",
       cursor("Fix", std::nullopt, "hash1")},
      {"generic title: store not consulted", R"({"title":"Untitled"})", "Fix", std::nullopt},
      {"fractional time ignored", R"({"title":"T","updatedAtMs":1.5e12})", std::nullopt, cursor("T", std::nullopt, "hash1")},
      {"no conversation", R"({"title":"T","hasConversation":false})", std::nullopt, std::nullopt},
      {"conversation flag of another type keeps it", R"({"title":"T","hasConversation":"no"})", std::nullopt,
       cursor("T", std::nullopt, "hash1")},
      {"sub-agent", R"({"title":"T","isSubagent":true})", std::nullopt, std::nullopt},
      {"metadata not an object: store name", R"([1])", "Fix", cursor("Fix", std::nullopt, "hash1")},
      {"metadata not JSON", R"({"title":)", "Fix", std::nullopt},
      {"metadata not UTF-8", "{\"title\":\"\xff\"}", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir t;
    const std::string chat = t / "chats/hash1/chat1";
    put_at(chat + "/meta.json", c.meta, 1700000000);
    if (c.store_name)
      exec(chat + "/store.db", "CREATE TABLE meta(key TEXT, value); INSERT INTO meta VALUES('0','" +
                                   hex(R"({"name":")" + *c.store_name + "\"}") + "');");
    EXPECT_EQ(history::read(testing::found(chat + "/meta.json", CLIAgent::Cursor)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace wexo::host
