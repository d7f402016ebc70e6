// Our replay against libvterm on output where the two are meant to agree.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "terminal/pane_output_support.h"
#include "terminal/screen.h"

namespace wexo {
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

TEST(ReplayAgainstVterm, SameTextOnGeneratedOutput) {
  for (const Size size : {Size{30, 120}, Size{24, 80}, Size{5, 12}}) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      testing_support::PaneOutput gen(seed, {size.rows, size.cols, true});
      const std::string bytes = gen.make(40000);
      testing_support::VtermPeer peer(size.rows, size.cols);
      peer.feed(bytes);
      const std::string ours = screen::render(
          {CaptureSegment{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), daemon::WinSize{size.cols, size.rows, 8, 16}}});
      const std::string theirs = shown(peer.lines());
      if (ours != theirs) {
        // The first line that differs says more than the whole screen.
        std::size_t at = 0, line = 0;
        while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) line += ours[at++] == '\n';
        const auto line_of = [&](const std::string& t) {
          const std::size_t b = t.rfind('\n', at == 0 ? 0 : at - 1);
          const std::size_t start = b == std::string::npos || at == 0 ? 0 : b + 1;
          return t.substr(start, t.find('\n', start) - start);
        };
        FAIL() << size.rows << "x" << size.cols << " seed " << seed << ", line " << line << ":\nours:   "
               << line_of(ours) << "\nvterm:  " << line_of(theirs);
      }
    }
  }
}

}  // namespace
}  // namespace wexo
