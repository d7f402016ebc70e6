// The OSC tokenizer and the terminal-mode tracker on any pane output. Both must see the same
// thing whichever way the bytes are cut into chunks; every body handed over is one the
// identifiers can still claim and ends at a terminator; the modes are tracked ones, each once,
// and the sequences rebuilt from them bring a fresh tracker into the same state. And the filter
// that takes the shell's marks out of a raw capture: what it leaves is valid UTF-8, holds no mark
// for it or for exec's reader, and draws in the emulator the screen the whole text draws.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "fuzz_target.h"
#include "terminal/emulator.h"
#include "terminal/osc.h"
#include "terminal/terminal_modes.h"

namespace {

using wexo::terminal::OscTokenizer;
using wexo::terminal::TerminalModes;

// Chunk lengths from a seed byte: 0 gives one chunk, otherwise a small repeating pattern.
std::vector<std::string_view> chunks(std::string_view text, unsigned seed) {
  std::vector<std::string_view> out;
  if (seed == 0) {
    out.push_back(text);
    return out;
  }
  std::size_t at = 0;
  unsigned state = seed;
  while (at < text.size()) {
    state = state * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + (state >> 16) % 17);
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

struct Token {
  std::string body;
  std::size_t end;  // in the whole text
  bool operator==(const Token&) const = default;
};

std::vector<Token> tokens(const std::vector<std::string>& ids, const std::vector<std::string_view>& parts) {
  OscTokenizer t(ids);
  std::vector<Token> out;
  std::size_t offset = 0;
  for (std::string_view part : parts) {
    t.feed(part, [&](std::string_view body, std::size_t end) {
      WEXO_FUZZ_CHECK(end >= 1 && end <= part.size());
      out.push_back({std::string(body), offset + end});
    });
    offset += part.size();
  }
  return out;
}

bool claimable(const std::vector<std::string>& ids, std::string_view body) {
  const std::size_t semi = body.find(';');
  if (semi != std::string_view::npos) return std::ranges::find(ids, body.substr(0, semi)) != ids.end();
  return std::ranges::any_of(ids, [&](const std::string& id) { return std::string_view(id).starts_with(body); });
}

TerminalModes tracked(const std::vector<std::string_view>& parts) {
  TerminalModes m;
  for (std::string_view part : parts) m.feed(part);
  return m;
}

void check_modes(const TerminalModes& m) {
  for (std::size_t i = 0; i < m.modes.size(); ++i) {
    WEXO_FUZZ_CHECK(TerminalModes::is_tracked(m.modes[i]));
    WEXO_FUZZ_CHECK(std::find(m.modes.begin() + static_cast<std::ptrdiff_t>(i) + 1, m.modes.end(), m.modes[i]) ==
                    m.modes.end());
  }
  const auto& k = m.keyboard;
  WEXO_FUZZ_CHECK(k.alternate_active == (std::ranges::find(m.modes, std::uint16_t{1049}) != m.modes.end()));
  WEXO_FUZZ_CHECK(k.current_flags < 32);
  for (const auto* stack : {&k.main_stack, &k.alternate_stack}) {
    WEXO_FUZZ_CHECK(stack->size() <= wexo::terminal::KeyboardStacks::kMaxDepth);
    WEXO_FUZZ_CHECK(std::ranges::all_of(*stack, [](std::uint8_t f) { return f < 32; }));
  }
}

// The screen the emulator draws from `bytes`: its text and where its cursor is.
std::string drawn(std::string_view bytes) {
  wexo::terminal::Emulator e(8, 40, 100);
  e.feed(bytes);
  const auto cursor = e.cursor_place();
  return e.text() + (cursor ? "\n@" + std::to_string(cursor->line) + ":" + std::to_string(cursor->col) : "\n@alt");
}

// The filter on the text as capture has it, decoded as UTF-8.
void check_marks_dropped(std::string_view bytes) {
  const std::string text = wexo::unicode::is_valid_utf8(bytes) ? std::string(bytes) : wexo::unicode::lossy(bytes);
  std::string kept = text;
  wexo::terminal::drop_shell_marks(kept);
  WEXO_FUZZ_CHECK(wexo::unicode::is_valid_utf8(kept));
  std::string again = kept;
  wexo::terminal::drop_shell_marks(again);
  WEXO_FUZZ_CHECK(again == kept);
  for (const Token& t : tokens({"133", "633"}, {kept})) {
    const std::string_view id = std::string_view(t.body).substr(0, t.body.find(';'));
    WEXO_FUZZ_CHECK(id != "133" && id != "633");
  }
  WEXO_FUZZ_CHECK(drawn(kept) == drawn(text));
}

}  // namespace

WEXO_FUZZ_TARGET(osc)(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::vector<std::string> kIdSets[] = {{"133"}, {"133", "1337"}, {"7"}, {}};
  const std::vector<std::string>& ids = kIdSets[data[0] % std::size(kIdSets)];
  const std::string_view text = wexo::fuzz::text_of(data + 2, size - 2);
  const auto whole = std::vector<std::string_view>{text};
  const auto cut = chunks(text, data[1]);

  const std::vector<Token> seen = tokens(ids, whole);
  WEXO_FUZZ_CHECK(tokens(ids, cut) == seen);
  for (const Token& t : seen) {
    WEXO_FUZZ_CHECK(t.body.size() <= OscTokenizer::kMaxBody);
    WEXO_FUZZ_CHECK(claimable(ids, t.body));
    WEXO_FUZZ_CHECK(text[t.end - 1] == '\x07' || text[t.end - 1] == '\\');
  }

  const TerminalModes m = tracked(whole);
  const TerminalModes pieces = tracked(cut);
  WEXO_FUZZ_CHECK(pieces.modes == m.modes && pieces.keyboard == m.keyboard);
  check_modes(m);

  // The prefix that capture puts before the newest segment restores what was seen.
  const bool alternate = m.keyboard.alternate_active;
  const wexo::terminal::Bytes prefix =
      m.keyboard.rebuild_around(TerminalModes::bytes_for(m.modes).value_or(wexo::terminal::Bytes{}), alternate);
  TerminalModes fresh;
  fresh.feed(std::span<const std::uint8_t>(prefix));
  WEXO_FUZZ_CHECK(fresh.modes == m.modes);
  WEXO_FUZZ_CHECK(fresh.keyboard.main_stack == m.keyboard.main_stack);
  WEXO_FUZZ_CHECK(fresh.keyboard.current_flags == m.keyboard.current_flags);
  WEXO_FUZZ_CHECK(fresh.keyboard.alternate_active == alternate);
  if (alternate) WEXO_FUZZ_CHECK(fresh.keyboard.alternate_stack == m.keyboard.alternate_stack);

  check_marks_dropped(text);
  return 0;
}
