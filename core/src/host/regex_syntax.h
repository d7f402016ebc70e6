// The pattern language of the content search: its parser, and the tree it gives with every flag,
// escape, class and set operation already applied.
//
// The language is that of the Rust `regex` crate: Unicode-aware \w, \d and \s (inside and outside
// brackets), nested classes with the set operations &&, -- and ~~, the flags i, m, s, U, u and x,
// the escapes \x, \u and \U in their fixed and braced forms, Unicode properties. A pattern it
// refuses gets the crate's own description, naming the user's pattern and the place in it.
// Hand-written because no packaged library reads this syntax; RE2 (which runs the searches) reads
// a different one, and `regex_re2.h` writes the tree in RE2's.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexo::host::regex_syntax {

// Scalar ranges, ascending, disjoint and not adjacent; never a surrogate.
using Ranges = std::vector<std::pair<char32_t, char32_t>>;

enum class Look : std::uint8_t {
  StartLine,       // ^ under the m flag
  EndLine,         // $ under the m flag
  StartText,       // \A, and ^ without m
  EndText,         // \z, and $ without m
  Word,            // \b: \w on exactly one side (Unicode \w)
  NotWord,         // \B
  WordAscii,       // (?-u:\b): ASCII word characters only
};

// How a repetition was written; the counts follow from it.
enum class Rep : std::uint8_t { ZeroOrOne, ZeroOrMore, OneOrMore, Exactly, AtLeast, Bounded };

struct Hir {
  enum class Kind : std::uint8_t { Empty, Literal, Class, Look, Repeat, Group, Concat, Alternation };
  Kind kind = Kind::Empty;
  char32_t c = 0;         // Literal
  Ranges ranges;          // Class, never empty
  Look look{};            // Look
  Rep rep{};              // Repeat, of subs[0]
  std::uint32_t min = 0;  // Repeat
  std::uint32_t max = 0;  // Repeat; ZeroOrMore, OneOrMore and AtLeast have none
  bool greedy = true;     // Repeat
  bool capturing = false; // Group, of subs[0]
  std::vector<Hir> subs;

  bool unbounded() const { return rep == Rep::ZeroOrMore || rep == Rep::OneOrMore || rep == Rep::AtLeast; }
};

struct Options {
  bool case_insensitive = false;
  bool multi_line = true;
};

// The tree of `pattern`, or the description of why the pattern is refused: "regex parse error:",
// the pattern with the place marked, and "error: " with the reason.
std::expected<Hir, std::string> parse(std::string_view pattern, Options options);

// `text` with every character that has a meaning in a pattern escaped, so that it matches itself.
std::string escape(std::string_view text);

// The word characters of \w and of word boundaries: Alphabetic, marks, decimal numbers,
// connector punctuation and join controls.
const Ranges& word_ranges();
bool is_word(char32_t c);

}  // namespace wexo::host::regex_syntax
