// The pattern language's phases on their own: where a refusal points, what the nesting check
// finds, the properties each node of the intermediate form carries, and the text written for
// RE2. The language as a whole is checked against ripgrep through the content search
// (core/tests/host/content_search/pattern_language_test.cc), which sees only a description and
// the lines that give hits; these pin what lies behind them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "regex/error_internal.h"
#include "regex/hir.h"
#include "regex/re2.h"

namespace wexo::regex {
namespace {

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

using Place = std::pair<std::size_t, std::size_t>;

// Checks that the pattern is refused, through all the phases, with the fault `kind` at `span`
// (and the second place `aux`): its description is that fault's, an error of invalid input.
void expect_refused(const std::string& pattern, PatternErrorKind kind, Place span, std::optional<Place> aux,
                    std::string_view name) {
  const auto hir = parse(pattern, {});
  ASSERT_FALSE(hir.has_value()) << name;
  const auto at = [](Place p) { return Span{p.first, p.second}; };
  const PatternError want{kind, at(span), aux ? std::optional(at(*aux)) : std::nullopt};
  EXPECT_EQ(hir.error().to_string(), describe(pattern, want)) << name;
  EXPECT_EQ(hir.error().kind(), wexo::ErrorKind::InvalidInput) << name;
}

// Where a refusal points, in bytes of the pattern, and the second place it names.
TEST(PatternPhases, RefusalPointsAtThePlace) {
  struct Row {
    std::string pattern;
    PatternErrorKind kind;
    Place span;
    std::optional<Place> aux = std::nullopt;
  };
  const Row rows[] = {
      // Faults of form, while the pattern is read.
      {"(a", PatternErrorKind::GroupUnclosed, {0, 1}},
      {"é)", PatternErrorKind::GroupUnopened, {2, 3}},  // bytes, not characters
      {"a{2,1}", PatternErrorKind::RepetitionCountInvalid, {1, 6}},
      {"(?ii)a", PatternErrorKind::FlagDuplicate, {3, 4}, Place{2, 3}},
      {"(?P<n>a)(?P<n>b)", PatternErrorKind::CaptureNameDuplicate, {12, 13}, Place{4, 5}},
      {"[z-a]", PatternErrorKind::ClassRangeInvalid, {1, 4}},
      {"x[a", PatternErrorKind::ClassUnclosed, {1, 2}},
      // Faults of meaning, while the tree is translated.
      {"ab\\p{Nope}", PatternErrorKind::PropertyNotFound, {2, 10}},
      {"(?-u:é)", PatternErrorKind::UnicodeNotAllowed, {5, 7}},
      {"(?-u:\\xFF)", PatternErrorKind::InvalidUtf8, {5, 9}},
      {"[a&&b]", PatternErrorKind::ClassEmpty, {0, 6}},
  };
  for (const Row& r : rows) expect_refused(r.pattern, r.kind, r.span, r.aux, r.pattern);
}

// The nesting check runs once the whole pattern is read: a fault of form anywhere comes first,
// the nesting before any fault of meaning, and the first place past the limit is the one named.
TEST(PatternPhases, NestingCheckedOnTheWholeTree) {
  struct Row {
    std::string name;
    std::string pattern;
    std::optional<PatternErrorKind> kind;
    Place span{};
  };
  const Row rows[] = {
      {"groups at the limit", times("(", 250) + "a" + times(")", 250), std::nullopt},
      {"a concatenation one past it", times("(", 250) + "ab" + times(")", 250), PatternErrorKind::NestLimitExceeded, {250, 252}},
      {"the innermost repetition", "a" + times("*", 251), PatternErrorKind::NestLimitExceeded, {0, 2}},
      {"classes and set operations", times("[a&&", 126) + times("]", 126), PatternErrorKind::NestLimitExceeded, {500, 505}},
      {"a fault of form after it", times("(", 251) + times(")", 251) + "(", PatternErrorKind::GroupUnclosed, {502, 503}},
      {"a fault of meaning after it", times("(", 251) + "a" + times(")", 251) + "\\p{Nope}", PatternErrorKind::NestLimitExceeded,
       {249, 254}},
      // Far past the limit, the tree is read and checked without recursion.
      {"deep groups", times("(", 100'000) + times(")", 100'000), PatternErrorKind::NestLimitExceeded, {250, 199'750}},
  };
  for (const Row& r : rows) {
    if (r.kind) {
      expect_refused(r.pattern, *r.kind, r.span, std::nullopt, r.name);
    } else {
      EXPECT_TRUE(parse(r.pattern, {}).has_value()) << r.name;
    }
  }
}

// What a node of the intermediate form knows of everything below it, as its builders work it
// out: whether it can match empty, whether it holds a loop that RE2 ends otherwise than the
// engine, and whether every match starts at the start of the text.
TEST(PatternPhases, NodesCarryTheirSubtreesProperties) {
  struct Row {
    std::string pattern;
    bool can_be_empty, empty_loop, anchored_start;
    bool multi_line = true;
  };
  const Row rows[] = {
      {"a", false, false, false},
      {"a*", true, false, false},
      {"\\b", true, false, false},  // a look reads nothing
      {"(?:a?)*", true, true, false},
      {"(?:a?){2,}", true, true, false},
      {"(?:a?)+", true, false, false},  // x+ is the same loop to both
      {"(?:a?){0,3}", true, false, false},
      {"x(?:(?:a?)*|b)", false, true, false},
      {"\\Aa|\\Ab", false, false, true},
      {"\\Aa|b", false, false, false},
      {"(?:\\Aa)?b", false, false, false},
      {"(?:\\Aa){2}", false, false, true},
      {"^a", false, false, false},
      {"^a", false, false, true, false},
  };
  for (const Row& r : rows) {
    const auto hir = parse(r.pattern, {.case_insensitive = false, .multi_line = r.multi_line});
    ASSERT_TRUE(hir.has_value()) << r.pattern;
    EXPECT_EQ(hir->can_be_empty(), r.can_be_empty) << r.pattern;
    EXPECT_EQ(hir->empty_loop(), r.empty_loop) << r.pattern;
    EXPECT_EQ(hir->anchored_start(), r.anchored_start) << r.pattern << " m=" << r.multi_line;
  }
  // A whole word wraps the tree in Unicode boundaries, which RE2 cannot run alone.
  const auto word = parse("foo", {});
  ASSERT_TRUE(word.has_value());
  EXPECT_FALSE(has_unicode_boundary(*word));
  EXPECT_TRUE(has_unicode_boundary(whole_word(*word)));
}

// The text RE2 is given: explicit ranges (case folding applied, surrogates left out), groups that
// capture nothing, anchors in RE2's forms, counts past RE2's limit as runs it takes, and Unicode
// word boundaries as RE2's own or dropped.
TEST(PatternPhases, WrittenForRe2) {
  struct Row {
    std::string pattern;
    std::string ascii;    // Re2Boundaries::Ascii
    std::string dropped;  // Re2Boundaries::Dropped, where it differs
    bool case_insensitive = false;
  };
  const Row rows[] = {
      {"é_1", "(?:\\x{E9}_1)", ""},
      {"k", "[Kk\\x{212A}]", "", true},
      {"[^\\n]", "[\\x{0}-\\x{9}\\x{B}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]", ""},
      {"(a)|b+?", "(?:(?:a)|(?:b)+?)", ""},
      {"^a$|\\Ab\\z", "(?:(?:(?m:^)a(?m:$))|(?:\\Ab\\z))", ""},
      {"\\bx\\B(?-u:\\b)", "(?:\\bx\\B(?:\\b))", "(?:(?:)x(?:)(?:\\b))"},
      {"a{2500}", "(?:(?:a){1000}(?:a){1000}(?:a){500})", ""},
      {"a{1,1500}?", "(?:(?:a){1}(?:a){0,1000}?(?:a){0,499}?)", ""},
      {"(?:a{40}){30}", "(?:(?:(?:(?:a){33}(?:a){7}))){30}", ""},
  };
  for (const Row& r : rows) {
    const auto hir = parse(r.pattern, {.case_insensitive = r.case_insensitive, .multi_line = true});
    ASSERT_TRUE(hir.has_value()) << r.pattern;
    EXPECT_EQ(re2_pattern(*hir, Re2Boundaries::Ascii), r.ascii) << r.pattern;
    EXPECT_EQ(re2_pattern(*hir, Re2Boundaries::Dropped), r.dropped.empty() ? r.ascii : r.dropped) << r.pattern;
  }
}

}  // namespace
}  // namespace wexo::regex
