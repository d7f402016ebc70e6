/*
 * Builds the nodes of the intermediate form and turns pattern text into a tree of them. Each
 * builder works out facts about its node (the looks inside, whether it can match empty, whether it
 * is tied to the start of the text) from its children's, so trees grow from the leaves up, and
 * those facts are read before the children are moved in. Parsing goes through the syntax tree to
 * translation, and the first stage to fail supplies the message.
 */
#include "regex/syntax.h"

#include <algorithm>

#include "regex/ast.h"
#include "regex/unicode.h"

namespace wexo::regex {

Hir Hir::literal(char32_t c) {
  Hir h;
  h.kind = Kind::Literal;
  h.c = c;
  h.can_be_empty = false;
  return h;
}

// The ranges must be sorted and disjoint, since the matcher finds a scalar in them by binary
// search.
Hir Hir::class_of(Ranges ranges) {
  Hir h;
  h.kind = Kind::Class;
  h.ranges = std::move(ranges);
  h.can_be_empty = false;
  return h;
}

Hir Hir::look_of(Look look) {
  Hir h;
  h.kind = Kind::Look;
  h.look = look;
  h.looks.add(look);
  h.anchored_start = look == Look::StartText;
  return h;
}

Hir Hir::repeat(Rep rep, std::uint32_t min, std::uint32_t max, bool greedy, Hir sub) {
  Hir h;
  h.kind = Kind::Repeat;
  h.rep = rep;
  h.min = min;
  h.max = max;
  h.greedy = greedy;
  h.looks = sub.looks;
  h.can_be_empty = min == 0 || sub.can_be_empty;
  // x+ is the same loop to RE2 and to the engine; x* and x{n,} differ where x matches empty.
  h.empty_loop = sub.empty_loop || (h.unbounded() && rep != Rep::OneOrMore && sub.can_be_empty);
  // With min 0 the match can skip the anchor, so (\Aa)* is not anchored though \Aa is.
  h.anchored_start = min > 0 && sub.anchored_start;
  h.subs.push_back(std::move(sub));
  return h;
}

Hir Hir::group(Hir sub, bool capturing) {
  Hir h;
  h.kind = Kind::Group;
  h.capturing = capturing;
  h.looks = sub.looks;
  h.can_be_empty = sub.can_be_empty;
  h.empty_loop = sub.empty_loop;
  h.anchored_start = sub.anchored_start;
  h.subs.push_back(std::move(sub));
  return h;
}

Hir Hir::concat(std::vector<Hir> subs) {
  Hir h;
  h.kind = Kind::Concat;
  // An anchor further on does not count, as in x*\Aa.
  h.anchored_start = !subs.empty() && subs.front().anchored_start;
  for (const Hir& s : subs) {
    h.looks.add(s.looks);
    h.can_be_empty = h.can_be_empty && s.can_be_empty;
    h.empty_loop = h.empty_loop || s.empty_loop;
  }
  h.subs = std::move(subs);
  return h;
}

Hir Hir::alternation(std::vector<Hir> subs) {
  Hir h;
  h.kind = Kind::Alternation;
  h.can_be_empty = false;
  // One unanchored branch clears this: \Aa|b can start anywhere.
  h.anchored_start = true;
  for (const Hir& s : subs) {
    h.looks.add(s.looks);
    h.can_be_empty = h.can_be_empty || s.can_be_empty;
    h.empty_loop = h.empty_loop || s.empty_loop;
    h.anchored_start = h.anchored_start && s.anchored_start;
  }
  h.subs = std::move(subs);
  return h;
}

std::expected<Hir, std::string> parse(std::string_view pattern, Options options) {
  auto refused = [&](const Error& e) { return std::unexpected(describe(pattern, e)); };
  const auto tree = ast::parse(pattern);
  if (!tree) return refused(tree.error());
  // Must precede translate, which recurses with the nesting.
  if (const auto deep = ast::check_nesting(*tree)) return refused(*deep);
  auto hir = ast::translate(*tree, options);
  if (!hir) return refused(hir.error());
  return std::move(*hir);
}

// Look::Word holds at either edge of a word, so "-" is found in "a-b" but not in " - ".
Hir whole_word(Hir hir) {
  std::vector<Hir> parts;
  parts.push_back(Hir::look_of(Look::Word));
  parts.push_back(Hir::group(std::move(hir), false));
  parts.push_back(Hir::look_of(Look::Word));
  return Hir::concat(std::move(parts));
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (ast::is_meta(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

bool is_word(char32_t c) {
  // Agrees with word_set on ASCII and spares the set lookup.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return word_set().contains(static_cast<UChar32>(c));
}

}  // namespace wexo::regex
