// Whether the engine whose pattern language the content search speaks would refuse a pattern as
// too large. The engine compiles three programs (one over scalars, and two over UTF-8 bytes, one
// run forwards and one backwards) and checks, before compiling each piece of the pattern, that
// their instructions (32 bytes each, plus 8 for each scalar range of a class over scalars) stay
// within the limit. The same count is kept here, instruction by instruction, down to the cache
// that lets byte classes share the instructions of common suffixes, and stops as soon as it is
// over. RE2 itself has other limits, which it never reaches first.
#pragma once

#include <cstdint>

#include "regex/hir.h"

namespace wexo::regex {

// The forward byte program begins with a lazy loop over any UTF-8 character, as the engine
// searching text has it; ripgrep's searches bytes and loops over any byte instead.
enum class UnanchoredLoop { AnyCharacter, AnyByte };

bool exceeds_size_limit(const Hir& hir, std::uint64_t limit, UnanchoredLoop loop = UnanchoredLoop::AnyCharacter);

}  // namespace wexo::regex
