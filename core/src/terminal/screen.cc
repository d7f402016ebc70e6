/*
 * Replays each captured segment through an emulator of its own, trims the blank lines around the
 * text that leaves, and joins the texts. One budget in bytes, `left`, runs through the whole loop:
 * a segment first spends it on the emulator's work and then on the text it adds. Running out fails
 * the whole replay, so no partial text is returned.
 */
#include "terminal/screen.h"

#include <string_view>

#include <fmt/format.h>

#include "base/unicode.h"
#include "terminal/emulator.h"

namespace wexo::terminal::screen {
namespace {

bool is_blank(std::string_view line) { return unicode::trim(line).empty(); }

// The text between the first and the last line that holds more than white space.
std::string_view trim_blank_lines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t nl = text.find('\n', begin);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (!is_blank(text.substr(begin, end - begin))) break;
    begin = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t nl = text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos || nl < begin ? begin : nl + 1;
    if (!is_blank(text.substr(start, end - start))) break;
    // Steps back onto the line feed before the blank line, so that feed goes too. When the blank
    // line is the first one left, `end` meets `begin` and the result is empty.
    end = start == begin ? begin : start - 1;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

Result<std::string> render(const std::vector<CaptureSegment>& segments, std::size_t limit) {
  auto rendered = render_counted(segments, limit);
  if (!rendered) return fail(std::move(rendered.error()));
  return std::move(rendered->text);
}

Result<Rendered> render_counted(const std::vector<CaptureSegment>& segments, std::size_t limit) {
  Rendered out;
  std::string& result = out.text;
  std::size_t left = limit;
  auto too_much = [&] {
    return fail(ErrorKind::InvalidData, fmt::format("drawing it takes more than {} MiB of cells and text, more than "
                                                    "a capture can ever print",
                                                    limit >> 20));
  };
  for (const auto& seg : segments) {
    // The emulator counts its work in cells, so the bytes left are divided by a cell's size here
    // and the work is multiplied back below.
    terminal::Emulator emulator(seg.size.rows, seg.size.cols, kScrollbackLimit, left / sizeof(terminal::Cell));
    emulator.feed(std::string_view(reinterpret_cast<const char*>(seg.bytes.data()), seg.bytes.size()));
    if (emulator.exhausted()) return too_much();
    out.lines_lost += emulator.lines_lost();
    left -= emulator.work() * sizeof(terminal::Cell);
    const std::string text = emulator.text();
    const std::string_view shown = trim_blank_lines(text);
    if (shown.empty()) continue;
    // With the line feed that joins it to what came before.
    if (shown.size() >= left) return too_much();
    // Cannot wrap, because the check above has made room for the text and one more byte: with 10
    // bytes left, a 9-byte text brings this to 0 and a 10-byte text fails.
    left -= shown.size() + 1;
    if (!result.empty() && result.back() != '\n') result.push_back('\n');
    result.append(shown);
  }
  return out;
}

}  // namespace wexo::terminal::screen
