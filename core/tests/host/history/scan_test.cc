#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "history_support.h"
#include "host/history/history.h"
#include "host/history/readers_internal.h"

namespace wexo::host {
namespace {

using records::CLIAgent;
using records::PastSession;
using history::Roots;
using history::scan;
using testing::put;
using testing::put_at;
using testing::set_mtime;
using testing::TempDir;
namespace fs = std::filesystem;

// A Claude transcript whose title is its one prompt.
std::string claude(const std::string& title, const std::string& cwd = "") {
  std::string line = R"({"type":"user",)";
  if (!cwd.empty()) line += R"("cwd":")" + cwd + "\",";
  return line + R"("message":{"content":")" + title + "\"}}\n";
}

std::vector<std::string> ids(const std::vector<PastSession>& s) {
  std::vector<std::string> out;
  for (const auto& x : s) out.push_back(x.id);
  return out;
}
std::vector<std::string> titles(const std::vector<PastSession>& s) {
  std::vector<std::string> out;
  for (const auto& x : s) out.push_back(x.title);
  return out;
}

// Rewrites a file with new bytes of the same length and puts its time back.
void rewrite_same_stamp(const std::string& path, const std::string& bytes) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(st.st_size));
  put(path, bytes);
  set_mtime(path, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

TEST(Scan, OnlyTheNewest500FilesAreReadOrRemembered) {
  TempDir t;
  const Roots r = Roots::under(t.str());
  auto path = [&](int i) { return t / fmt::format(".claude/projects/p/s{:03}.jsonl", i); };
  for (int i = 0; i < 600; ++i) put_at(path(i), claude(fmt::format("T{:03}", i)), 1700000000 + i);
  auto got = scan(r, {});
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got.front().id, "s599");
  EXPECT_EQ(got.back().id, "s100");
  // s099 was dropped (not remembered), s100 is cached: after both change on disk without a
  // change of length or time, only s099 is read.
  rewrite_same_stamp(path(99), claude("X099"));
  rewrite_same_stamp(path(100), claude("X100"));
  fs::remove(path(599));
  got = scan(r, {});
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got.back().title, "X099");
  EXPECT_EQ(got[got.size() - 2].title, "T100");
}

TEST(Scan, UnchangedFilesAreServedFromTheCacheChangedOnesReadAgain) {
  TempDir t;
  const Roots r = Roots::under(t.str());
  const std::string good = t / ".claude/projects/p/good.jsonl";
  const std::string bad = t / ".claude/projects/p/bad.jsonl";
  const std::string gone = t / ".claude/projects/p/gone.jsonl";
  put_at(good, claude("AAAA"), 1700000000, 5);
  const std::string bad_bytes = claude("BBBB");
  put_at(bad, std::string(bad_bytes.size(), '#'), 1700000001);
  put_at(gone, claude("GGGG"), 1700000002);
  EXPECT_THAT(titles(scan(r, {})), ::testing::ElementsAre("GGGG", "AAAA"));

  // Same length and time to the nanosecond: not read again, whether it gave a session or not.
  rewrite_same_stamp(good, claude("CCCC"));
  rewrite_same_stamp(bad, bad_bytes);
  fs::remove(gone);
  EXPECT_THAT(titles(scan(r, {})), ::testing::ElementsAre("AAAA"));

  // A new time, or a file that came back after it was gone, is read.
  set_mtime(good, 1700000000, 6);
  set_mtime(bad, 1700000001, 1);
  put_at(gone, claude("HHHH"), 1700000002);
  EXPECT_THAT(titles(scan(r, {})), ::testing::ElementsAre("HHHH", "BBBB", "CCCC"));
}

