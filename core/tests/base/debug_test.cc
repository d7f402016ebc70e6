#include "base/debug.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "../host/host_support.h"

namespace wexo {
namespace {

struct Point {
  int x;
  std::optional<std::string> label;
};

}  // namespace

template <>
struct Debug<Point> {
  static void fmt(DebugFormatter& f, const Point& p) {
    f.debug_struct("Point").field("x", p.x).field("label", p.label).finish();
  }
};

namespace {

struct TabId {
  std::string text;
};
struct Unit {};

}  // namespace

template <>
struct Debug<TabId> {
  static void fmt(DebugFormatter& f, const TabId& t) {
    f.debug_tuple("TabId").field_with([&](DebugFormatter& g) { g.write(t.text); }).finish();
  }
};
template <>
struct Debug<Unit> {
  static void fmt(DebugFormatter& f, const Unit&) { f.debug_struct("Unit").finish(); }
};

namespace {

TEST(Debug, FloatsAsRustPrintsThem) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {1.0, "1.0"},       {0.1, "0.1"},        {-0.0, "-0.0"},       {1e16, "1e16"},
      {1e15, "1000000000000000.0"},            {1e-7, "1e-7"},       {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"}, {123.456, "123.456"}, {2.5e300, "2.5e300"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug(c.v), c.want) << c.v;
  EXPECT_EQ(debug(0.3f), "0.3");
}

TEST(Debug, FloatTiesRoundAwayFromZero) {
  // Each value lies exactly halfway between its two shortest texts; Rust takes the one farther
  // from zero, even or odd.
  struct Case32 {
    float v;
    const char* want;
  };
  const Case32 cases32[] = {
      {421766.625f, "421766.63"},   {-421766.625f, "-421766.63"}, {1999318.25f, "1999318.3"},
      {502160.125f, "502160.13"},   {3159267.75f, "3159267.8"},   {4627.84375f, "4627.8438"},
  };
  for (const auto& c : cases32) EXPECT_EQ(debug(c.v), c.want) << c.want;
  struct Case64 {
    double v;
    const char* want;
  };
  const Case64 cases64[] = {
      {1316436775194682.25, "1316436775194682.3"},
      {-1316436775194682.25, "-1316436775194682.3"},
      {139612582797130.625, "139612582797130.63"},
      {592145836674378.75, "592145836674378.8"},
  };
  for (const auto& c : cases64) EXPECT_EQ(debug(c.v), c.want) << c.want;
}

TEST(Debug, TextsUseRustEscapes) {
  EXPECT_EQ(debug(std::string("a\"b\\c\n\r\t\0d\x1b\x7f'é", 15)),
            "\"a\\\"b\\\\c\\n\\r\\t\\0d\\u{1b}\\u{7f}'é\"");
  // Non-printing and combining characters are escaped too.
  EXPECT_EQ(debug(std::string("\u00a0\u0301\u200b")), "\"\\u{a0}\\u{301}\\u{200b}\"");
}

TEST(Debug, EscapedControlsAreTheOnlyChangeToAText) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain é 字 \\ \"", "plain é 字 \\ \""},
      {std::string("\x1b]2;t\x07\n\t\0", 9), "\\u{1b}]2;t\\u{7}\\u{a}\\u{9}\\u{0}"},
      // DEL and C1 (U+0080 to U+009F); U+00A0 and a combining mark are no controls.
      {"\x7f\xc2\x80\xc2\x9b\xc2\x9f\u00a0\u0301", "\\u{7f}\\u{80}\\u{9b}\\u{9f}\u00a0\u0301"},
      // A raw C1 byte is no UTF-8: it never reaches the terminal as it is either.
      {"a\x9b\xc2" "b", "a\uFFFD\uFFFDb"},
      // Each byte of a sequence cut short or ill-formed stands for one U+FFFD.
      {"a\xe4\xb8" "b\xed\xa0\x80", "a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escape_controls(text), shown) << shown;
}

// A peer's text on one line of ours: escaped, and cut to the limit between whole characters and
// whole escapes, then marked; a debug text is cut the same way, and formatted no further.
TEST(Debug, OneLineQuotesAreCutBetweenWholeCharactersAndEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789", "0123456789"},
      {"0123456789a", "0123456789…"},
      {"01234567é", "01234567é"},
      {"012345678é", "012345678…"},  // é would end past the limit
      {"0123456字", "0123456字"},
      {"01234567字", "01234567…"},
      {"a\nb\x7f", "a\\u{a}b…"},
      {"a\nb", "a\\u{a}b"},
      {"0123456\x1b" "abc", "0123456…"},  // its escape would end past the limit
      {"0123\\u{1b}xyz", "0123\\u{1b}…"},  // a text escaped before keeps its escapes whole
      {"01234567\\u{1b}", "01234567…"},
      {"012345678\\n", "012345678…"},
      {"a\\u{zz}\\", "a\\u{zz}\\"},  // not an escape of the debug form: kept as it is
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(quote_line(text, 10), shown) << text;
  EXPECT_EQ(quote_line(std::string(5000, 'x')), std::string(kQuoteLimit, 'x') + "…");

  const std::string wide = debug_line(std::vector<std::string>(100'000, std::string(100, '\x1b')));
  EXPECT_LE(wide.size(), kQuoteLimit + std::string("…").size());
  EXPECT_TRUE(wide.starts_with("[\"\\u{1b}\\u{1b}")) << wide;
  EXPECT_TRUE(wide.ends_with("\\u{1b}…")) << wide;
  EXPECT_EQ(debug_line(std::string(1 << 20, 'y')), "\"" + std::string(kQuoteLimit - 1, 'y') + "…");
  EXPECT_EQ(debug_line(Point{1, "a"}), debug(Point{1, "a"}));
}

// Whether an escape starts somewhere is told by the few bytes an escape can span: a text of many
// "\u{" that never close costs work in proportion to its length, not to its length squared.
TEST(Debug, OneLineQuotesLookNoFurtherThanAnEscapeCanReach) {
  const auto quoted_whole = [](std::size_t escapes) {
    std::string text;
    for (std::size_t i = 0; i < escapes; ++i) text += "\\u{";
    return quote_line(text, text.size()) == text;
  };
  EXPECT_TRUE(host::testing::ends_within(std::chrono::seconds(60), [&] { return costs_linearly(quoted_whole, 1 << 22); }));
}

TEST(Debug, CompactShapes) {
  EXPECT_EQ(debug(Point{1, std::nullopt}), "Point { x: 1, label: None }");
  EXPECT_EQ(debug(std::vector<Point>{{1, "a"}}), "[Point { x: 1, label: Some(\"a\") }]");
  EXPECT_EQ(debug(std::vector<uint8_t>{0, 255}), "[0, 255]");
  EXPECT_EQ(debug(std::map<std::string, int>{{"a", 1}, {"b", 2}}), "{\"a\": 1, \"b\": 2}");
  EXPECT_EQ(debug(TabId{"00000000-0000-0000-0000-000000000000"}), "TabId(00000000-0000-0000-0000-000000000000)");
  EXPECT_EQ(debug(Unit{}), "Unit");
  EXPECT_EQ(debug(std::vector<int>{}), "[]");
}

TEST(Debug, PrettyShapesIndentNestedValues) {
  EXPECT_EQ(debug_pretty(std::vector<Point>{{1, "a"}}),
            "[\n"
            "    Point {\n"
            "        x: 1,\n"
            "        label: Some(\n"
            "            \"a\",\n"
            "        ),\n"
            "    },\n"
            "]");
  EXPECT_EQ(debug_pretty(TabId{"x"}), "TabId(\n    x,\n)");
  EXPECT_EQ(debug_pretty(std::map<std::string, std::vector<int>>{{"k", {}}}), "{\n    \"k\": [],\n}");
  EXPECT_EQ(debug_pretty(Unit{}), "Unit");
}

}  // namespace
}  // namespace wexo
