// One gitignore file's rules, decided the way git decides them: comments and blank lines,
// "!" re-inclusion, "/"-final directory-only rules, rules anchored by a "/" against rules that
// match a name at any depth, and git's wildcards ("*", "?", "**", bracket classes, "\" escapes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::host {

// One of git's wildcard patterns compiled once, matched in time linear in the text's length:
// each byte of the text advances the set of pattern positions it may have reached (an automaton
// without backtracking), so no choice of stars is ever tried twice. `pathname` stops "*", "?" and
// bracket classes at "/" and gives "**" its directory meaning; runs of "**/" that follow one
// another match what one does and are compiled as one.
class Glob {
 public:
  Glob() = default;
  Glob(std::string_view pattern, bool pathname);
  bool matches(std::string_view text) const;

 private:
  enum class Kind : std::uint8_t { Byte, Any, Set, Star, Never };
  struct Token {
    Kind kind;
    std::uint8_t byte = 0;       // Byte: the byte
    bool slash = false;          // Any, Star: "/" is matched too
    bool dirs = false;           // Star of a "**/": it and the "/" after it may match nothing
    std::uint32_t set = 0;       // Set: index into sets_
  };
  using ByteSet = std::array<std::uint64_t, 4>;
  // A set of pattern positions, and the words of it that may hold one.
  struct Positions {
    std::uint64_t* bits;
    std::size_t lo, hi;
  };
  // Adds position `i` and those it reaches without taking a byte; `arriving` from the token
  // before it, not by a star taking one more byte.
  void reach(Positions& set, std::size_t i, bool arriving) const;

  std::vector<Token> tokens_;
  std::vector<ByteSet> sets_;
};

class Gitignore {
 public:
  enum class Match { None, Ignored, Reincluded };

  // The rules of the file at `path`, rooted at its directory. A file that cannot be read, or is
  // no regular file (a FIFO is not waited on), has no rules; reading stops at the first line that
  // is not valid UTF-8; a leading byte-order mark is skipped.
  static Gitignore from_file(const std::string& path);
  // The rules of a file's content, as `from_file` reads it.
  static Gitignore from_content(std::string_view content);

  // Adds one line of a gitignore file (without its line feed): comments and blank lines add
  // nothing, unescaped trailing spaces are dropped.
  void add_line(std::string_view line);

  // The decision of the last rule that matches `path` (relative to the rules' directory,
  // "/"-separated) as a directory or not.
  Match matched(std::string_view path, bool is_dir) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    // A rule holding a "/" is matched against the whole path: like git, the literal part before
    // its first wildcard is compared on its own and the rest is a pattern of its own, so a "**"
    // right after that part opens it. A rule without one matches the last component at any depth.
    std::string literal;
    Glob glob;
    bool negated = false;
    bool dir_only = false;
    bool basename = false;
  };
  std::vector<Rule> rules_;
};

// git's wildmatch: `pathname` stops "*" and "?" at "/" and gives "**" its directory meaning.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

}  // namespace wexo::host
