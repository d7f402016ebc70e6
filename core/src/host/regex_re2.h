// The parsed pattern language (regex_syntax.h) written in RE2's syntax, with the same meaning
// wherever RE2 can carry it: every class as explicit scalar ranges (case folding already applied),
// every group non-capturing, anchors and repetitions in RE2's forms (counts past RE2's limits
// written as consecutive runs, which keep the order in which leftmost-first tries them).
//
// RE2's word boundary sees only ASCII word characters, so a Unicode \b or \B is written either as
// RE2's own, exact wherever both sides of the place are ASCII, or dropped, which lets through a
// superset of the matches; the search settles the rest (regex_vm.h).
#pragma once

#include <string>

#include "host/regex_syntax.h"

namespace wexo::host::regex_re2 {

enum class Boundaries { Ascii, Dropped };

std::string write(const regex_syntax::Hir& hir, Boundaries boundaries);

// Whether the tree holds a Unicode \b or \B.
inline bool has_unicode_boundary(const regex_syntax::Hir& hir) {
  return hir.looks.has(regex_syntax::Look::Word) || hir.looks.has(regex_syntax::Look::NotWord);
}

// Whether the tree holds x* or x{n,} around an x that can match the empty string. RE2 lets such
// a loop end where an iteration of x matches empty; the engine drops that iteration and tries
// x's other ways first, so where x prefers the empty way the two prefer different matches.
// (x+ is the same loop to both.)
inline bool has_empty_loop(const regex_syntax::Hir& hir) { return hir.empty_loop; }

}  // namespace wexo::host::regex_re2
