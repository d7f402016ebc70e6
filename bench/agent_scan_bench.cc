// The past-session scan of 500 one-megabyte agent transcripts, with its file cache empty (cold)
// and full (warm), against `cat` of the same files to /dev/null. The files sit in the page cache
// for all three: "cold" is about the scan's own cache, not the disk.
//
// And a heavy but ordinary history of several agents read as over a network file system, each
// read of the scan made to wait 2, 10 or 25 ms: the first scan's time, and how many of each
// source's sessions it lists (the counters) against how many belong among the newest 500 (the
// counters ending in "_exact").
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "bench_support.h"
#include "host/history/history.h"

// Times the past-session scan over two made-up home folders in the temp directory, each built on
// first use, kept for the whole run and removed at exit. Fixture serves the cold, warm and cat
// benchmarks; History serves the slow-read one. The scan remembers files from one call to the
// next, so each scan benchmark first brings that memory to the state it wants, by scanning an
// empty home or the real one, outside the timed part. The read hook is process-wide too, and is
// taken off again after each timed scan.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using wexo::host::history::Roots;
using wexo::records::CLIAgent;
using wexo::records::PastSession;

constexpr int kFiles = 500;
constexpr std::size_t kFileBytes = 1 << 20;

// One Claude transcript of about a megabyte: a prompt first, assistant turns, an AI title last.
std::string transcript(int n) {
  std::string out = fmt::format(
      R"({{"type":"user","cwd":"/home/u/proj{}","gitBranch":"main","message":{{"role":"user","content":"Fix the flaky test number {} in the parser"}}}})"
      "\n",
      n, n);
  // A turn is 1,061 bytes, so nearly a thousand of them lie between the prompt and the title.
  const std::string turn =
      R"({"type":"assistant","cwd":"/home/u/proj","message":{"role":"assistant","content":[{"type":"text","text":")" +
      std::string(900, 'w') + R"("}],"usage":{"input_tokens":1234,"output_tokens":567}}})" + "\n";
  const std::string title = R"({"type":"ai-title","aiTitle":"Parser test fix"})" "\n";
  while (out.size() + turn.size() + title.size() <= kFileBytes) out += turn;
  out += title;
  // Blanks bring the file to exactly 1 MiB with its last newline. The loop leaves room for the
  // title, so the resize can cut at most one byte, the title's own newline, which the next line
  // puts back.
  out.resize(kFileBytes - 1, ' ');
  out += "\n";
  return out;
}

struct Fixture {
  std::string home;
  std::vector<std::string> files;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "wexo-scan-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a buffer of its own to change.
    home = ::mkdtemp(tmpl.data());
    for (int i = 0; i < kFiles; ++i) {
      // 25 project folders of 20 files each: files 0, 25, 50 and so on share proj0.
      std::string dir = fmt::format("{}/.claude/projects/proj{}", home, i % 25);
      fs::create_directories(dir);
      std::string path = fmt::format("{}/s{:03}.jsonl", dir, i);
      // The temporary stream closes at the end of the statement, so the whole file is written
      // before anything reads it.
      std::ofstream(path, std::ios::binary) << transcript(i);
      files.push_back(path);
    }
  }
  ~Fixture() { fs::remove_all(home); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ScanCold(benchmark::State& s) {
  Fixture& f = fixture();
  const Roots roots = Roots::under(f.home);
  // Nothing creates this folder, so a scan of it finds no sessions.
  const Roots empty = Roots::under(f.home + "/nothing");
  std::size_t sessions = 0;
  for (auto _ : s) {
    s.PauseTiming();
    wexo::host::history::scan(empty, {});  // forgets every file of the last scan
    s.ResumeTiming();
    sessions = wexo::host::history::scan(roots, {}).size();
  }
  s.counters["sessions"] = static_cast<double>(sessions);
  // Counts the files' full size, 500 * 1,048,576 = 524,288,000 bytes a round, however much the
  // scan reads of them, so that the rate compares with that of cat.
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * kFiles * kFileBytes);
}

void BM_ScanWarm(benchmark::State& s) {
  Fixture& f = fixture();
  const Roots roots = Roots::under(f.home);
  // Fills the cache before the clock starts, so that even the first timed round is warm.
  wexo::host::history::scan(roots, {});
  std::size_t sessions = 0;
  for (auto _ : s) sessions = wexo::host::history::scan(roots, {}).size();
  s.counters["sessions"] = static_cast<double>(sessions);
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * kFiles * kFileBytes);
}

