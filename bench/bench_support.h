// A reporter that prints how our benchmarks compare with their peers. The JSON peer is in
// nlohmann_peer.h, apart, so that benchmarks without it do not compile nlohmann-json.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// After the usual table, prints how many times as fast each of our benchmarks ran as its named
// peer in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of (ours, peer) benchmark function names.
  RatioReporter(std::initializer_list<std::pair<std::string, std::string>> pairs) : pairs_(pairs) {}
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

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
