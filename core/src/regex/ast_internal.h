// The pattern as written: a syntax tree whose every node knows the span of the pattern it was read
// from. Reading it finds the faults of form; the nesting check and the translation into the
// intermediate form (regex/hir.h), which gives the tree its meaning under the flags, are
// passes over it.
//
// The nodes live in one array and name their children by index, so that a tree nested far past
// the limit (a letter with a hundred thousand stars) is read, checked and freed without
// recursion.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "regex/error_internal.h"
#include "regex/hir.h"

namespace wexo::regex::ast {

using Index = std::uint32_t;

inline constexpr char32_t kMaxScalar = 0x10FFFF;

// The flags a group or a flag setting turns on and off, one bit each.
enum Flag : std::uint8_t { I = 1, M = 2, S = 4, Ungreedy = 8, Unicode = 16, X = 32 };
struct FlagChange {
  std::uint8_t on = 0, off = 0;
};

enum class Kind : std::uint8_t {
  Empty,        // nothing: an empty branch, group or class union
  Literal,      // `c`
  Dot,          // .
  Look,         // `symbol`: '^', '$', 'A' (\A), 'z' (\z), 'b' (\b), 'B' (\B)
  Perl,         // \d, \s, \w: `symbol` 'd', 's' or 'w'; \D, \S, \W negated
  Property,     // \p{...}, or \P{...} negated: `property`
  Posix,        // [:name:] inside a class, or [:^name:] negated: `posix`
  Class,        // [...], or [^...] negated: the item, union or set operation inside it
  Range,        // a-z inside a class: its two literals
  Union,        // two or more class items side by side
  SetOp,        // `symbol` '&' (&&), '-' (--) or '~' (~~) between two sides
  Repeat,       // `rep` (with `min` and `max`), `lazy` when written with a '?'
  Group,        // `capturing`; `flags` for the inside when written (?flags:...)
  SetFlags,     // (?flags): `flags` for the rest of the enclosing group
  Concat,       // two or more items one after another
  Alternation,  // two or more branches
};

struct Node {
  Kind kind = Kind::Empty;
  char symbol = 0;
  bool negated = false;
  bool short_hex = false;  // a Literal written \xNN, a byte under (?-u)
  bool lazy = false;
  bool capturing = false;
  char32_t c = 0;
  Rep rep{};
  std::uint32_t min = 0, max = 0;
  FlagChange flags;
  std::uint32_t property = 0;  // into Ast::properties
  std::uint8_t posix = 0;      // into posix_classes()
  Span span;
  std::uint32_t first = 0, count = 0;  // children, in Ast::children
};

// A \p or \P as written: a name, or a name and a value divided by ':', '=' or "!=".
struct PropertyText {
  std::string name, value;
  bool has_value = false;
  bool not_equal = false;
};

struct Ast {
  std::vector<Node> nodes;
  std::vector<Index> children;
  std::vector<PropertyText> properties;
  Index root = 0;

  const Node& operator[](Index i) const { return nodes[i]; }
  std::span<const Index> subs(const Node& n) const { return {children.data() + n.first, n.count}; }
};

// The ASCII classes of brackets, by name.
struct PosixClass {
  std::string_view name;
  Ranges ranges;
};
const std::vector<PosixClass>& posix_classes();

// Whether a character has a meaning in a pattern, so that it matches itself only escaped.
bool is_meta(char32_t c);

// The tree of a pattern that is UTF-8, or its first fault of form.
std::expected<Ast, PatternError> parse(std::string_view pattern);

// The first place, in reading order, that nests past kNestLimit.
std::optional<PatternError> check_nesting(const Ast& ast);

// The intermediate form of a tree that nests within the limit, or its first fault of meaning.
std::expected<Hir, PatternError> translate(const Ast& ast, Options options);

}  // namespace wexo::regex::ast
