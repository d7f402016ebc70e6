// The pattern language of the content search: the intermediate form a pattern is translated
// into, with every flag, escape, class and set operation already applied.
//
// The language is that of the Rust `regex` crate: Unicode-aware \w, \d and \s (inside and outside
// brackets), nested classes with the set operations &&, -- and ~~, the flags i, m, s, U, u and x,
// the escapes \x, \u and \U in their fixed and braced forms, Unicode properties. A pattern it
// refuses gets the crate's own description, naming the user's pattern and the place in it.
// Hand-written because no packaged library reads this syntax; RE2 (which runs the searches) reads
// a different one, and `regex/re2.h` writes the tree in RE2's.
//
// A pattern goes through the phases of the engine it mirrors: it is read into a syntax tree with
// spans (regex/parse.cc, the faults of form), its nesting is checked on that tree
// (regex/nest.cc), and the tree is translated into this form (regex/translate.cc, the faults of
// meaning, case folding and the Unicode data of regex/unicode.h); regex/error.h describes a fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace wexo::regex {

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

// The looks a tree holds, one bit each.
class Looks {
 public:
  bool has(Look l) const { return (bits_ >> static_cast<unsigned>(l) & 1) != 0; }
  void add(Look l) { bits_ = static_cast<std::uint8_t>(bits_ | 1u << static_cast<unsigned>(l)); }
  void add(Looks other) { bits_ = static_cast<std::uint8_t>(bits_ | other.bits_); }

 private:
  std::uint8_t bits_ = 0;
};

// A node of the intermediate form with everything below it. Each node carries properties of its
// whole subtree (the looks it holds, whether it can match empty, ...) that the builders work out
// from those of the parts, so a node is made only by them and never changed after.
class Hir {
 public:
  enum class Kind : std::uint8_t { Empty, Literal, Class, Look, Repeat, Group, Concat, Alternation };

  static Hir empty() { return {}; }
  static Hir literal(char32_t c);
  static Hir class_of(Ranges ranges);  // never empty
  static Hir look_of(Look look);
  static Hir repeat(Rep rep, std::uint32_t min, std::uint32_t max, bool greedy, Hir sub);
  static Hir group(Hir sub, bool capturing);
  static Hir concat(std::vector<Hir> subs);
  static Hir alternation(std::vector<Hir> subs);

  Kind kind() const { return kind_; }
  char32_t scalar() const { return c_; }            // Literal
  const Ranges& ranges() const { return ranges_; }  // Class
  Look look() const { return look_; }               // Look
  Rep rep() const { return rep_; }                  // Repeat
  std::uint32_t min() const { return min_; }        // Repeat
  std::uint32_t max() const { return max_; }        // Repeat; ZeroOrMore, OneOrMore and AtLeast have none
  bool greedy() const { return greedy_; }           // Repeat
  bool unbounded() const { return rep_ == Rep::ZeroOrMore || rep_ == Rep::OneOrMore || rep_ == Rep::AtLeast; }
  bool capturing() const { return capturing_; }     // Group
  // The parts of a Concat or Alternation, or the one that a Repeat repeats or a Group holds.
  const std::vector<Hir>& subs() const { return subs_; }
  const Hir& sub() const { return subs_.front(); }  // Repeat, Group

  // The looks it holds.
  Looks looks() const { return looks_; }
  // Whether it can match without reading anything (a look counts as able to).
  bool can_be_empty() const { return can_be_empty_; }
  // Whether it holds x* or x{n,} around an x that can match the empty string.
  bool empty_loop() const { return empty_loop_; }
  // Whether every match of it starts at \A.
  bool anchored_start() const { return anchored_start_; }

 private:
  Hir() = default;  // Empty

  Kind kind_ = Kind::Empty;
  char32_t c_ = 0;
  Ranges ranges_;
  Look look_{};
  Rep rep_{};
  std::uint32_t min_ = 0;
  std::uint32_t max_ = 0;
  bool greedy_ = true;
  bool capturing_ = false;
  std::vector<Hir> subs_;

  Looks looks_;
  bool can_be_empty_ = true;
  bool empty_loop_ = false;
  bool anchored_start_ = false;
};

struct Options {
  bool case_insensitive = false;
  bool multi_line = true;
};

// The tree of `pattern`. A refused pattern fails with InvalidInput and the description of why:
// "regex parse error:", the pattern with the place marked, and "error: " with the reason.
Result<Hir> parse(std::string_view pattern, Options options);

// The whole-word form of a pattern's tree: "\b(?:{})\b" around it.
Hir whole_word(Hir hir);

// `text` with every character that has a meaning in a pattern escaped, so that it matches itself.
std::string escape(std::string_view text);

// Whether a character is one of \w and of word boundaries: Alphabetic, marks, decimal numbers,
// connector punctuation and join controls.
bool is_word(char32_t c);

}  // namespace wexo::regex
