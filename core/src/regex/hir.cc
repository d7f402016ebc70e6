/*
 * Builds the intermediate form from the bottom up and runs the phases that lead to it. Each
 * builder starts from an empty node, which can match empty and is not anchored, and derives the
 * properties of the new node from its parts, so callers read them without walking the tree.
 * `parse` stops at the first phase that refuses the pattern.
 */
#include "regex/hir.h"

#include <algorithm>

#include "regex/ast_internal.h"
#include "regex/unicode_internal.h"

namespace wexo::regex {

Hir Hir::literal(char32_t c) {
  Hir h;
  h.kind_ = Kind::Literal;
  h.c_ = c;
  h.can_be_empty_ = false;
  return h;
}

Hir Hir::class_of(Ranges ranges) {
  Hir h;
  h.kind_ = Kind::Class;
  h.ranges_ = std::move(ranges);
  h.can_be_empty_ = false;
  return h;
}

Hir Hir::look_of(Look look) {
  Hir h;
  h.kind_ = Kind::Look;
  h.look_ = look;
  h.looks_.add(look);
  // Only \A counts: ^ under the m flag also matches after a newline.
  h.anchored_start_ = look == Look::StartText;
  return h;
}

Hir Hir::repeat(Rep rep, std::uint32_t min, std::uint32_t max, bool greedy, Hir sub) {
  Hir h;
  h.kind_ = Kind::Repeat;
  h.rep_ = rep;
  h.min_ = min;
  h.max_ = max;
  h.greedy_ = greedy;
  h.looks_ = sub.looks_;
  h.can_be_empty_ = min == 0 || sub.can_be_empty_;
  // x+ is the same loop to RE2 and to the engine; x* and x{n,} differ where x matches empty.
  h.empty_loop_ = sub.empty_loop_ || (h.unbounded() && rep != Rep::OneOrMore && sub.can_be_empty_);
  // With a minimum of 0 the anchor can be skipped, as in (\A)?.
  h.anchored_start_ = min > 0 && sub.anchored_start_;
  h.subs_.push_back(std::move(sub));
  return h;
}

Hir Hir::group(Hir sub, bool capturing) {
  Hir h;
  h.kind_ = Kind::Group;
  h.capturing_ = capturing;
  h.looks_ = sub.looks_;
  h.can_be_empty_ = sub.can_be_empty_;
  h.empty_loop_ = sub.empty_loop_;
  h.anchored_start_ = sub.anchored_start_;
  h.subs_.push_back(std::move(sub));
  return h;
}

Hir Hir::concat(std::vector<Hir> subs) {
  Hir h;
  h.kind_ = Kind::Concat;
  // Looks at the first part alone, so \b\A is not reported as anchored.
  h.anchored_start_ = !subs.empty() && subs.front().anchored_start_;
  for (const Hir& s : subs) {
    h.looks_.add(s.looks_);
    h.can_be_empty_ = h.can_be_empty_ && s.can_be_empty_;
    h.empty_loop_ = h.empty_loop_ || s.empty_loop_;
  }
  h.subs_ = std::move(subs);
  return h;
}

Hir Hir::alternation(std::vector<Hir> subs) {
  Hir h;
  h.kind_ = Kind::Alternation;
  // Starting values for an "or" over the branches here and an "and" below: \Aa|b is not anchored,
  // since its second branch is not.
  h.can_be_empty_ = false;
  h.anchored_start_ = true;
  for (const Hir& s : subs) {
    h.looks_.add(s.looks_);
    h.can_be_empty_ = h.can_be_empty_ || s.can_be_empty_;
    h.empty_loop_ = h.empty_loop_ || s.empty_loop_;
    h.anchored_start_ = h.anchored_start_ && s.anchored_start_;
  }
  h.subs_ = std::move(subs);
  return h;
}

Result<Hir> parse(std::string_view pattern, Options options) {
  // The phases' own error, with its kind and span, becomes the one text the user is shown.
  auto refused = [&](const PatternError& e) { return fail(wexo::ErrorKind::InvalidInput, describe(pattern, e)); };
  const auto tree = ast::parse(pattern);
  if (!tree) return refused(tree.error());
  // Has to come before `translate`, which expects a tree within the limit.
  if (const auto deep = ast::check_nesting(*tree)) return refused(*deep);
  auto hir = ast::translate(*tree, options);
  if (!hir) return refused(hir.error());
  return std::move(*hir);
}

Hir whole_word(Hir hir) {
  std::vector<Hir> parts;
  // With this look in front the result never reports `anchored_start`, even if `hir` does.
  parts.push_back(Hir::look_of(Look::Word));
  parts.push_back(Hir::group(std::move(hir), false));
  parts.push_back(Hir::look_of(Look::Word));
  return Hir::concat(std::move(parts));
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Works byte by byte: the bytes of a non-ASCII character are 0x80 or above, never meta, and
    // are copied unchanged. "a.b" becomes "a\.b".
    if (ast::is_meta(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

bool is_word(char32_t c) {
  // ASCII is answered without looking into the Unicode set.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return word_set().contains(static_cast<UChar32>(c));
}

}  // namespace wexo::regex
