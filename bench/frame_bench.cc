// Frame codec throughput through a Unix socket pair, side by side with a raw write/read loop
// moving the same bytes in the same pieces (one write per frame, the reader filling exactly one
// frame's bytes per step). The ratio framed/raw is reported as the "vs_raw" counter.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "protocol/frame.h"

namespace {

using wexo::protocol::kFrameHeader;

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    a = fds[0];
    b = fds[1];
    int size = 262144;  // what a pane connection asks for
    for (int fd : fds) {
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
  }
  ~Pair() {
    ::close(a);
    ::close(b);
  }
};

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) std::abort();
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void read_all(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) std::abort();
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

// One iteration moves `count` frames of `size` payload bytes.
void framed(benchmark::State& state, std::size_t size, int count) {
  Pair pair;
  std::string payload(size, 'x');
  wexo::protocol::Frame frame;
  for (auto _ : state) {
    std::thread writer([&] {
      for (int i = 0; i < count; ++i) {
        if (!wexo::protocol::write_frame(pair.a, 3, payload)) std::abort();
      }
    });
    for (int i = 0; i < count; ++i) {
      if (!wexo::protocol::read_frame_into(pair.b, frame) || frame.payload.size() != size) std::abort();
      benchmark::DoNotOptimize(frame.payload.data());
    }
    writer.join();
  }
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(size + kFrameHeader));
}

// split_reads: the reader takes the 5 header bytes and then the payload, as any reader of a
// length-prefixed stream without read-ahead must; otherwise it reads each frame's bytes at once.
void raw(benchmark::State& state, std::size_t size, int count, bool split_reads) {
  Pair pair;
  std::string wire(size + kFrameHeader, 'x');
  std::string in(wire.size(), '\0');
  for (auto _ : state) {
    std::thread writer([&] {
      for (int i = 0; i < count; ++i) write_all(pair.a, wire.data(), wire.size());
    });
    for (int i = 0; i < count; ++i) {
      if (split_reads) {
        read_all(pair.b, in.data(), kFrameHeader);
        read_all(pair.b, in.data() + kFrameHeader, size);
      } else {
        read_all(pair.b, in.data(), in.size());
      }
      benchmark::DoNotOptimize(in.data());
    }
    writer.join();
  }
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(wire.size()));
}

constexpr std::size_t kBig = wexo::protocol::MAX_FRAME;
constexpr std::size_t kSmall = 4096;
constexpr int kSmallCount = 4096;  // 16 MiB of 4 KiB frames per iteration

void BM_Frame64MiB(benchmark::State& s) { framed(s, kBig, 1); }
void BM_Raw64MiB(benchmark::State& s) { raw(s, kBig, 1, false); }
void BM_Frame4KiBStream(benchmark::State& s) { framed(s, kSmall, kSmallCount); }
void BM_Raw4KiBStream(benchmark::State& s) { raw(s, kSmall, kSmallCount, false); }
void BM_Raw4KiBStreamSplitReads(benchmark::State& s) { raw(s, kSmall, kSmallCount, true); }

BENCHMARK(BM_Frame64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raw64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame4KiBStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raw4KiBStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raw4KiBStreamSplitReads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output plus, at the end, each framed case's throughput as a fraction of its raw peers
// (from the medians when the run has repetitions, which the machine's noise makes advisable).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        median_[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration) {
        last_[name] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto time = [&](const char* name) {
      auto m = median_.find(name);
      if (m != median_.end()) return m->second;
      auto l = last_.find(name);
      return l != last_.end() ? l->second : 0.0;
    };
    auto ratio = [&](const char* framed, const char* raw) {
      if (time(framed) > 0 && time(raw) > 0)
        std::printf("%s vs %s: %.2f of the raw throughput\n", framed, raw, time(raw) / time(framed));
    };
    ratio("BM_Frame64MiB", "BM_Raw64MiB");
    ratio("BM_Frame4KiBStream", "BM_Raw4KiBStreamSplitReads");
    ratio("BM_Frame4KiBStream", "BM_Raw4KiBStream");
  }

 private:
  std::map<std::string, double> median_, last_;
};

}  // namespace

int main(int argc, char** argv) {
  // Without arguments: five repetitions each, compared by their medians.
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=5";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  if (argc == 1) {
    args.push_back(reps);
    args.push_back(aggregates);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