TEST(Scan, CodexTitlesFromTheSessionIndex) {
  TempDir t;
  const Roots r = Roots::under(t.str());
  put_at(t / ".codex/sessions/a.jsonl",
         testing::jsonl({R"({"type":"session_meta","payload":{"id":"abc"}})",
                         R"({"type":"event_msg","payload":{"type":"user_message","message":"From log"}})"}),
         1700000001);
  put_at(t / ".claude/projects/p/abc.jsonl", claude("Claude own"), 1700000000);
  const std::string index = t / ".codex/session_index.jsonl";
  put(index, testing::jsonl({R"({"id":"abc","thread_name":"first name"})", "not json", R"(["abc"])",
                             R"({"id":" abc ","thread_name":"  Some words here  "})",
                             R"({"id":"abc","thread_name":"   "})", R"({"id":"x","thread_name":5})"}));
  EXPECT_THAT(titles(scan(r, {})), ::testing::ElementsAre("Some words here", "Claude own"));
  // One line that is not UTF-8 spoils the whole index; the cached session keeps its own title.
  put(index, testing::jsonl({R"({"id":"abc","thread_name":"Named"})", "\xff"}));
  EXPECT_THAT(titles(scan(r, {})), ::testing::ElementsAre("From log", "Claude own"));
  fs::remove(index);
  EXPECT_THAT(titles(scan(r, {})), ::testing::ElementsAre("From log", "Claude own"));
  // An index is read up to 16 MiB; a longer one is one that cannot be read.
  const std::string named = R"({"id":"abc","thread_name":"Named"})" "\n";
  for (const std::size_t size : {std::size_t{16} << 20, (std::size_t{16} << 20) + 1}) {
    put(index, named + std::string(size - named.size(), '\n'));
    EXPECT_EQ(titles(scan(r, {})).front(), size == std::size_t{16} << 20 ? "Named" : "From log") << size;
  }
}

