// The past-session scan of 500 one-megabyte agent transcripts, with its file cache empty (cold)
// and full (warm), against `cat` of the same files to /dev/null. The files sit in the page cache
// for all three: "cold" is about the scan's own cache, not the disk.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "bench_support.h"
#include "host/history/history.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using wexo::host::history::Roots;

constexpr int kFiles = 500;
constexpr std::size_t kFileBytes = 1 << 20;

// One Claude transcript of about a megabyte: a prompt first, assistant turns, an AI title last.
std::string transcript(int n) {
  std::string out = fmt::format(
      R"({{"type":"user","cwd":"/home/u/proj{}","gitBranch":"main","message":{{"role":"user","content":"Fix the flaky test number {} in the parser"}}}})"
      "\n",
      n, n);
  const std::string turn =
      R"({"type":"assistant","cwd":"/home/u/proj","message":{"role":"assistant","content":[{"type":"text","text":")" +
      std::string(900, 'w') + R"("}],"usage":{"input_tokens":1234,"output_tokens":567}}})" + "\n";
  const std::string title = R"({"type":"ai-title","aiTitle":"Parser test fix"})" "\n";
  while (out.size() + turn.size() + title.size() <= kFileBytes) out += turn;
  out += title;
  out.resize(kFileBytes - 1, ' ');
  out += "\n";
  return out;
}

struct Fixture {
  std::string home;
  std::vector<std::string> files;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "wexo-scan-bench-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    for (int i = 0; i < kFiles; ++i) {
      std::string dir = fmt::format("{}/.claude/projects/proj{}", home, i % 25);
      fs::create_directories(dir);
      std::string path = fmt::format("{}/s{:03}.jsonl", dir, i);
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
  const Roots empty = Roots::under(f.home + "/nothing");
  std::size_t sessions = 0;
  for (auto _ : s) {
    s.PauseTiming();
    wexo::host::history::scan(empty, {});  // forgets every file of the last scan
    s.ResumeTiming();
    sessions = wexo::host::history::scan(roots, {}).size();
  }
  s.counters["sessions"] = static_cast<double>(sessions);
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * kFiles * kFileBytes);
}

void BM_ScanWarm(benchmark::State& s) {
  Fixture& f = fixture();
  const Roots roots = Roots::under(f.home);
  wexo::host::history::scan(roots, {});
  std::size_t sessions = 0;
  for (auto _ : s) sessions = wexo::host::history::scan(roots, {}).size();
  s.counters["sessions"] = static_cast<double>(sessions);
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * kFiles * kFileBytes);
}

void BM_Cat(benchmark::State& s) {
  Fixture& f = fixture();
  std::vector<char*> argv{const_cast<char*>("cat")};
  for (auto& p : f.files) argv.push_back(p.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : s) {
    pid_t pid = 0;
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

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter({{"BM_ScanCold", "BM_Cat"}, {"BM_ScanWarm", "BM_Cat"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
