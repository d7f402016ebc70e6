// Replay of a pane's output into the plain text a person would see on its screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/winsize.h"

namespace wexo::terminal {

// Bytes that a pane's program wrote, with the size the pane had while they were written.
struct CaptureSegment {
  std::vector<std::uint8_t> bytes;
  records::WinSize size;
};

namespace screen {

inline constexpr std::size_t kScrollbackLimit = 10000;
// The most a replay may draw and give back, the same as the most replayed output a capture takes
// in: more could never be printed.
inline constexpr std::size_t kDrawLimit = std::size_t{256} << 20;

// Replays each segment in a fresh emulator of its size and joins the segments' texts, oldest
// first, with single line feeds. Blank lines around a segment's text are dropped; the result
// never ends in a line feed.
//
// What the segments draw beyond what their bytes pay for (the emulator's work, each unit
// counted as a cell's bytes) and the text they give back share `limit` bytes; past it, the
// replay stops and fails. So the time and memory of a replay follow what it could print, whatever
// size the segments claim and however many there are.
Result<std::string> render(const std::vector<CaptureSegment>& segments, std::size_t limit = kDrawLimit);

// The same, with the number of lines that the segments scrolled past their scrollback limit, and
// so left out of the text.
struct Rendered {
  std::string text;
  std::uint64_t lines_lost = 0;
};
Result<Rendered> render_counted(const std::vector<CaptureSegment>& segments, std::size_t limit = kDrawLimit);

}  // namespace screen
}  // namespace wexo::terminal
