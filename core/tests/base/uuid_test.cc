/*
 * Checks that the accepted spellings of a UUID parse to one value, that malformed text fails with
 * the exact message for its first problem, and that generated values carry the right marker bits.
 * The parsing tests share one sample, which is also the output form: lower case with hyphens.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace wexo {
namespace {

constexpr const char* kText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ParsesEveryStandardFormToOneValue) {
  const Uuid expected = Uuid::parse(kText).value();
  // Bytes keep the order of the text: the first pair, 67, is byte 0 and the last, c8, byte 15.
  EXPECT_EQ(expected.bytes[0], 0x67);
  EXPECT_EQ(expected.bytes[15], 0xC8);
  for (const char* form : {"67e5504410b1426f9247bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                           "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680E5FE0C8"}) {
    auto u = Uuid::parse(form);
    ASSERT_TRUE(u) << form << ": " << u.error().to_string();
    EXPECT_EQ(*u, expected) << form;
    EXPECT_EQ(u->to_string(), kText);
  }
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
  // The 36 characters come out unpadded although the format asks for a width of 40.
  EXPECT_EQ(fmt::format("[{:>40}]", expected), std::string("[") + kText + "]");
}

TEST(Uuid, NamesTheFirstProblem) {
  // Positions count from 1 and include a prefix: the `z` ends 9 + 36 characters, hence 45. Groups
  // count from 0.
  const std::string found = "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ";
  // A bad character is reported before a wrong length, as `x` shows, and a wrong group count
  // before a wrong group length.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"x", found + "`x` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", found + "`g` at 36"},
      {std::string(kText) + "\n", found + "`\n` at 37"},
      {" " + std::string(kText), found + "` ` at 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", found + "`{` at 1"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz", found + "`z` at 45"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", found + "`U` at 1"},
      {"67e5504\xC3\xA9-10b1-426f-9247-bb680e5fe0c8", found + "`\xC3\xA9` at 8"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e5-5044-10b1-426f-9247-bb680e5fe0c8", "invalid group count: expected 5, found 6"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b14-26f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 4, found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", "invalid group length in group 4: expected 12, found 13"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c}", "invalid group length in group 4: expected 12, found 11"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xFF", "non-UTF8 input"},
  };
  for (const auto& c : cases) {
    auto r = Uuid::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
  }
  EXPECT_EQ(parse_failed(Uuid::parse("x").error()), "UUID parsing failed: " + found + "`x` at 1");
}

TEST(Uuid, RandomValuesAreVersionFourVariantOne) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid u = Uuid::new_v4();
    EXPECT_EQ(u.version(), 4);
    // The top two bits of byte 8 must be 10, so it lies in 0x80..0xBF.
    EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);
    seen.insert(u);
  }
  // The set drops duplicates, so 64 means no two were equal.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace wexo
