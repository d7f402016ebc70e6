// Replay of a pane's output into the plain text a person would see on its screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/winsize.h"

namespace wexo {

// Bytes that a pane's program wrote, with the size the pane had while they were written.
struct CaptureSegment {
  std::vector<std::uint8_t> bytes;
  daemon::WinSize size;
};

namespace screen {

inline constexpr std::size_t kScrollbackLimit = 10000;

// Replays each segment in a fresh emulator of its size and joins the segments' texts, oldest
// first, with single line feeds. Blank lines around a segment's text are dropped; the result
// never ends in a line feed.
std::string render(const std::vector<CaptureSegment>& segments);

}  // namespace screen
}  // namespace wexo
