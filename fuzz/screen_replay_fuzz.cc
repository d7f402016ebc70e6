// The screen replay on any pane output. Its text never begins or ends with a blank line (so
// never ends in a line feed) and is valid UTF-8; the emulator ends on the same screen however
// the bytes are cut into chunks; and two segments render as their own texts joined by one line
// feed.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "fuzz_target.h"
#include "terminal/emulator.h"
#include "terminal/screen.h"

namespace {

using wexo::terminal::CaptureSegment;

CaptureSegment segment(std::string_view bytes, std::uint16_t rows, std::uint16_t cols) {
  CaptureSegment s;
  s.bytes.assign(bytes.begin(), bytes.end());
  s.size.rows = rows;
  s.size.cols = cols;
  return s;
}

bool blank(std::string_view line) { return wexo::unicode::trim(line).empty(); }

void check_text(const std::string& text) {
  WEXO_FUZZ_CHECK(wexo::unicode::is_valid_utf8(text));
  if (text.empty()) return;
  WEXO_FUZZ_CHECK(text.back() != '\n');
  const std::size_t first_nl = text.find('\n');
  WEXO_FUZZ_CHECK(!blank(std::string_view(text).substr(0, first_nl)));
  const std::size_t last_nl = text.rfind('\n');
  WEXO_FUZZ_CHECK(!blank(last_nl == std::string::npos ? text : std::string_view(text).substr(last_nl + 1)));
}

// The emulator's text after the bytes were fed in chunks whose lengths follow from `seed`.
std::string fed_in_chunks(std::string_view bytes, std::size_t rows, std::size_t cols, unsigned seed) {
  wexo::terminal::Emulator e(rows, cols, wexo::terminal::screen::kScrollbackLimit);
  unsigned state = seed;
  while (!bytes.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1 + (state >> 16) % 23);
    e.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return e.text();
}

}  // namespace

WEXO_FUZZ_TARGET(screen_replay)(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::uint16_t rows = data[0] % 48;
  const std::uint16_t cols = data[1] % 160;
  const unsigned mode = data[2];
  const std::string_view bytes = wexo::fuzz::text_of(data + 3, size - 3);

  const std::string text = wexo::terminal::screen::render({segment(bytes, rows, cols)}).value();
  check_text(text);

  wexo::terminal::Emulator whole(rows, cols, wexo::terminal::screen::kScrollbackLimit);
  whole.feed(bytes);
  WEXO_FUZZ_CHECK(fed_in_chunks(bytes, rows, cols, mode | 1u) == whole.text());

  if (mode & 0x80) {
    // Two segments of different sizes, cut where the mode byte says.
    const std::size_t at = bytes.size() * (mode & 0x7F) / 128;
    const CaptureSegment a = segment(bytes.substr(0, at), rows, cols);
    const CaptureSegment b = segment(bytes.substr(at), cols % 48, rows);
    const std::string ta = wexo::terminal::screen::render({a}).value();
    const std::string tb = wexo::terminal::screen::render({b}).value();
    const std::string joined = ta.empty() || tb.empty() ? ta + tb : ta + "\n" + tb;
    const std::string both = wexo::terminal::screen::render({a, b}).value();
    WEXO_FUZZ_CHECK(both == joined);
    check_text(both);
  }
  return 0;
}
