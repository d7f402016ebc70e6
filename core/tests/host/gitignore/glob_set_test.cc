// Many patterns matched together decide as each would alone: a pattern's positions may lie
// anywhere in the set's words, so a step that loses what crosses from one word to the next shows
// as a pattern that matches alone and not in the set (or the other way round).
#include "host/gitignore/glob_set.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wexo::host {
namespace {

TEST(GlobSet, ManyPatternsDecideAsEachAlone) {
  std::mt19937 rng(4211);
  const auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  // Short enough that a pattern alone fits in one word and crosses none.
  const std::vector<std::string> parts = {"a", "b", "ab", "*", "?", "**", "**/", "*a", "b*", "[ab]", "[!a]", "\\*",
                                          "a?b", "/", "a/", "*/", "**/a", "[[:alpha:]]", "?*"};
  const std::vector<std::string> texts_parts = {"a", "b", "ab", "ba", "/", "aa", "*", "bab"};
  for (int round = 0; round < 60; ++round) {
    const bool pathname = round % 2 == 0;
    std::vector<std::string> patterns;
    const int count = 20 + static_cast<int>(rng() % 150);
    for (int i = 0; i < count; ++i) {
      std::string p;
      for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) p += pick(parts);
      patterns.push_back(std::move(p));
    }
    GlobSet set;
    std::vector<GlobSet> alone(patterns.size());
    std::uint32_t value = 0;
    std::vector<std::uint32_t> values(patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      const bool dir_only = rng() % 4 == 0;
      // Some patterns carry a literal part before them, as an anchored rule's is.
      const std::string literal = rng() % 3 == 0 ? pick(texts_parts) : "";
      if (set.add(literal, patterns[i], pathname, value + 1, dir_only)) values[i] = ++value;
      ASSERT_EQ(alone[i].add(literal, patterns[i], pathname, values[i], dir_only), values[i] != 0);
      alone[i].finish();
    }
    set.finish();
    for (int t = 0; t < 200; ++t) {
      std::string text;
      for (int n = static_cast<int>(rng() % 8); n > 0; --n) text += pick(texts_parts);
      for (const bool is_dir : {false, true}) {
        std::uint32_t expected = 0;
        for (std::size_t i = 0; i < patterns.size(); ++i)
          if (values[i] != 0) expected = std::max(expected, alone[i].match(text, is_dir));
        ASSERT_EQ(set.match(text, is_dir), expected) << "round " << round << " text [" << text << "] dir " << is_dir;
      }
    }
  }
}

}  // namespace
}  // namespace wexo::host
