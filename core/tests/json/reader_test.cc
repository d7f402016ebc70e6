/*
 * Pins down how JSON text is turned into values and, above all, the exact wording and position of
 * its errors. Most tests hand a text to `parse` and compare either the error line or the resulting
 * tree. The last one drives a `Reader` directly to skip a value without building it. Expected
 * positions are literal strings, so a change in when the reader consumes a byte shows up here as a
 * shifted column.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace wexo::json {
namespace {

// Gives "ok" for a text that parses, so one comparison covers both outcomes. The kind is checked
// with EXPECT, so a wrong kind is reported and the message is still compared.
std::string error_of(std::string_view text) {
  auto v = parse(text);
  if (v) return "ok";
  EXPECT_EQ(v.error().kind(), ErrorKind::InvalidData);
  return v.error().to_string();
}

TEST(Reader, SyntaxErrorsCarryMessageAndPosition) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"a", "EOF while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\uzzzz\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\t\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"[\"\xc3\x28\"]", "invalid unicode code point at line 1 column 5"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      // The same past the first sixteen or eight bytes of a string, and before its end in them.
      {"[\"0123456789abc\xff\"]", "invalid unicode code point at line 1 column 17"},
      {"\"0123456789abcdefghij\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
      {"\"0123456789abcdefghijklmnopq\\x\"", "invalid escape at line 1 column 30"},
      {"\"0123456789\x7f", "EOF while parsing a string at line 1 column 12"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e999", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"1x", "trailing characters at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

// The limit strikes as the 128th bracket is read, so column 128. Arrays and objects share the
// budget.
TEST(Reader, NestingBudgetAllows127Levels) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(error_of(nested(127)), "ok");
  EXPECT_EQ(error_of(nested(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each opening is 5 bytes, so 127 of them take 635 and the 128th brace is byte 636. The objects
  // are left unclosed, since the limit is met before the end of the text.
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
}

// Integers stay integers as far as 64 bits reach: one below INT64_MIN or one above UINT64_MAX
// becomes a float. A fraction or an exponent makes a float even of a whole number such as `1e2`.
// Underflow gives zero, unlike overflow, which is an error, and a zero with a huge exponent is
// still zero.
TEST(Reader, NumberKindsStayApart) {
  struct Case {
    std::string text;
    Number want;
  };
  const Case cases[] = {
      {"0", Number::from_u64(0)},
      {"18446744073709551615", Number::from_u64(UINT64_MAX)},
      {"-1", Number::from_i64(-1)},
      {"-9223372036854775808", Number::from_i64(INT64_MIN)},
      {"-9223372036854775809", Number::from_f64(-9223372036854775809.0)},
      {"18446744073709551616", Number::from_f64(18446744073709551616.0)},
      {"1.0", Number::from_f64(1.0)},
      {"1e2", Number::from_f64(100.0)},
      {"1E-2", Number::from_f64(0.01)},
      {"0.1", Number::from_f64(0.1)},
      {"2.2250738585072011e-308", Number::from_f64(2.2250738585072011e-308)},
      {"5e-324", Number::from_f64(5e-324)},
      {"1e-400", Number::from_f64(0.0)},
      {"0e99999999999", Number::from_f64(0.0)},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
    ASSERT_TRUE(v->is_number()) << c.text;
    EXPECT_EQ(*v->as_number(), c.want) << c.text;
  }
  // Negative zero is a float and keeps its sign.
  auto z = parse("-0");
  ASSERT_TRUE(z && z->as_number()->is_f64());
  // Comparing with 0.0 would not do, since negative zero equals it; only the sign bit tells them
  // apart.
  EXPECT_TRUE(std::signbit(z->as_number()->raw_f64()));
}

// The raw literal keeps the backslashes, so the escapes are decoded by the parser and not by the
// C++ compiler. The pair d83d, de00 must join into one code point of four UTF-8 bytes.
TEST(Reader, StringsDecodeEscapesAndSurrogatePairs) {
  auto v = parse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\u4e2d", "\ud83d\ude00", "plain é"])");
  ASSERT_TRUE(v) << v.error().to_string();
  const Array& a = *v->as_array();
  EXPECT_EQ(*a[0].as_string(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(*a[1].as_string(), "\xc3\xa9\xe4\xb8\xad");
  EXPECT_EQ(*a[2].as_string(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(*a[3].as_string(), "plain \xc3\xa9");
}

TEST(Reader, SkippedValuesAreCheckedButNotBuilt) {
  // The lone surrogate would fail in `parse`, but passes here because a skipped string is not
  // decoded.
  Reader r(R"({"x": [1, {"y": "\ud800"}, -2.5e3, null]} tail)");
  ASSERT_TRUE(r.ignore_value());
  // The object is 41 bytes long, so the reader stops right behind its closing brace and leaves `
  // tail` unread.
  EXPECT_EQ(r.offset(), 41u);
  Reader bad("[1, 2");
  EXPECT_EQ(bad.ignore_value().error().to_string(), "EOF while parsing a list at line 1 column 5");
}

}  // namespace
}  // namespace wexo::json