void opencode_rows(const std::string& db, const std::vector<std::pair<std::string, std::int64_t>>& rows) {
  fs::create_directories(fs::path(db).parent_path());
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  std::string sql =
      "CREATE TABLE session(id TEXT, parent_id TEXT, time_archived INTEGER, directory TEXT, title TEXT,"
      " time_updated INTEGER); BEGIN;";
  for (const auto& [id, ms] : rows) sql += fmt::format("INSERT INTO session VALUES('{}',NULL,NULL,NULL,'t',{});", id, ms);
  ASSERT_EQ(sqlite3_exec(c, (sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(c);
}

TEST(Scan, OrderByLastActivityFilesBeforeDatabasesOnTies) {
  TempDir t;
  Roots r = Roots::under(t.str());
  // Equal seconds: the newer nanoseconds first; equal times: discovery order (Claude before Codex).
  put_at(t / ".claude/projects/p/c1.jsonl", claude("c1"), 1000, 1);
  put_at(t / ".claude/projects/p/c2.jsonl", claude("c2"), 1000, 2);
  put_at(t / ".codex/sessions/x.jsonl",
         testing::jsonl({R"({"type":"session_meta","payload":{"id":"x1","title":"x"}})"}), 1000, 2);
  put_at(t / ".claude/projects/p/late.jsonl", claude("late"), 3000);
  opencode_rows(t / ".local/share/opencode/opencode.db", {{"db1000", 1000999}, {"db2000", 2000000}});
  EXPECT_THAT(ids(scan(r, {})), ::testing::ElementsAre("late", "db2000", "c2", "x1", "c1", "db1000"));
}

TEST(Scan, The500LatestOfFilesAndDatabasesTogether) {
  TempDir t;
  Roots r = Roots::under(t.str());
  for (int i = 0; i < 300; ++i)
    put_at(t / fmt::format(".claude/projects/p/f{}.jsonl", i), claude("f"), 10000 + 2 * i);  // even seconds
  std::vector<std::pair<std::string, std::int64_t>> rows;
  for (int i = 0; i < 400; ++i) rows.emplace_back(fmt::format("d{}", i), (10001 + 2 * i) * 1000);  // odd
  opencode_rows(t / ".local/share/opencode/opencode.db", rows);
  auto got = scan(r, {});
  ASSERT_EQ(got.size(), 500u);
  std::vector<std::uint64_t> all;
  for (int i = 0; i < 300; ++i) all.push_back(10000 + 2 * i);
  for (int i = 0; i < 400; ++i) all.push_back(10001 + 2 * i);
  std::sort(all.rbegin(), all.rend());
  all.resize(500);
  std::vector<std::uint64_t> times;
  for (const auto& s : got) times.push_back(s.updated);
  EXPECT_EQ(times, all);
}

TEST(Scan, CursorSessionsPlacedByTheirProjectHash) {
  TempDir t;
  const Roots r = Roots::under(t.str());
  const std::string known = "/work/known";
  const std::string from_claude = "/work/claude-dir";
  auto chat = [&](const std::string& hash, const std::string& id, const std::string& meta) {
    put_at(t / (".cursor/chats/" + hash + "/" + id + "/meta.json"), meta, 1700000000);
  };
  chat(history::dir_key(known).value(), "k", R"({"title":"Known"})");
  chat(history::dir_key(from_claude).value(), "c", R"({"title":"ByClaude"})");
  chat(history::dir_key("/nowhere").value(), "n", R"({"title":"Nowhere"})");
  chat("whatever", "own", R"({"title":"Own","cwd":"/own"})");
  put_at(t / ".claude/projects/p/s.jsonl", claude("Claude", from_claude), 1600000000);
  auto got = scan(r, {known, "/work/other"});
  std::map<std::string, PastSession> by_id;
  for (auto& s : got) by_id[s.id] = s;
  EXPECT_THAT(ids(got), ::testing::UnorderedElementsAre("k", "c", "own", "s"));
  EXPECT_EQ(by_id["k"].cwd, known);
  EXPECT_EQ(by_id["k"].branch, std::nullopt);
  EXPECT_EQ(by_id["c"].cwd, from_claude);
  EXPECT_EQ(by_id["own"].cwd, "/own");
  EXPECT_EQ(by_id["own"].branch, std::nullopt);
}

// A FIFO wherever the agents keep files (a transcript, a side file, Codex's index, a chat store,
// a database) is skipped, not waited on: the scan ends, and so does the next one, which would
// otherwise wait for the file cache's lock for ever.
TEST(Scan, SpecialFilesAreSkippedNotWaitedOn) {
  TempDir t;
  Roots r = Roots::under(t.str());
  auto fifo = [&](const std::string& rel) {
    fs::create_directories(fs::path(t / rel).parent_path());
    ASSERT_EQ(::mkfifo((t / rel).c_str(), 0600), 0) << rel;
  };
  fifo(".codex/sessions/f.jsonl");  // the Codex walk takes whatever is no directory
  fs::create_symlink(t / ".codex/sessions/f.jsonl", t / ".codex/sessions/l.jsonl");
  fifo(".codex/session_index.jsonl");
  put_at(t / ".copilot/session-state/d/events.jsonl",
         testing::jsonl({R"({"type":"session.start","data":{"sessionId":"e1"}})",
                         R"({"type":"user.message","data":{"content":"Copilot"}})"}),
         1700000000);
  fifo(".copilot/session-state/d/workspace.yaml");
  put_at(t / ".gemini/tmp/h/chats/session-1.jsonl",
         testing::jsonl({R"({"sessionId":"g1"})", R"({"type":"user","content":"Gemini"})"}), 1700000000);
  fifo(".gemini/tmp/h/.project_root");
  put_at(t / ".cursor/chats/h/c/meta.json", R"({"cwd":"/c"})", 1700000000);  // no title: the chat store has it
  fifo(".cursor/chats/h/c/store.db");
  fifo("opencode.db");
  r.opencode_db = t / "opencode.db";
  for (int round = 0; round < 2; ++round)
    EXPECT_THAT(titles(scan(r, {})), ::testing::UnorderedElementsAre("Copilot", "Gemini")) << round;
}

// The side files read whole (Kimi's state, Gemini's project root, Copilot's workspace, Codex's
// index of names, Cursor's metadata) are each read within a bound fit for it: one of a gigabyte,
// most of it a hole, or a link to an endless device, costs neither that memory nor the time to
// read it, and counts as a file that cannot be read (a project root of a gigabyte once became a
// session's working directory).
TEST(Scan, SideFilesAreReadWithinABound) {
  const struct {
    std::string name;
    std::function<void(const std::string&)> make;
  } shapes[] = {
      {"a gigabyte, mostly a hole",
       [](const std::string& p) {
         put(p, "{\"title\":\"x\",");
         ASSERT_EQ(::truncate(p.c_str(), off_t{1} << 30), 0);
       }},
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      // As long as the index may be, and dear to hold as anything but its text: a line for every
      // byte, or one line of some millions of JSON values naming the session.
      {"16 MiB of line feeds", [](const std::string& p) { put(p, std::string(std::size_t{16} << 20, '\n')); }},
      {"one line of 16 MiB",
       [](const std::string& p) {
         std::string line = R"({"id":"x1","thread_name":"Long","pad":[0)";
         while (line.size() + 2 + 3 <= std::size_t{16} << 20) line += ",0";
         put(p, line + "]}\n");
       }},
  };
  for (const auto& shape : shapes) {
    TempDir t;
    const Roots r = Roots::under(t.str());
    put_at(t / ".codex/sessions/a.jsonl",
           testing::jsonl({R"({"type":"session_meta","payload":{"id":"x1"}})",
                           R"({"type":"event_msg","payload":{"type":"user_message","message":"Codex"}})"}),
           1700000000);
    shape.make(t / ".codex/session_index.jsonl");
    put_at(t / ".gemini/tmp/h/chats/session-1.jsonl",
           testing::jsonl({R"({"sessionId":"g1"})", R"({"type":"user","content":"Gemini"})"}), 1700000000);
    shape.make(t / ".gemini/tmp/h/.project_root");
    put_at(t / ".copilot/session-state/d/events.jsonl",
           testing::jsonl({R"({"type":"session.start","data":{"sessionId":"e1"}})",
                           R"({"type":"user.message","data":{"content":"Copilot"}})"}),
           1700000000);
    shape.make(t / ".copilot/session-state/d/workspace.yaml");
    fs::create_directories(t / ".kimi-code/sessions/h/k");
    shape.make(t / ".kimi-code/sessions/h/k/state.json");
    fs::create_directories(t / ".cursor/chats/h/c");
    shape.make(t / ".cursor/chats/h/c/meta.json");
    const auto got = testing::bounded(60, 256, [&] {
      std::string out;
      for (const PastSession& s : scan(r, {})) out += s.id + " " + s.title + " " + s.cwd.value_or("-") + "\n";
      return out;
    });
    EXPECT_EQ(got, "x1 Codex -\ng1 Gemini -\ne1 Copilot -\n") << shape.name;
  }
}

// Runs SQL on a database opened for writing (created when missing).
void sql(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(c, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
  sqlite3_close(c);
}

// An OpenCode database in the home's OpenCode folder, filled by `rows`, under `names` names.
void opencode_names(const std::string& home, const std::string& rows, int names) {
  const std::string dir = home + "/.local/share/opencode";
  sql(dir + "/opencode.db",
      "CREATE TABLE session(id TEXT PRIMARY KEY, parent_id TEXT, time_archived INTEGER, directory TEXT, title TEXT,"
      " time_updated); CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
      "CREATE TABLE part(id TEXT PRIMARY KEY, message_id TEXT, data TEXT);" + rows);
  for (int i = 1; i < names; ++i) fs::create_hard_link(dir + "/opencode.db", fmt::format("{}/opencode-{}.db", dir, i));
}

// Names cost nothing to make (hard links), so a scan's cost follows the stores it finds, not their
// names: a store under many names is read once and its sessions listed once, and the stores of a
// scan share one budget. Each shape runs in a process of its own with a deadline and a cap on its
// memory; before, they took a minute, five minutes, and 4.8 GB.
TEST(Scan, CostFollowsTheStoresNotTheirNames) {
  const struct {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string want;
  } shapes[] = {
      {"an OpenCode database that spends its whole budget, under 50 names",
       [](const std::string& home) {
         // 500 sessions titled by their first prompts, among 40,000 parts that no index leads to.
         opencode_names(home,
                        "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n < 499) "
                        "INSERT INTO session SELECT 's' || n, NULL, NULL, '/w', NULL, 1700000000000 + n FROM r;"
                        "INSERT INTO message SELECT 'm' || substr(id, 2), id, 1, '{\"role\":\"user\"}' FROM session;"
                        "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n < 39999) "
                        "INSERT INTO part SELECT 'p' || n, 'm' || (n % 500), '{\"type\":\"tool\"}' FROM r;",
                        50);
       },
       "0 0\n"},
      {"500 Cursor chats sharing one store of 5,000 views",
       [](const std::string& home) {
         const std::string first = home + "/.cursor/chats/h/c0/store.db";
         sql(first, "CREATE TABLE meta(key TEXT, value); PRAGMA writable_schema=ON; "
                    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 5000), "
                    "c(m) AS (SELECT 1 UNION ALL SELECT m + 1 FROM c WHERE m < 60) "
                    "INSERT INTO sqlite_schema SELECT 'view', 'v' || n, 'v' || n, 0, 'CREATE VIEW v' || n || "
                    "' AS SELECT ' || (SELECT group_concat('key AS c' || m, ', ') FROM c) || ' FROM meta' FROM r;");
         for (int i = 0; i < 500; ++i) {
           const std::string chat = fmt::format("{}/.cursor/chats/h/c{}", home, i);
           put(chat + "/meta.json", R"({"cwd":"/w"})");
           if (i > 0) fs::create_hard_link(first, chat + "/store.db");
         }
       },
       "0 0\n"},
      // Rows of 4 KB, not more: SQLite sorts the rows whole, and a store whose read takes longer
      // than its own 5 s gives nothing, which rows of 16 KB did on a loaded machine running the
      // sanitizers. Its sessions listed once per name are still 150,000.
      {"an OpenCode database of 500 sessions of 4 KB, under 300 names",
       [](const std::string& home) {
         opencode_names(home,
                        "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n < 499) "
                        "INSERT INTO session SELECT 's' || n, NULL, NULL, '/' || printf('%.*c', 1000, 'd'), "
                        "printf('%.*c', 3000, 't'), 1700000000000 + n FROM r;",
                        300);
       },
       "500 500\n"},
  };
  for (const auto& shape : shapes) {
    TempDir t;
    shape.make(t.str());
    const auto got = testing::bounded(30, 256, [&] {
      const std::vector<PastSession> sessions = scan(Roots::under(t.str()), {"/w"});
      std::set<std::string> distinct;
      for (const PastSession& s : sessions) distinct.insert(s.id);
      return fmt::format("{} {}\n", sessions.size(), distinct.size());
    });
    EXPECT_EQ(got, shape.want) << shape.name;
  }
}

// A heavy but ordinary history, scaled down: Claude transcripts of 20 KB to
// 5 MB (their middles holes), Codex rollouts, Gemini logs, Cursor chats a third of which take
// their names from their chat stores, and an OpenCode database, each source's sessions spread
// over the same weeks.
struct History {
  static constexpr int kClaude = 300, kCodex = 100, kGemini = 30, kCursor = 30, kOpenCode = 300;
  static constexpr std::int64_t kStart = 1700000000, kSpan = 30 * 86400;

  // The time of a source's k-th of n sessions: spread evenly, no two sources' at the same second.
  static std::int64_t at(int k, int n, int source) { return kStart + k * (kSpan / n) + source; }

  explicit History(const std::string& home) {
    for (int k = 0; k < kClaude; ++k) {
      const std::string path = fmt::format("{}/.claude/projects/p{}/c{}.jsonl", home, k % 20, k);
      const std::uint64_t len = 20'000 + static_cast<std::uint64_t>(k) * 7919 * 211 % 4'980'000;
      const std::string head = claude(fmt::format("Claude {}", k), "/w/claude");
      const std::string tail = R"({"type":"assistant","message":{"content":"done"}})" "\n";
      fs::create_directories(fs::path(path).parent_path());
      {
        std::ofstream f(path, std::ios::binary);
        f << head;
        f.seekp(static_cast<std::streamoff>(len - tail.size()));
        f << tail;
      }
      set_mtime(path, at(k, kClaude, 0));
    }
    for (int k = 0; k < kCodex; ++k)
      put_at(fmt::format("{}/.codex/sessions/2025/01/{:02}/rollout-{}.jsonl", home, k % 28 + 1, k),
             testing::jsonl({fmt::format(R"({{"type":"session_meta","payload":{{"id":"x{}","cwd":"/w/codex"}}}})", k),
                             fmt::format(R"({{"type":"event_msg","payload":{{"type":"user_message","message":"Codex {}"}}}})", k)}),
             at(k, kCodex, 1));
    for (int k = 0; k < kGemini; ++k)
      put_at(fmt::format("{}/.gemini/tmp/h{}/chats/session-{}.jsonl", home, k % 5, k),
             testing::jsonl({fmt::format(R"({{"sessionId":"g{}"}})", k),
                             fmt::format(R"({{"type":"user","content":"Gemini {}"}})", k)}),
             at(k, kGemini, 2));
    for (int k = 0; k < kCursor; ++k) {
      const std::string chat = fmt::format("{}/.cursor/chats/h{}/u{}", home, k % 3, k);
      if (k % 3 == 0) {
        sql(chat + "/store.db", "CREATE TABLE meta(key TEXT, value TEXT); INSERT INTO meta VALUES('0', hex('{\"name\":\"Store " +
                                     std::to_string(k) + "\"}'));");
        put_at(chat + "/meta.json", R"({"cwd":"/w/cursor"})", at(k, kCursor, 3));
      } else {
        put_at(chat + "/meta.json", fmt::format(R"({{"cwd":"/w/cursor","title":"Cursor {}"}})", k), at(k, kCursor, 3));
      }
    }
    opencode_names(home,
                   fmt::format("WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n < {}) "
                               "INSERT INTO session SELECT 'o' || n, NULL, NULL, '/w/opencode', 'OpenCode ' || n, "
                               "({} + n * {} + 4) * 1000 FROM r;",
                               kOpenCode - 1, kStart, kSpan / kOpenCode),
                   1);
  }
};

// A read that takes 2 ms, as one over a network file system does, on the clock that the scan's
// budget runs on; nothing else moves that clock, so that the work between the reads, which a
// loaded machine running the sanitizers stretches past any share, costs the budget nothing.
std::atomic<std::chrono::steady_clock::rep> g_read_time{0};
void slow_read() { g_read_time += std::chrono::steady_clock::duration(std::chrono::milliseconds(2)).count(); }
std::chrono::steady_clock::time_point read_time() {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(g_read_time.load()));
}

// Forgets every file and database of the scans before: the next scan reads everything.
void forget_everything() { scan(Roots::under("/nonexistent-home"), {}); }

// The scan's budget bounds each source's share of the work, not its place in the order: on a slow
// file system, where the transcripts alone take longer than the whole budget, every source's
// newest sessions are still read, Cursor's chat stores and OpenCode's database included; what
// the budget left out is logged once and read by the next scans.
TEST(Scan, EverySourceGetsItsShareOfTheBudget) {
  TempDir t;
  const Roots r = Roots::under(t.str());
  const History history(t.str());
  forget_everything();
  const std::vector<PastSession> exact = scan(r, {});
  ASSERT_EQ(exact.size(), 500u);
  forget_everything();

  struct SlowReads {
    SlowReads() {
      history::set_read_hook_for_testing(slow_read);
      history::set_budget_clock_for_testing(read_time);
    }
    ~SlowReads() {
      history::set_read_hook_for_testing(nullptr);
      history::set_budget_clock_for_testing(nullptr);
    }
  } slow;
  // Read whole, this history takes some 900 reads: 1.8 s, nearly twice the budget.
  const auto budget = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  log::Capture cap;
  const std::vector<PastSession> first = scan(r, {}, history::kScanSteps, budget);
  EXPECT_LT(std::chrono::steady_clock::now() - start, hang_guard(std::chrono::seconds(60)));
  for (const CLIAgent agent : {CLIAgent::Claude, CLIAgent::Codex, CLIAgent::Gemini, CLIAgent::Cursor, CLIAgent::OpenCode}) {
    int newest = 0;
    for (const PastSession& s : exact) {
      if (s.agent == agent && ++newest <= 5) {
        EXPECT_THAT(first, ::testing::Contains(s));
      }
    }
  }
  EXPECT_THAT(cap.messages(log::Level::Warn), ::testing::ElementsAre(::testing::HasSubstr(" Claude files")));

  // Each scan reads on where the last one stopped.
  std::vector<PastSession> later = first;
  for (int round = 0; round < 30 && later != exact; ++round) {
    cap.clear();
    later = scan(r, {}, history::kScanSteps, budget);
    EXPECT_LE(cap.messages(log::Level::Warn).size(), 1u);
  }
  EXPECT_EQ(later, exact);
}

TEST(DirKey, Md5OfTheDirectorysText) {
  EXPECT_EQ(history::dir_key("").value(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(history::dir_key("/home/u/proj").value(), "4fafce67053eea06f159a78f7ef15755");
  EXPECT_EQ(history::dir_key("\xff").value(), history::dir_key("\uFFFD").value());
}

TEST(Scan, ConcurrentScansAgree) {
  TempDir t;
  const Roots r = Roots::under(t.str());
  for (int i = 0; i < 50; ++i) put_at(t / fmt::format(".claude/projects/p/s{}.jsonl", i), claude("t"), 1000 + i);
  opencode_rows(t / ".local/share/opencode/opencode.db", {{"db", 5000}});
  std::vector<std::vector<PastSession>> results(4);
  std::vector<std::thread> threads;
  for (auto& out : results) threads.emplace_back([&] { out = scan(r, {}); });
  for (auto& th : threads) th.join();
  for (const auto& got : results) {
    EXPECT_EQ(got.size(), 51u);
    EXPECT_EQ(got, results[0]);
  }
}

}  // namespace
}  // namespace wexo::host
