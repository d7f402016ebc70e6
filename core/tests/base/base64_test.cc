/*
 * Checks the base64 encoder and strict decoder against each other and against fixed texts. Bytes
 * go through encode and back through decode first, so later cases can pin down single texts. The
 * refusal table then fixes the exact message and error kind for malformed input, including wrong
 * padding and stray symbols.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace wexo::base64 {
namespace {

// Takes ints so that a literal such as 0xFB needs no cast; the iterator pair narrows each one to a
// byte.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Lengths run 0 to 8 one by one, then 69, 130, 191 and 252. Both stretches meet each remainder
  // modulo 3, so no padding, one sign and two signs all occur.
  for (std::size_t n = 0; n <= all.size(); n += (n < 8 ? 1 : 61)) {
    const std::span<const std::uint8_t> part(all.data(), n);
    const std::string text = encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = decode(text);
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, std::vector<std::uint8_t>(part.begin(), part.end()));
  }
  EXPECT_EQ(encode(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(encode(std::string_view("fooba")), "Zm9vYmE=");
  EXPECT_EQ(encode(std::string_view("foob")), "Zm9vYg==");
}

TEST(Base64, DecodesCanonicalPaddedText) {
  EXPECT_EQ(decode("").value(), bytes({}));
  EXPECT_EQ(decode("AAE=").value(), bytes({0, 1}));
  EXPECT_EQ(decode("/w==").value(), bytes({255}));
  // The symbols + and / stand for 62 and 63, so the bits 111110 111111 111110 111111 regroup into
  // FB FF BF.
  EXPECT_EQ(decode("+/+/").value(), bytes({0xFB, 0xFF, 0xBF}));
}

TEST(Base64, RefusesWithTheDecodersMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"AAE", "Invalid padding"},                        // padding left off
      {"AA=", "Invalid padding"},
      {"A", "Invalid input length: 1"},
      {"AAAAA", "Invalid input length: 5"},
      {"AB==", "Invalid last symbol 66, offset 1."},     // unused bits set
      {"AAF=", "Invalid last symbol 70, offset 2."},
      {"A===", "Invalid symbol 61, offset 1."},          // padding after one symbol
      {"====", "Invalid symbol 61, offset 0."},
      {"AA=A", "Invalid symbol 61, offset 2."},          // symbol after padding
      {"AA==AAAA", "Invalid symbol 61, offset 2."},      // padding inside the text
      {"AA===", "Invalid symbol 61, offset 2."},
      {"AAAA=", "Invalid symbol 61, offset 4."},
      {"AAAA\n", "Invalid symbol 10, offset 4."},        // a trailing line feed
      {"AB\n", "Invalid symbol 10, offset 2."},
      {"AA AA", "Invalid symbol 32, offset 2."},
      {"-_==", "Invalid symbol 45, offset 0."},          // the URL-safe alphabet
      {"AAAA\xC3\xA9", "Invalid symbol 195, offset 4."},
  };
  // Symbols in the messages are decimal byte values and offsets count from zero: in "AB==" the B
  // is byte 66 at offset 1, and its value 1 sets a bit that the single decoded byte has no room
  // for.
  for (const auto& c : cases) {
    auto r = decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
  }
}

}  // namespace
}  // namespace wexo::base64
