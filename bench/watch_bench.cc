// Starting a directory watch over 1,000, 4,000 and 16,000 folders (and ending it), against a
// raw loop of `inotify_add_watch` over the same folders with the same mask (and closing its
// descriptor). The watch's own work is what it adds to the kernel's: its tables of paths and each
// folder's canonical path.
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "host/local_host.h"
#include "host/watch_stream.h"
#include "host/watch/notifier.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSizes[] = {1'000, 4'000, 16'000};

// 16,000 folders, a hundred to a parent, as in a repository's tree.
struct Folders {
  std::string root;
  std::vector<wexo::host::Path> all;
  Folders() {
    std::string tmpl = (fs::temp_directory_path() / "wexo-watch-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    for (int i = 0; i < kSizes[std::size(kSizes) - 1]; ++i) {
      all.push_back(fmt::format("{}/pkg{:03}/src{:05}", root, i / 100, i));
      fs::create_directories(all.back());
    }
  }
  ~Folders() { fs::remove_all(root); }
  std::vector<wexo::host::Path> first(std::size_t n) const { return {all.begin(), all.begin() + static_cast<long>(n)}; }
};

const Folders& folders() {
  static const Folders f;
  return f;
}

void BM_Watch(benchmark::State& s, std::size_t n) {
  const auto dirs = folders().first(n);
  wexo::host::HostHandle host = wexo::host::LocalHost::make();
  for (auto _ : s) {
    auto w = host->watch(dirs);
    if (!w) return s.SkipWithError(w.error().to_string().c_str());
  }
}

void BM_RawInotify(benchmark::State& s, std::size_t n) {
  const auto dirs = folders().first(n);
  for (auto _ : s) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return s.SkipWithError("inotify_init1");
    for (const auto& d : dirs)
      if (::inotify_add_watch(fd, d.c_str(), wexo::host::watch::kInotifyMask) < 0) {
        ::close(fd);
        return s.SkipWithError("inotify_add_watch");
      }
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const int n : kSizes) {
    const std::string ours = fmt::format("BM_Watch/{}", n), raw = fmt::format("BM_RawInotify/{}", n);
    benchmark::RegisterBenchmark(ours.c_str(), BM_Watch, n)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(raw.c_str(), BM_RawInotify, n)->Unit(benchmark::kMillisecond)->UseRealTime();
    pairs.emplace_back(ours, raw);
  }
  bench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
