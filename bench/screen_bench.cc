// Screen replay throughput on generated pane output, side by side with libvterm fed the same bytes
// in the same run; and the heap high-water mark of one replay.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "terminal/pane_output_support.h"
#include "terminal/emulator.h"
#include "terminal/screen.h"

// Heap use of this process, counted through the global allocation functions.
namespace {
std::atomic<std::size_t> g_heap_now{0};
std::atomic<std::size_t> g_heap_peak{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = g_heap_now += malloc_usable_size(p);
  std::size_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  g_heap_now -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

constexpr std::uint16_t kRows = 30, kCols = 120;
constexpr std::size_t kBytes = 50u * 1024 * 1024;

const wexo::terminal::CaptureSegment& segment() {
  static const wexo::terminal::CaptureSegment seg = [] {
    wexo::terminal::testing::PaneOutput gen(2026, {kRows, kCols, false});
    const std::string bytes = gen.make(kBytes);
    return wexo::terminal::CaptureSegment{std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                wexo::records::WinSize{kCols, kRows, 8, 16}};
  }();
  return seg;
}

void BM_ScreenRender(benchmark::State& state) {
  const auto& seg = segment();
  const std::vector<wexo::terminal::CaptureSegment> segs{seg};
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_heap_now.load();
    g_heap_peak = base;
    std::string text = wexo::terminal::screen::render(segs).value();
    benchmark::DoNotOptimize(text.data());
    peak = std::max(peak, g_heap_peak.load() - base);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * seg.bytes.size()));
  state.counters["heap_peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// libvterm's screen with a scrollback of 10,000 lines of cells, then its screen read as text.
void BM_Libvterm(benchmark::State& state) {
  const auto& seg = segment();
  for (auto _ : state) {
    wexo::terminal::testing::VtermPeer peer(kRows, kCols, wexo::terminal::testing::VtermPeer::Keep::kCells, 10000);
    peer.feed(std::string_view(reinterpret_cast<const char*>(seg.bytes.data()), seg.bytes.size()));
    auto lines = peer.lines();
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * seg.bytes.size()));
}

// Line feeds at the bottom of a screen as tall as the emulator allows, against the usual 30 rows:
// each scrolls the whole screen, which should cost the same on either.
void BM_LineFeeds(benchmark::State& state) {
  const std::string bytes(200000, '\n');
  for (auto _ : state) {
    wexo::terminal::Emulator e(static_cast<std::size_t>(state.range(0)), kCols, wexo::terminal::screen::kScrollbackLimit);
    e.feed(bytes);
    benchmark::DoNotOptimize(e.scrollback_size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_ScreenRender)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LineFeeds)->Arg(kRows)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libvterm)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  segment();
  std::printf("replaying %zu bytes of generated pane output at %ux%u\n", segment().bytes.size(), kCols, kRows);
  bench::RatioReporter reporter{{"BM_ScreenRender", "BM_Libvterm"}};
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
