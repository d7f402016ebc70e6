// The peer of every decoding benchmark: nlohmann-json's DOM parse of the same text.
#pragma once

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace bench {

inline void nlohmann_dom(benchmark::State& s, const std::string& text) {
  for (auto _ : s) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc.size());
  }
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

}  // namespace bench
