#include "base/shared_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wexo {
namespace {

struct Pair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  bool operator==(const Pair&) const = default;
};

// Values cut from an arena keep their bytes after the arena and their siblings are gone, across
// the arena's move to new blocks (small ones, then huge-page ones) and for a value too large for
// any block.
TEST(SharedText, ArenaValuesOutliveTheArenaAndEachOther) {
  std::vector<SharedText> texts;
  std::vector<CompactList<Pair>> lists;
  std::vector<std::string> want;
  {
    TextArena arena;
    for (std::size_t i = 0; i < 200'000; ++i) {
      want.push_back("line " + std::to_string(i) + std::string(i % 97, 'x'));
      texts.push_back(arena.text(want.back()));
      const std::vector<Pair> items(i % 4, Pair{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i % 4)});
      lists.push_back(arena.list(std::span<const Pair>(items)));
    }
    const std::string big(3u << 20, 'b');
    texts.push_back(arena.write(big.size(), [&](char* out) {
      big.copy(out, big.size());
      return big.size() - 1;  // a text may use less than the room it asked for
    }));
    want.push_back(big.substr(1));
  }
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) texts[i] = SharedText();  // drop every other
  for (std::size_t i = 1; i < texts.size(); i += 2) ASSERT_EQ(texts[i], want[i]) << i;
  EXPECT_EQ(texts.back(), want.back());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    ASSERT_EQ(lists[i].size(), i % 4) << i;
    for (const Pair& p : lists[i]) ASSERT_EQ(p, (Pair{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i % 4)}));
  }
}

TEST(SharedText, CopiesAndMovesShareAndCompareByContent) {
  SharedText a("some text");
  SharedText b = a;
  SharedText c = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b, c);
  EXPECT_EQ(b, "some text");
  EXPECT_EQ(b, std::string("some text"));
  EXPECT_LT(b, SharedText("some texts"));
  b = SharedText("");
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(c.view(), "some text");

  const CompactList<Pair> one{{1, 2}};
  const CompactList<Pair> three{{1, 2}, {3, 4}, {5, 6}};
  CompactList<Pair> copy = three;
  EXPECT_EQ(copy, three);
  EXPECT_NE(copy, one);
  copy = one;
  EXPECT_EQ(copy, one);
  EXPECT_EQ(copy.front(), (Pair{1, 2}));
  EXPECT_EQ(three[2], (Pair{5, 6}));
  EXPECT_TRUE(CompactList<Pair>().empty());
}

}  // namespace
}  // namespace wexo
