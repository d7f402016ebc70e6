// Our replay against libvterm on output where the two are meant to agree.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "terminal/pane_output_support.h"
#include "terminal/screen.h"

namespace wexo::terminal {
namespace {

// Joins the lines and drops blank lines at both ends, as the replay does.
std::string shown(const std::vector<std::string>& lines) {
  std::size_t first = 0, last = lines.size();
  while (first < last && unicode::trim(lines[first]).empty()) ++first;
  while (last > first && unicode::trim(lines[last - 1]).empty()) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

struct Size {
  std::uint16_t rows, cols;
};

// Empty when our replay and libvterm show the same text; otherwise the first line that differs,
// which says more than the whole screen.
std::string difference(const std::string& bytes, Size size) {
  testing::VtermPeer peer(size.rows, size.cols);
  peer.feed(bytes);
  const std::string ours = screen::render(
      {CaptureSegment{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), records::WinSize{size.cols, size.rows, 8, 16}}}).value();
  const std::string theirs = shown(peer.lines());
  if (ours == theirs) return "";
  std::size_t at = 0, line = 0;
  while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) line += ours[at++] == '\n';
  const auto line_of = [&](const std::string& t) {
    const std::size_t b = t.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t start = b == std::string::npos || at == 0 ? 0 : b + 1;
    return t.substr(start, t.find('\n', start) - start);
  };
  return std::to_string(size.rows) + "x" + std::to_string(size.cols) + ", line " + std::to_string(line) +
         ":\nours:   " + line_of(ours) + "\nvterm:  " + line_of(theirs);
}

TEST(ReplayAgainstVterm, SameTextOnGeneratedOutput) {
  for (const Size size : {Size{30, 120}, Size{24, 80}, Size{5, 12}}) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      testing::PaneOutput gen(seed, {size.rows, size.cols, true});
      const std::string diff = difference(gen.make(40000), size);
      if (!diff.empty()) FAIL() << "seed " << seed << ", " << diff;
    }
  }
}

// A line that fills the last column leaves a wrap pending; a control that moves the cursor
// cancels it and moves from the last column, so what is written next lands on this line or where
// the move took it, never on a new line.
TEST(ReplayAgainstVterm, SameTextAfterCursorMotionFromAPendingWrap) {
  static constexpr std::string_view kMotions[] = {
      "\b", "\b\b", "\x1b[D", "\x1b[3D", "\x1b[C", "\x1b[4G", "\x1b[4`", "\x1b[a", "\x1b[A", "\x1b[B", "\x1b[1d",
      "\x1b[e", "\x1b[2;3H", "\x1b[E", "\x1b[F", "\x1b[Z", "\r", "\n", "\x1b" "D", "\x1b" "E", "\x1bM"};
  for (const Size size : {Size{30, 120}, Size{5, 12}}) {
    std::string line;
    for (std::size_t c = 0; c < size.cols; ++c) line.push_back(static_cast<char>('a' + c % 26));
    for (const std::string_view motion : kMotions) {
      const std::string diff = difference("top\r\n" + line + std::string(motion) + "Z\r\nend", size);
      EXPECT_EQ(diff, "") << "motion " << ::testing::PrintToString(std::string(motion));
    }
  }
}

}  // namespace
}  // namespace wexo::terminal
