// What the content search learns from a query's parsed tree before it runs: the text every match
// must hold, whether a line's own text tells the same matches as the whole text, and the pattern
// restricted to one line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "regex/hir.h"

namespace wexo::host::content_search {

// The required text of a query: a run of characters that every match holds in this order
// inside one line, each ASCII letter marked when it matches either case.
struct Needle {
  std::string bytes;
  std::vector<bool> fold;
};

// None when the query has no such text (an alternation at the top has none).
std::optional<Needle> needle_of(const regex::Hir& hir);

// Whether a match inside a line's own text is a match in the whole text too. The two differ
// only through what lies beyond the line: \A and \z (and ^ and $ without the m flag), and $
// before a CR that the line drops.
bool lines_suffice(const regex::Hir& hir);

// Whether a match can read an LF, and so run from one line into the next.
bool reads_lf(const regex::Hir& hir);

// Whether a line gives a hit by its own text and LF alone: no \A or \z, and no $ where a match
// may read on past the line (lines_suffice, or a match that cannot leave its line is found
// within the line and its LF).
bool line_local(const regex::Hir& hir);

// The pattern as it is inside one line: nothing reads an LF, \A holds where a line starts and \z
// where it ends. A match of the pattern in a line's own text is a match of this one at the same
// place in the whole text, unless it holds $ or \z at the end of a line that ends in CR (where
// the whole text's $ does not hold); `drop_line_ends` drops $ and \z altogether, for texts with
// such lines. None when nothing inside a line can match; `changed` tells whether it differs
// from the pattern.
std::optional<regex::Hir> within_line(const regex::Hir& hir, bool drop_line_ends, bool& changed);

// Whether the pattern may match the empty string somewhere (a look counts as able to).
bool matches_empty(const regex::Hir& hir);

// The characters a non-empty match can start with (a superset).
regex::Ranges first_chars(const regex::Hir& hir);

// Whether the tree holds $ or \z.
bool has_line_end(const regex::Hir& hir);

}  // namespace wexo::host::content_search
