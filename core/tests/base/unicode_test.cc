#include "base/unicode.h"

#include <gtest/gtest.h>

namespace wexo::unicode {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Lossy, ReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"h\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "h\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"\xC3\x28", R + "("},                              // lead byte without its continuation
      {"\xF0\x9F\x98", R},                                // truncated four-byte sequence: one subpart
      {"\xE2\x82" "a", R + "a"},                          // truncated three-byte sequence
      {"\xE0\x80\x80", R + R + R},                        // overlong: E0 needs A0..BF next
      {"\xC0\xAF", R + R},                                // C0 never begins a sequence
      {"\xED\xA0\x80", R + R + R},                        // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                // above U+10FFFF
      {"\x80\xBF", R + R},                                // stray continuation bytes
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R},        // five-byte forms are gone
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xFF\n", R + "\n"},
      // The edges of the ranges that are well-formed: U+0800, U+D7FF, U+E000, U+10000, U+10FFFF.
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"\xF0\x8F\xBF\xBF", R + R + R + R},                // overlong: F0 needs 90..BF next
      {"\xE6\x97\xA5\xE6\x97\xE6\x97\xA5", "\xE6\x97\xA5" + R + "\xE6\x97\xA5"},  // cut short amid others
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
  EXPECT_EQ(first_invalid("ab\xC3\xA9\xC3"), 4u);
  EXPECT_EQ(first_invalid("ab"), std::nullopt);
  // Long ASCII runs around the fault, at every offset of the bulk scan.
  for (std::size_t at = 0; at < 80; ++at) {
    const std::string in = std::string(at, 'a') + "\xC3" + std::string(70, 'b');
    EXPECT_EQ(first_invalid(in), at);
    EXPECT_EQ(first_invalid(std::string(at, 'a') + "\xC3\xA9" + std::string(70, 'b')), std::nullopt);
    EXPECT_EQ(lossy(in), std::string(at, 'a') + R + std::string(70, 'b'));
  }
}

TEST(Encode, EachLengthUpToItsLastScalar) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'\x7F', "\x7F"},         {U'\x80', "\xC2\x80"},         {U'\x7FF', "\xDF\xBF"},
      {U'\x800', "\xE0\xA0\x80"}, {U'\xFFFF', "\xEF\xBF\xBF"},   {U'\x10000', "\xF0\x90\x80\x80"},
      {U'\x10FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [c, bytes] : cases) {
    EXPECT_EQ(encode_utf8(c).view(), bytes) << bytes;
    std::string out = "a";
    append_utf8(out, c);
    EXPECT_EQ(out, "a" + bytes);
    const Decoded d = decode_one(bytes);
    EXPECT_EQ(d.scalar, c);
    EXPECT_EQ(d.length, bytes.size());
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("\t\n\v\f\r  x y  "), "x y");
  EXPECT_EQ(trim("\xC2\x85\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xE2\x80\xAF\xE2\x81\x9F"), "x");  // NEL, NBSP, U+3000 / U+2028, U+202F, U+205F
  EXPECT_EQ(trim("\xE2\x80\x8Bx\xE2\x80\x8B"), "\xE2\x80\x8Bx\xE2\x80\x8B");  // U+200B is not White_Space
  EXPECT_EQ(trim(" \xE3\x80\x80 "), "");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
}

TEST(ToLower, FullMappingWithFinalSigma) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"HeLLo", "hello"},
      {"\xC4\xB0", "i\xCC\x87"},                                     // İ -> i + combining dot above
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος, final ς
      {"\xCE\xA3", "\xCF\x83"},                                      // a lone Σ is not word-final
      {"\xCE\x91\xCE\xA3 b", "\xCE\xB1\xCF\x82 b"},                  // ΑΣ b -> ας b
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                  // ẞ -> ß
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Width, CountsColumnsAndScalars) {
  struct Case {
    std::string text;
    std::size_t width, chars;
  } cases[] = {
      {"abc", 3, 3},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4, 2},        // 日本
      {"\xEF\xBC\xA1", 2, 1},                    // fullwidth A
      {"\xED\x95\x9C", 2, 1},                    // 한
      {"\xF0\x9F\x98\x80", 2, 1},                // emoji
      {"e\xCC\x81", 1, 2},                       // e + combining acute
      {"a\xE2\x80\x8B" "b", 2, 3},               // zero width space
      {"\xE1\x84\x80\xE1\x85\xA1", 2, 2},        // conjoining jamo: medial vowel takes no column
      {"\xC2\xAD", 1, 1},                        // soft hyphen
      {"a\tb", 2, 3},                            // control characters take none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.text), c.width) << c.text;
    EXPECT_EQ(char_count(c.text), c.chars) << c.text;
  }
}

TEST(Classes, AlphanumericInAnyScript) {
  for (char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u0663', U'\u00BD', U'\u65E5', U'\u2167'}) EXPECT_TRUE(is_alphanumeric(c)) << int(c);
  for (char32_t c : {U'_', U' ', U'-', U'\'', U'$', U'\u00B7'}) EXPECT_FALSE(is_alphanumeric(c)) << int(c);
}

}  // namespace
}  // namespace wexo::unicode