void BM_Cat(benchmark::State& s) {
  Fixture& f = fixture();
  // The array points into the fixture's own strings, which outlive every spawn, and ends with the
  // null that posix_spawnp requires.
  std::vector<char*> argv{const_cast<char*>("cat")};
  for (auto& p : f.files) argv.push_back(p.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : s) {
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, not -1. The wait below is inside the timed
    // loop, so a round runs from starting cat to its exit.
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) {
      s.SkipWithError("cat did not start");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * kFiles * kFileBytes);
}

// The history: 3,000 Claude transcripts of 20 KB to 5 MB (their middles holes), 1,000 Codex
// rollouts, 300 Gemini logs, 300 Cursor chats a third of which take their names from their chat
// stores, and an OpenCode database of 3,000 sessions, each source's spread over the same year.
struct History {
  static constexpr std::int64_t kStart = 1700000000, kSpan = 365 * 86400;
  // The steps are 10,512 s for 3,000 sessions, 31,536 s for 1,000 and 105,120 s for 300, each a
  // multiple of the first. Without the source's own offset of 0 to 4 s, Claude's session 3 and
  // Codex's session 1 would share a time, and the order of the newest would be ambiguous.
  static std::int64_t at(int k, int n, int source) { return kStart + k * (kSpan / n) + source; }

  std::string home;
  History() {
    std::string tmpl = (fs::temp_directory_path() / "wexo-history-bench-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    for (int k = 0; k < 3000; ++k) {
      // Scatters the lengths between 20,000 and 4,999,999 bytes: k = 1 gives 1,690,909 and k = 3
      // gives 52,727. The product passes 5 billion at the last k, hence the 64-bit arithmetic.
      const std::uint64_t len = 20'000 + static_cast<std::uint64_t>(k) * 7919 * 211 % 4'980'000;
      const std::string tail = R"({"type":"ai-title","aiTitle":"Parser test fix"})" "\n";
      std::ofstream f(file(fmt::format(".claude/projects/p{}/c{}.jsonl", k % 40, k)), std::ios::binary);
      f << fmt::format(R"({{"type":"user","cwd":"/w/c","message":{{"content":"Claude {}"}}}})" "\n", k);
      // Seeking past the end before writing leaves the hole, and places the title so that the file
      // is exactly `len` bytes long.
      f.seekp(static_cast<std::streamoff>(len - tail.size()));
      f << tail;
      // Closed before stamping, as a later flush would set the modification time back to now.
      f.close();
      stamp(fmt::format(".claude/projects/p{}/c{}.jsonl", k % 40, k), at(k, 3000, 0));
    }
    // The dated folder does not follow the file's time: k = 999, the newest, lands in 04/20, but k
    // = 11 in 12/12.
    for (int k = 0; k < 1000; ++k)
      put(fmt::format(".codex/sessions/2025/{:02}/{:02}/rollout-{}.jsonl", k % 12 + 1, k % 28 + 1, k),
          fmt::format(R"({{"type":"session_meta","payload":{{"id":"x{}","cwd":"/w/x"}}}})" "\n"
                      R"({{"type":"event_msg","payload":{{"type":"user_message","message":"Codex {}"}}}})" "\n",
                      k, k),
          at(k, 1000, 1));
    for (int k = 0; k < 300; ++k)
      put(fmt::format(".gemini/tmp/h{}/chats/session-{}.jsonl", k % 10, k),
          fmt::format(R"({{"sessionId":"g{}"}})" "\n" R"({{"type":"user","content":"Gemini {}"}})" "\n", k, k),
          at(k, 300, 2));
    for (int k = 0; k < 300; ++k) {
      const std::string chat = fmt::format(".cursor/chats/h{}/u{}", k % 10, k);
      // These chats have no title in meta.json; their name is only in the store, as hex-encoded
      // JSON.
      if (k % 3 == 0) {
        sql(file(chat + "/store.db"), fmt::format("CREATE TABLE meta(key TEXT, value TEXT); INSERT INTO meta "
                                                  "VALUES('0', hex('{{\"name\":\"Store {}\"}}'));",
                                                  k));
        put(chat + "/meta.json", R"({"cwd":"/w/u"})", at(k, 300, 3));
      } else {
        put(chat + "/meta.json", fmt::format(R"({{"cwd":"/w/u","title":"Cursor {}"}})", k), at(k, 300, 3));
      }
    }
    // The same spacing as at(n, 3000, 4), but in milliseconds, hence the factor of 1,000. The
    // message and part tables stay empty.
    sql(file(".local/share/opencode/opencode.db"),
        fmt::format("CREATE TABLE session(id TEXT PRIMARY KEY, parent_id TEXT, time_archived INTEGER, directory TEXT,"
                    " title TEXT, time_updated INTEGER); CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT,"
                    " time_created INTEGER, data TEXT); CREATE TABLE part(id TEXT PRIMARY KEY, message_id TEXT, data TEXT);"
                    "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n < 2999) "
                    "INSERT INTO session SELECT 'o' || n, NULL, NULL, '/w/o', 'OpenCode ' || n, ({} + n * {} + 4) * 1000 "
                    "FROM r;",
                    kStart, kSpan / 3000));
  }
  ~History() { fs::remove_all(home); }

