// The parsed pattern language (regex/hir.h) written in RE2's syntax, with the same meaning
// wherever RE2 can carry it: every class as explicit scalar ranges (case folding already applied),
// every group non-capturing, anchors and repetitions in RE2's forms (counts past RE2's limits
// written as consecutive runs, which keep the order in which leftmost-first tries them).
//
// RE2's word boundary sees only ASCII word characters, so a Unicode \b or \B is written either as
// RE2's own, exact wherever both sides of the place are ASCII, or dropped, which lets through a
// superset of the matches; the search settles the rest (regex/vm.h).
#pragma once

#include <string>

#include "regex/hir.h"

namespace wexo::regex {

enum class Re2Boundaries { Ascii, Dropped };

// The tree as a pattern for RE2.
std::string re2_pattern(const Hir& hir, Re2Boundaries boundaries);

// Whether the tree holds a Unicode \b or \B.
inline bool has_unicode_boundary(const Hir& hir) {
  return hir.looks().has(Look::Word) || hir.looks().has(Look::NotWord);
}

// Whether the tree holds x* or x{n,} around an x that can match the empty string. RE2 lets such
// a loop end where an iteration of x matches empty; the engine drops that iteration and tries
// x's other ways first, so where x prefers the empty way the two prefer different matches.
// (x+ is the same loop to both.)
inline bool has_empty_loop(const Hir& hir) { return hir.empty_loop(); }

}  // namespace wexo::regex
