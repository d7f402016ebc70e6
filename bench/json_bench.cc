// Decoding a large array of records with the record codec, parsing it into the generic value, and
// writing that value compactly, each beside RapidJSON doing the same work in the same run: its
// DOM parse with UTF-8 validation and exact floats (the checks our reader makes), and its Writer
// of that DOM. nlohmann-json's DOM parse is kept as a second, slower peer. Removing each of 100,000
// members of an object one by one is measured beside RapidJSON removing its members one by one.
// The ratios are printed at the end.
//
// `json_bench --peak SHAPE [MiB]` measures memory instead, by hand and not in CI: the peak
// resident memory that parsing one large text adds, over the text's size, for each side in a
// process of its own. SHAPE is `numbers` (an array of small numbers, 1024 MiB by default), `keys`
// (one object of 10^7 members; the size is not used), `nests` (an array of arrays nested 127 deep,
// 256 MiB) or `strings` (an array of one string, 100 MiB).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "nlohmann_peer.h"
#include "json/record.h"

namespace bench {

struct Child {
  uint32_t x = 0;
  std::string label;
};

struct Item {
  uint64_t id = 0;
  std::string name;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  int64_t delta = 0;
  double ratio = 0;
  bool active = false;
  std::vector<Child> children;
  std::optional<uint32_t> limit;
};

}  // namespace bench

template <>
inline constexpr auto wexo::json::schema<bench::Child> = wexo::json::record<bench::Child>(
    "Child", field<&bench::Child::x>("x"), field<&bench::Child::label>("label"));

template <>
inline constexpr auto wexo::json::schema<bench::Item> = wexo::json::record<bench::Item>(
    "Item", field<&bench::Item::id>("id"), field<&bench::Item::name>("name"),
    field<&bench::Item::tags>("tags").defaulted(), field<&bench::Item::note>("note"),
    field<&bench::Item::delta>("delta"), field<&bench::Item::ratio>("ratio"),
    field<&bench::Item::active>("active").defaulted(), field<&bench::Item::children>("children").defaulted(),
    field<&bench::Item::limit>("limit"));