  std::string file(const std::string& rel) const {
    // Makes the parent folders first, since neither a file stream nor SQLite creates them.
    fs::create_directories(fs::path(home + "/" + rel).parent_path());
    return home + "/" + rel;
  }
  void stamp(const std::string& rel, std::int64_t secs) const {
    // Leaves the access time alone and sets only the modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), 0}};
    ::utimensat(AT_FDCWD, (home + "/" + rel).c_str(), times, 0);
  }
  void put(const std::string& rel, const std::string& bytes, std::int64_t secs) const {
    std::ofstream(file(rel), std::ios::binary) << bytes;
    stamp(rel, secs);
  }
  static void sql(const std::string& path, const std::string& text) {
    sqlite3* db = nullptr;
    // SQLite usually hands back a handle even when opening fails, so the close below runs either
    // way.
    if (::sqlite3_open(path.c_str(), &db) == SQLITE_OK) ::sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
    ::sqlite3_close(db);
  }
};

// The hook takes no arguments, so the benchmark passes it the wait through this global.
std::atomic<int> read_wait_ms{0};
void wait_to_read() { std::this_thread::sleep_for(std::chrono::milliseconds(read_wait_ms.load())); }

// Forgets every file and database of the scans before.
void forget() { wexo::host::history::scan(Roots::under("/nonexistent-home"), {}); }

std::map<CLIAgent, int> by_source(const std::vector<PastSession>& sessions) {
  std::map<CLIAgent, int> out;
  // A source without sessions gets no entry, so readers of the map must check before using at().
  for (const PastSession& s : sessions) ++out[s.agent];
  return out;
}

void BM_SlowHistoryFirstScan(benchmark::State& s) {
  // The function runs once for each wait; the statics keep one history and one exact result for
  // them all.
  static const History history;
  const Roots roots = Roots::under(history.home);
  // Computed while no hook is set, so this reference scan is not slowed.
  static const std::vector<PastSession> exact = [&] {
    forget();
    return wexo::host::history::scan(roots, {});
  }();
  std::vector<PastSession> got;
  for (auto _ : s) {
    s.PauseTiming();
    // Comes before the hook is set, so the emptying scan does not wait.
    forget();
    read_wait_ms = static_cast<int>(s.range(0));
    wexo::host::history::set_read_hook_for_testing(wait_to_read);
    s.ResumeTiming();
    got = wexo::host::history::scan(roots, {});
    s.PauseTiming();
    wexo::host::history::set_read_hook_for_testing(nullptr);
    s.ResumeTiming();
  }
  const auto want = by_source(exact);
  const auto have = by_source(got);
  for (const CLIAgent a : {CLIAgent::Claude, CLIAgent::Codex, CLIAgent::Gemini, CLIAgent::Cursor, CLIAgent::OpenCode}) {
    const std::string name(wexo::records::wire_name(a));
    // From the last round's scan; a figure below its "_exact" twin means that the slow scan left
    // sessions of that source out.
    s.counters[name] = have.count(a) ? have.at(a) : 0;
    s.counters[name + "_exact"] = want.count(a) ? want.at(a) : 0;
  }
}

// Real time, because cat's work is done in another process, whose processor time would not count
// here.
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
// One round per wait, given in milliseconds, as each is meant to be a first scan.
BENCHMARK(BM_SlowHistoryFirstScan)->Arg(2)->Arg(10)->Arg(25)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The slow-history benchmark has no peer, so it appears only in the table. A pair is printed
  // only if both of its benchmarks ran.
  bench::RatioReporter reporter({{"BM_ScanCold", "BM_Cat"}, {"BM_ScanWarm", "BM_Cat"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
