// Decoding a large array of records with the record codec, parsing it into the generic value, and
// writing that value compactly, each beside RapidJSON doing the same work in the same run: its
// DOM parse with UTF-8 validation and exact floats (the checks our reader makes), and its Writer
// of that DOM. nlohmann-json's DOM parse is kept as a second, slower peer. The ratios are printed
// at the end.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <cstdio>
#include <optional>
#include <string>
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

BENCHMARK(BM_RecordCodec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenericValue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Writer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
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
                                {"BM_RecordCodec", "BM_NlohmannDom"},
                                {"BM_GenericValue", "BM_NlohmannDom"}};
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