namespace {

// About 3 MB of records with texts (some escaped), integers, floats, nested lists and optionals.
const std::string& corpus() {
  static const std::string text = [] {
    std::vector<bench::Item> items;
    for (uint64_t i = 0; i < 12000; ++i) {
      bench::Item it;
      it.id = i * 7919;
      it.name = "item \"" + std::to_string(i) + "\" in /home/user/projects/wexo";
      for (uint64_t t = 0; t < i % 5; ++t) it.tags.push_back("tag-" + std::to_string(t));
      if (i % 3 == 0) it.note = "note line one\nline two \xc3\xa9";
      it.delta = -static_cast<int64_t>(i * 31);
      it.ratio = static_cast<double>(i) / 7.0;
      it.active = i % 2 == 0;
      for (uint32_t c = 0; c < i % 4; ++c) it.children.push_back({c, "child " + std::to_string(c)});
      if (i % 4 == 1) it.limit = static_cast<uint32_t>(i);
      items.push_back(std::move(it));
    }
    return wexo::json::to_string(items);
  }();
  return text;
}

void BM_RecordCodec(benchmark::State& s) {
  const std::string& text = corpus();
  for (auto _ : s) {
    auto items = wexo::json::from_str<std::vector<bench::Item>>(text);
    if (!items) {
      s.SkipWithError(items.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(items->data());
  }
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

void BM_NlohmannDom(benchmark::State& s) { bench::nlohmann_dom(s, corpus()); }

void BM_GenericValue(benchmark::State& s) {
  const std::string& text = corpus();
  for (auto _ : s) {
    auto doc = wexo::json::parse(text);
    benchmark::DoNotOptimize(doc->is_array());
  }
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

constexpr unsigned kRapidJsonChecks = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;

void BM_RapidJsonDom(benchmark::State& s) {
  const std::string& text = corpus();
  for (auto _ : s) {
    rapidjson::Document doc;
    doc.Parse<kRapidJsonChecks>(text.data(), text.size());
    if (doc.HasParseError()) {
      s.SkipWithError("RapidJSON refused the corpus");
      break;
    }
    benchmark::DoNotOptimize(doc.IsArray());
  }
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

// The corpus as each side's tree, for the writers. Built before the benchmarks run, so that an
// instruction count of a benchmark function (valgrind --toggle-collect) covers only its loop.
const wexo::json::Value& generic_doc() {
  static const wexo::json::Value doc = *wexo::json::parse(corpus());
  return doc;
}
const rapidjson::Document& rapidjson_doc() {
  static const rapidjson::Document doc = [] {
    rapidjson::Document d;
    d.Parse<kRapidJsonChecks>(corpus().data(), corpus().size());
    return d;
  }();
  return doc;
}

void BM_Writer(benchmark::State& s) {
  const std::string& text = corpus();
  const wexo::json::Value& doc = generic_doc();
  for (auto _ : s) {
    std::string out;
    wexo::json::Writer w(out);
    w.value(doc);
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

void BM_RapidJsonWriter(benchmark::State& s) {
  const std::string& text = corpus();
  const rapidjson::Document& doc = rapidjson_doc();
  for (auto _ : s) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    doc.Accept(w);
    benchmark::DoNotOptimize(out.GetString());
  }
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

// Removing every member of a 100,000-member object, one by one in the order they were added.
constexpr int kRemoveMembers = 100000;

std::string member_key(int i) { return "member-" + std::to_string(i); }

void BM_RemoveEach100k(benchmark::State& s) {
  std::vector<std::string> keys;
  for (int i = 0; i < kRemoveMembers; ++i) keys.push_back(member_key(i));
  for (auto _ : s) {
    s.PauseTiming();
    wexo::json::Object o;
    for (const std::string& k : keys) o.insert(k, wexo::json::Value(1));
    s.ResumeTiming();
    for (const std::string& k : keys) o.remove(k);
    benchmark::DoNotOptimize(o.size());
  }
}

// RapidJSON finds a member by a scan, so its members go one by one from the front: what it can do
// in constant time.
void BM_RapidJsonRemoveEach100k(benchmark::State& s) {
  std::vector<std::string> keys;
  for (int i = 0; i < kRemoveMembers; ++i) keys.push_back(member_key(i));
  for (auto _ : s) {
    s.PauseTiming();
    rapidjson::Document d;
    d.SetObject();
    for (const std::string& k : keys) {
      rapidjson::Value name(k.data(), static_cast<rapidjson::SizeType>(k.size()), d.GetAllocator());
      rapidjson::Value one(1);
      d.AddMember(name, one, d.GetAllocator());
    }
    s.ResumeTiming();
    while (d.MemberCount() != 0) d.RemoveMember(d.MemberBegin());
    benchmark::DoNotOptimize(d.MemberCount());
  }
}

BENCHMARK(BM_RecordCodec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenericValue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Writer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveEach100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonRemoveEach100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- peak memory ----

// A text of one of the shapes, about `mib` MiB.
std::string peak_text(std::string_view shape, size_t mib) {
  const size_t target = mib << 20;
  std::string t;
  uint64_t seed = 88172645463325252ULL;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  if (shape == "numbers") {
    t.reserve(target + 8);
    t += '[';
    while (t.size() < target) {
      if (t.size() > 1) t += ',';
      t += std::to_string(next() % 1000);
    }
    t += ']';
  } else if (shape == "keys") {
    t += '{';
    for (int i = 0; i < 10000000; ++i) {
      if (i > 0) t += ',';
      t += "\"k" + std::to_string(i) + "\":" + std::to_string(next() % 100);
    }
    t += '}';
  } else if (shape == "nests") {
    const std::string nest = std::string(126, '[') + std::string(126, ']');
    t.reserve(target + nest.size() + 8);
    t += '[';
    while (t.size() < target) {
      if (t.size() > 1) t += ',';
      t += nest;
    }
    t += ']';
  } else if (shape == "strings") {
    t.reserve(target + 8);
    t += "[\"";
    while (t.size() < target) t += static_cast<char>('a' + next() % 26);
    t += "\"]";
  }
  t.shrink_to_fit();
  return t;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
size_t status_kib(std::string_view field) {
  char buf[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  const std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t at = text.find(std::string(field) + ":");
  return at == std::string_view::npos ? 0 : std::strtoull(buf + at + field.size() + 1, nullptr, 10);
}

// In a child process: the resident memory that `parse` adds at its peak, in bytes.
template <class Parse>
double peak_of(const std::string& text, Parse&& parse, double& seconds) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const size_t before = status_kib("VmRSS");
    // Resets the high-water mark to what is resident now.
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "5", 1) != 1) std::abort();
    ::close(fd);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = parse(text);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double result[2] = {ok ? static_cast<double>(status_kib("VmHWM") - before) * 1024 : -1, took};
    if (::write(fds[1], result, sizeof result) != sizeof result) std::abort();
    std::_Exit(0);
  }
  ::close(fds[1]);
  double result[2] = {-1, 0};
  if (::read(fds[0], result, sizeof result) != sizeof result) result[0] = -1;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  seconds = result[1];
  return result[0];
}

int peak_main(std::string_view shape, size_t mib) {
  const std::string text = peak_text(shape, mib);
  if (text.empty()) {
    std::fprintf(stderr, "unknown shape %.*s (numbers, keys, nests, strings)\n", static_cast<int>(shape.size()),
                 shape.data());
    return 2;
  }
  double ours_s = 0, peer_s = 0;
  const double ours = peak_of(text, [](const std::string& t) { return wexo::json::parse(t).has_value(); }, ours_s);
  const double peer = peak_of(text, [](const std::string& t) {
    rapidjson::Document doc;
    doc.Parse<kRapidJsonChecks>(t.data(), t.size());
    return !doc.HasParseError();
  }, peer_s);
  const double size = static_cast<double>(text.size());
  std::printf("%s: %zu bytes of text; peak over text: ours %.2fx (%.2f s), RapidJSON %.2fx (%.2f s)\n",
              std::string(shape).c_str(), text.size(), ours / size, ours_s, peer / size, peer_s);
  return ours < 0 || peer < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--peak") {
    const std::string_view shape = argv[2];
    const size_t mib = argc >= 4 ? std::strtoull(argv[3], nullptr, 10)
                       : shape == "numbers" ? 1024
                       : shape == "nests"   ? 256
                                            : 100;
    return peak_main(shape, mib);
  }
  benchmark::Initialize(&argc, argv);
  // Each pass of every benchmark here allocates and frees megabytes. glibc raises its thresholds
  // for handing memory back to the system as a program runs, so how often a pass faults its
  // memory in afresh (microseconds a page on a virtual machine) would depend on which benchmarks
  // ran before it. Fixed thresholds keep freed memory for the next pass, for every side alike.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  std::printf("corpus: %zu bytes\n", corpus().size());
  generic_doc();
  rapidjson_doc();
  bench::RatioReporter reporter{{"BM_RecordCodec", "BM_RapidJsonDom"},
                                {"BM_GenericValue", "BM_RapidJsonDom"},
                                {"BM_Writer", "BM_RapidJsonWriter"},
                                {"BM_RemoveEach100k", "BM_RapidJsonRemoveEach100k"},
                                {"BM_RecordCodec", "BM_NlohmannDom"},
                                {"BM_GenericValue", "BM_NlohmannDom"}};
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
