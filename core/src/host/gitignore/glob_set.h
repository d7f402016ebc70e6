// git's wildcard patterns ("*", "?", "**", bracket classes, "\" escapes), many of them decided
// together in one pass over a text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wexo::host {

// Each pattern is an automaton without backtracking: a set of positions, one before each of its
// tokens and one past the last, that each byte of the text advances. The positions of every
// pattern of the set lie side by side in one bit string, 64 to a machine word, and one byte moves
// all of them with a few word operations (shift, and, or) per word still alive: a text of n bytes
// costs n times the live words, however many patterns there are and whatever their stars, and a
// pattern that has stopped matching costs nothing more. `pathname` stops "*", "?" and bracket
// classes at "/" and gives "**" its directory meaning; runs of "**/" that follow one another match
// what one does and are compiled as one.
class GlobSet {
 public:
  // Adds `literal`, compared byte for byte, followed by `pattern`, whose first character counts as
  // the start of a pattern (a "**" there opens it, as in git, where the literal part of a rule is
  // compared apart from the rest). A match is `value` (not 0); a later pattern outranks an earlier
  // one. `dir_only` patterns match only directories. False, and nothing added, for a pattern that
  // never matches: an escape at its end or a broken bracket class makes git refuse every text.
  bool add(std::string_view literal, std::string_view pattern, bool pathname, std::uint32_t value, bool dir_only);
  // Makes the tables; once, after the last `add` and before any `match`. False, and the set not
  // to be used, when they would take more than `room` bytes.
  bool finish(std::size_t room = SIZE_MAX);

  // The value of the last added pattern that matches all of `text` (up to a NUL, where a C string
  // would end) as a directory or not; 0 when none does.
  std::uint32_t match(std::string_view text, bool is_dir) const;

  // Where the patterns stand after the start of a text, to go on from with each of many texts
  // that share it (the entries of one folder share its path): what `match` would hold after it.
  // It owns what it holds, and means something only to the set whose `start` made it.
  class Progress {
    friend class GlobSet;
    std::vector<std::uint64_t> words;  // the live words, from `lo` on
    std::size_t lo = 0;
    bool ended = false;  // the start held a NUL: nothing after it counts
  };
  Progress start(std::string_view text) const;
  // `match` of the text that `from` was started with followed by `rest`, `from` made by this
  // set's `start` (one of another set gives an answer of no meaning, never a read past the end).
  std::uint32_t match(const Progress& from, std::string_view rest, bool is_dir) const;
  // The most a `Progress` holds, in words.
  std::size_t words() const { return words_; }
  // The highest value of the set, 0 for an empty one.
  std::uint32_t top() const { return values_.empty() ? 0 : values_.back(); }
  // Positions of all patterns: what a byte of text costs at the most, and what the tables hold.
  std::size_t positions() const { return positions_; }
  // Bytes held.
  std::size_t footprint() const;

 private:
  enum class Kind : std::uint8_t { Byte, Any, Set, Star };
  struct Token {
    Kind kind;
    std::uint8_t byte = 0;  // Byte: the byte
    bool slash = false;     // Any, Star: "/" is matched too
    bool dirs = false;      // Star of a "**/": it and the "/" after it may match nothing
    std::uint32_t set = 0;  // Set: index into sets_
  };
  using ByteSet = std::array<std::uint64_t, 4>;
  bool accepts(const Token& t, unsigned char c) const;

  // While adding: the tokens of every pattern one after another, where each ends, and its value.
  std::vector<Token> tokens_;
  std::vector<ByteSet> sets_;
  std::vector<std::uint32_t> token_ends_;
  std::vector<std::uint32_t> values_;
  std::vector<bool> dir_only_;
  std::size_t positions_ = 0;

  // After `finish`: the bit strings of `words_` words each, one after another: the positions of
  // stars, of stars that also match "/", of "**/", the ends of all patterns, the ends of those that
  // also match files, the positions before any byte, then per class of bytes the positions whose
  // token takes a byte of the class.
  enum Mask : std::size_t { kStar, kStarSlash, kDirs, kEnd, kEndFile, kInit, kClasses };
  std::size_t words_ = 0;
  std::vector<std::uint64_t> masks_;
  std::array<std::uint8_t, 256> class_of_{};
  std::vector<std::uint32_t> end_positions_;  // of each pattern, in order
  std::size_t init_lo_ = 0, init_hi_ = 0;     // the words of kInit that hold a position
  const std::uint64_t* mask(std::size_t m) const { return masks_.data() + m * words_; }
  // Moves the positions held in cur[lo, hi) through `text`; false when none is left.
  bool advance(std::uint64_t* cur, std::size_t& lo, std::size_t& hi, std::string_view text) const;
  // The value of the last pattern whose end is among the positions cur[lo, hi); 0 for none.
  std::uint32_t decide(const std::uint64_t* cur, std::size_t lo, std::size_t hi, bool is_dir) const;
  // Runs `f(cur)` with room for `words_` words: on the stack for a set of up to 128.
  template <class F>
  std::uint32_t with_room(F&& f) const;
};

// git's wildmatch: `pathname` stops "*" and "?" at "/" and gives "**" its directory meaning.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

}  // namespace wexo::host
