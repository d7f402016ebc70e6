// A value held as its compact text must be indistinguishable from reading the tree and writing it
// back: the same text for every input that reads, the same error at the same place for every
// input that does not.
#include "json/compact.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace wexo::json {
namespace {

// Reads a value, alone or as the second element of a pair (so that it starts inside a longer
// text, where its failures are positioned).
template <class T>
Decoded<T> read_as(const std::string& text, bool inner) {
  if (!inner) return from_str_decoded<T>(text);
  auto pair = from_str_decoded<std::pair<int, T>>("[7, " + text + " ]");
  if (!pair) return decode_fail(pair.error());
  return std::move(pair->second);
}

void expect_same_as_tree(const std::string& text) {
  for (bool inner : {false, true}) {
    auto tree = read_as<Value>(text, inner);
    auto compact = read_as<CompactValue>(text, inner);
    ASSERT_EQ(tree.has_value(), compact.has_value()) << text << (inner ? " (inner)" : "");
    if (!tree) {
      EXPECT_EQ(compact.error(), tree.error()) << text << (inner ? " (inner)" : "");
      continue;
    }
    EXPECT_EQ(compact->text(), to_string(*tree)) << text;
    EXPECT_EQ(compact->value(), *tree) << text;
  }
}

TEST(CompactValue, ReadsToTheTextTheWriterGivesTheTree) {
  std::string wide = "{";
  for (int i = 0; i < 80; ++i) wide += "\"k" + std::to_string(i % 70) + "\":" + std::to_string(i) + ",";
  wide.back() = '}';
  std::string deep;
  for (int i = 0; i < 126; ++i) deep += '[';
  deep += "{\"a\":1}";
  for (int i = 0; i < 126; ++i) deep += ']';
  const std::vector<std::string> cases = {
      // Already compact: copied.
      R"({"status":"working","argv":["claude","--resume"],"rich":true,"n":null,"activity":41,"x":-3})",
      R"("")", "true", "0", "[]", "{}",
      // White space goes.
      " {\n \"a\" : [ 1 , 2 ] ,\t\"b\" : { } } ",
      // Escapes come out in the writer's own form.
      R"("\u00e9\/\"\\\n\u001F\u0000\ud83d\ude00\b")",
      R"({"\u0041":"caf\u00E9"})",
      "\"\x7f \xc3\xa9\"",
      // Numbers in the writer's forms.
      "[1.50,1e2,1E-7,-0,-0.0,0.1,18446744073709551615,18446744073709551616,-9223372036854775808,-12]",
      // A key given twice keeps its first place and its last value, also when spelt otherwise.
      R"({"a":1,"b":2,"a":3})",
      R"({"a":1,"\u0061":{"a":1,"a":2}})",
      R"({"a":{"a":1},"b":{"a":2},"c":[{"a":3}]})",
      // More keys than the copy checks for repeats, with repeats among them.
      wide,
      // Nesting up to the reader's budget.
      deep,
  };
  for (const auto& text : cases) expect_same_as_tree(text);
}

TEST(CompactValue, FailsAsTheTreeDoesAtTheSamePlace) {
  std::string too_deep(200, '[');
  const std::vector<std::string> cases = {
      "", "   ", "nul", "tru", "[1,]", "[1 2]", R"({"a":1,})", R"({"a" 1})", R"({1:2})", R"({"a":1)",
      R"("\x")", R"("\ud800")", "\"a\x01\"", "\"\xff\"", "01", "1.", "-", "1e999", "[1]x", too_deep,
      R"({"a":1,"a":)",
  };
  for (const auto& text : cases) expect_same_as_tree(text);
}

TEST(CompactValue, WritesAndShowsAsItsValue) {
  const Value v = *parse(R"({"z":[1,2.5,"q"],"a":{}})");
  const CompactValue c(v);
  EXPECT_EQ(c.text(), R"({"z":[1,2.5,"q"],"a":{}})");
  EXPECT_EQ(to_string(std::vector<CompactValue>{c, CompactValue()}), R"([{"z":[1,2.5,"q"],"a":{}},null])");
  EXPECT_EQ(to_string_pretty(c), to_string_pretty(v));
  EXPECT_EQ(debug(c), debug(v));
}

}  // namespace
}  // namespace wexo::json
