// The excerpt of a matching line: the part of it that a hit shows, and where its matches fall in
// that part.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "records/host_records.h"

namespace wexo::host::content_search {

inline constexpr std::string_view kEllipsis = "\u2026";

// The window shows this many characters of a line at most, beginning this many before the first
// match where the line is longer.
inline constexpr std::size_t kWindowChars = 200;
inline constexpr std::size_t kCharsBefore = 40;

// The window starts at the first match at the latest and holds kWindowChars characters of at most
// four bytes each: a match that starts this many bytes or more after the first one is never
// shown, so a line's matches need not be looked for past there.
inline constexpr std::size_t kShownAfterFirst = 4 * kWindowChars;

// What a line's excerpt shows: the body is the line from `cut` on, and the window is the body's
// bytes [from, to), with an ellipsis before it when it starts after the body's start and after it
// when it ends before the body's end.
struct Window {
  std::size_t cut = 0;
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t body = 0;  // the body's length

  std::size_t prefix() const { return from > 0 ? kEllipsis.size() : 0; }
  std::size_t suffix() const { return to < body ? kEllipsis.size() : 0; }
  std::size_t text_size() const { return prefix() + (to - from) + suffix(); }

  // Writes the excerpt of `line` to `out`, which has room for text_size() bytes.
  std::size_t write(std::string_view line, char* out) const {
    char* at = out;
    if (prefix() > 0) at = std::copy(kEllipsis.begin(), kEllipsis.end(), at);
    at = std::copy_n(line.data() + cut + from, to - from, at);
    if (suffix() > 0) at = std::copy(kEllipsis.begin(), kEllipsis.end(), at);
    return static_cast<std::size_t>(at - out);
  }

  // The pairs (byte offsets into the line) that the window shows, as ranges in the excerpt.
  void ranges(const std::vector<std::pair<std::size_t, std::size_t>>& pairs, std::vector<ContentRange>& out) const {
    out.clear();
    const std::size_t p = prefix();
    for (auto [s, e] : pairs) {
      s -= cut;
      e -= cut;
      if (e <= from || s >= to) continue;
      out.push_back({static_cast<std::uint32_t>(p + (s > from ? s - from : 0)),
                     static_cast<std::uint32_t>(p + std::min(e, to) - from)});
    }
  }
};

// The window of a line whose first match starts at byte `first`.
Window window(std::string_view line, std::size_t first);

}  // namespace wexo::host::content_search
