// Pieces that the benchmarks share: the peer they compare with, and a reporter that prints the
// ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The peer of every decoding benchmark: nlohmann-json's DOM parse of the same text.
inline void nlohmann_dom(benchmark::State& s, const std::string& text) {
  for (auto _ : s) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc.size());
  }
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

// After the usual table, prints how many times as fast each of our benchmarks ran as its named
// peer in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of (ours, peer) benchmark function names.
  RatioReporter(std::initializer_list<std::pair<std::string, std::string>> pairs) : pairs_(pairs) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [ours, peer] : pairs_)
      if (seconds_.count(ours) && seconds_.count(peer))
        std::printf("%s is %.2fx as fast as %s\n", ours.c_str(), seconds_[peer] / seconds_[ours], peer.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> seconds_;
};

}  // namespace bench
