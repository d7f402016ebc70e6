// Runs every fuzz target on its seeds and on every finding kept from earlier runs, without a
// fuzzing engine, so that a fixed finding stays fixed in the ordinary suite.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_registry.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFuzzDir = fs::path(WEXO_SOURCE_DIR) / "fuzz";

std::vector<fs::path> inputs_of(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, SeedsAndKeptFindingsRunCleanly) {
  const auto target = wexo::fuzz::registry().at(GetParam());
  const auto seeds = inputs_of(kFuzzDir / "corpus" / GetParam());
  EXPECT_FALSE(seeds.empty()) << "no seeds under fuzz/corpus/" << GetParam();
  auto all = seeds;
  for (auto& p : inputs_of(kFuzzDir / "regressions" / GetParam())) all.push_back(p);
  for (const auto& p : all) {
    SCOPED_TRACE(p.string());
    const std::string bytes = contents(p);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    // A kept time-out ran for seconds or for ever; fixed, it takes a moment even under the
    // sanitizers. The bound only tells a hang from a run.
    if (p.filename().string().starts_with("timeout-")) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "a kept time-out is slow again";
    }
  }
}

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const auto& [name, _] : wexo::fuzz::registry()) names.push_back(name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(target_names()),
                         [](const auto& info) { return info.param; });

// A seed or finding directory whose name matches no target would never be replayed.
TEST(FuzzReplayLayout, EveryInputDirectoryNamesATarget) {
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = kFuzzDir / kind;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_TRUE(wexo::fuzz::registry().contains(e.path().filename().string()))
          << "fuzz/" << kind << "/" << e.path().filename().string() << " names no target";
    }
  }
}

}  // namespace
