#include "transcript.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "base/unicode.h"
#include "terminal/emulator.h"
#include "terminal/screen.h"

namespace wexo::cli {

std::optional<std::int32_t> exit_code_of_mark(std::string_view payload) {
  if (payload.size() < 6 || payload[5] != ';') return std::nullopt;
  std::string_view rest = payload.substr(6);
  if (!unicode::is_valid_utf8(rest)) return std::nullopt;
  rest = unicode::trim(rest);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Parsed as 64 bits so that -2147483648 fits before the sign is applied.
  std::int64_t magnitude = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  const std::int64_t v = negative ? -magnitude : magnitude;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

void Transcript::output(std::string_view chunk) {
  const std::uint64_t base = received();
  buffer_.append(chunk);
  osc_.feed(chunk, [&](std::string_view payload, std::size_t end) { mark(payload, base + end); });
  if (buffer_.size() > kBufferLimit) {
    const std::size_t drop = buffer_.size() - kKeep;
    buffer_.erase(0, drop);
    cut_ += drop;
  }
}

std::uint64_t Transcript::introducer_at(std::string_view introducer, std::uint64_t after) const {
  if (after < introducer.size() + cut_) return after;
  const std::size_t from = static_cast<std::size_t>(after - introducer.size() - cut_);
  const std::size_t at = std::string_view(buffer_).rfind(introducer, from);
  return at == std::string_view::npos ? after : cut_ + at;
}

void Transcript::mark(std::string_view payload, std::uint64_t after) {
  if (payload.size() < 5) return;
  switch (payload[4]) {
    case 'A':
      if (!start_ && !prompt_) prompt_ = introducer_at("\x1b]133;A", after);
      break;
    case 'C':
      if (!start_) start_ = after;
      break;
    case 'D':
      if (start_) {
        end_ = introducer_at("\x1b]133;D", after);
        exit_code_ = exit_code_of_mark(payload);
      }
      break;
    default:
      break;
  }
}

Transcript::Cut Transcript::cut() const {
  const std::uint64_t total = received();
  const std::uint64_t lower = start_.value_or(0);
  std::uint64_t upper = start_ ? end_.value_or(total) : prompt_.value_or(total);
  upper = std::clamp(upper, std::min(lower, total), total);
  // What the buffer no longer holds, and anything before the last kKeep bytes, is dropped.
  std::uint64_t first = std::min(std::max(lower, cut_), upper);
  if (upper - first > kKeep) first = upper - kKeep;
  Cut out;
  if (first < upper)
    out.output = buffer_.substr(static_cast<std::size_t>(first - cut_), static_cast<std::size_t>(upper - first));
  out.dropped = first - lower;
  return out;
}

namespace {

// How many of the prompt's last characters a row redrawn without its marks must end in, at the
// cursor, to be the prompt: enough to tell `# ` from a search's `': `, few enough that a segment
// a prompt redraws once it is known (a git status) lies before them.
constexpr std::size_t kPromptTail = 3;

// What a prompt begins with in a vi mode other than insert, as the line editors draw it by
// default: readline's command-mode string, and fish's mode prompt for normal, replace and visual.
constexpr std::array<std::string_view, 4> kViModes = {"(cmd)", "[N]", "[R]", "[V]"};

std::optional<std::string_view> vi_mode(std::string_view prompt) {
  for (std::size_t at = 0; at <= prompt.size();) {
    const std::size_t lf = std::min(prompt.find('\n', at), prompt.size());
    const std::string_view line = unicode::trim(prompt.substr(at, lf - at));
    for (std::string_view mode : kViModes)
      if (line.starts_with(mode)) return mode;
    at = lf + 1;
  }
  return std::nullopt;
}

// Cursor shapes 0 to 2 are blocks (0 the terminal's default, a block in most); 3 and 4 underlines,
// 5 and 6 bars.
bool block(int shape) { return shape <= 2; }

// The length of the cursor-shape sequence (ESC [ Ps SP q, Ps at most two digits) at the start of
// `s`, with its shape in `value`; 0 when `s` does not start with one, -1 when it ends before
// saying.
int cursor_shape_at(std::string_view s, int& value) {
  std::size_t i = 1;
  if (i >= s.size()) return -1;
  if (s[i++] != '[') return 0;
  value = 0;
  for (int digits = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (++digits > 2) return 0;
    value = value * 10 + (s[i] - '0');
  }
  if (i >= s.size()) return -1;
  if (s[i++] != ' ') return 0;
  if (i >= s.size()) return -1;
  return s[i] == 'q' ? static_cast<int>(i + 1) : 0;
}

}  // namespace

void PromptInput::hold(std::string_view bytes) {
  if (!prompt_ || overflow_) return;
  if (bytes.size() > kHeld - held_.size()) {
    overflow_ = true;
    bytes = bytes.substr(0, kHeld - held_.size());
  }
  held_.append(bytes);
}

void PromptInput::follow_row(std::string_view bytes) {
  if (const std::size_t lf = bytes.rfind('\n'); lf != std::string_view::npos) {
    row_.assign(bytes.substr(lf + 1, kLead + 1));
    row_lost_ = false;
  } else if (!row_lost_) {
    row_.append(bytes.substr(0, kLead + 1 - std::min(row_.size(), kLead + 1)));
  }
  if (row_.size() > kLead) {
    row_.clear();
    row_lost_ = true;
  }
}

void PromptInput::scan_shapes(std::string_view bytes) {
  std::size_t at = 0;
  int value = 0;
  if (!shape_carry_.empty()) {
    // A sequence cut short at the end of the last bytes, and the start of these.
    const std::size_t carried = shape_carry_.size();
    std::string joined = std::exchange(shape_carry_, std::string());
    joined.append(bytes.substr(0, 8));
    const int n = cursor_shape_at(joined, value);
    if (n < 0) {
      shape_carry_ = std::move(joined);
      return;
    }
    if (n > 0) {
      shape(value);
      at = static_cast<std::size_t>(n) - carried;
    }
  }
  while ((at = bytes.find('\x1b', at)) != std::string_view::npos) {
    const int n = cursor_shape_at(bytes.substr(at), value);
    if (n < 0) {
      shape_carry_ = bytes.substr(at);
      return;
    }
    if (n > 0) shape(value);
    at += n > 0 ? static_cast<std::size_t>(n) : 1;
  }
}

void PromptInput::shape(int value) {
  shape_ = value;
  if (!prompt_ || !ended_) return;
  if (block(value)) {
    block_after_ = unblocked_;
  } else {
    unblocked_ = true;
    block_after_ = false;
  }
}

void PromptInput::take(std::string_view bytes) {
  scan_shapes(bytes);
  follow_row(bytes);
  hold(bytes);
}

void PromptInput::output(std::string_view chunk) {
  std::size_t done = 0;
  osc_.feed(chunk, [&](std::string_view payload, std::size_t end) {
    take(chunk.substr(done, end - done));
    done = end;
    mark(payload);
  });
  take(chunk.substr(done));
}

void PromptInput::mark(std::string_view payload) {
  if (payload.size() < 5 || !payload.starts_with("133;")) return;
  switch (payload[4]) {
    case 'A': {
      // Options follow the letter, each after a semicolon; k=s says the prompt is a secondary one.
      bool secondary = false;
      for (std::string_view rest = payload.substr(5); !rest.empty();) {
        const std::size_t semi = rest.find(';', 1);
        const std::string_view option = rest.substr(0, semi);
        secondary = secondary || option == ";k=s";
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi);
      }
      if (secondary && prompt_) {
        secondary_ = true;
        break;
      }
      // A prompt after a command starts afresh what its cursor shapes say; one drawn again keeps it.
      if (!prompt_) ended_ = unblocked_ = block_after_ = false;
      // What the prompt's row showed before it starts what is held: a mode shown before the prompt,
      // and what a redraw of the prompt alone left after it.
      held_.clear();
      if (!row_lost_) held_ = row_;
      lead_ = held_.size();
      prompt_ = true;
      overflow_ = false;
      // A secondary prompt whose first one is no longer to be seen holds, at the least, itself.
      secondary_ = alone_ = secondary;
      end_ = secondary ? std::optional<std::size_t>(lead_) : std::nullopt;
      break;
    }
    case 'B':
      if (prompt_ && !secondary_) {
        end_ = held_.size();
        if (!ended_) {
          ended_ = true;
          unblocked_ = shape_ && !block(*shape_);
          block_after_ = false;
        }
      }
      break;
    case 'C':
      prompt_ = false;
      held_.clear();
      end_.reset();
      break;
    default:
      break;
  }
}

namespace {

// A screen of the pane's size for the bytes held. They come from the pane, which may claim any
// size; the emulator holds it to one a terminal has, and the work of drawing them to the bound of
// a replay.
terminal::Emulator screen_of(records::WinSize size) {
  return terminal::Emulator(size.rows, size.cols, terminal::screen::kScrollbackLimit,
                            terminal::screen::kDrawLimit / sizeof(terminal::Cell));
}

}  // namespace

std::optional<PromptInput::Screen> PromptInput::screen() const {
  if (!prompt_ || overflow_) return std::nullopt;
  Screen out{screen_of(size_), {}};
  const std::string_view held = held_;
  const std::size_t end = end_.value_or(0);
  out.emulator.feed(held.substr(0, end));
  if (const auto at = out.emulator.cursor_place(); end_ && at)
    out.prompt_row = out.emulator.text_to_cursor(out.emulator.line_start(*at));
  out.emulator.feed(held.substr(end));
  if (out.emulator.exhausted()) return std::nullopt;
  return out;
}

std::optional<PromptInput::Held> PromptInput::held() const {
  using Place = terminal::Emulator::Place;
  if (!prompt_ || !end_ || overflow_) return std::nullopt;
  terminal::Emulator screen = screen_of(size_);
  const std::string_view held = held_;
  screen.feed(held.substr(0, lead_));
  const auto start = screen.cursor_place();
  screen.feed(held.substr(lead_, *end_ - lead_));
  const auto from = screen.cursor_place();
  if (!start || !from) return std::nullopt;
  // The prompt as first drawn, from the start of its first row: a mode shown before it included.
  const std::string prompt = screen.text_to_cursor(screen.line_start(*start));
  // A prompt start followed at once by its end (the end mark put before the prompt's text) marks
  // no prompt off from what follows.
  const bool delimits = alone_ || !unicode::trim(screen.text_to_cursor(*start)).empty();
  // The prompt's own last characters on the row where it ends.
  const std::size_t own = from->col - (start->line == from->line ? std::min(start->col, from->col) : 0);
  const std::u32string tail = screen.cells_before(*from, std::min(kPromptTail, own));
  screen.watch_drawing();
  screen.feed(held.substr(*end_));
  if (screen.exhausted()) return std::nullopt;
  if (screen.alternate_active()) return Held{LineShows::Widget, ""};
  const Place cursor = *screen.cursor_place();
  const Place line = screen.line_start(cursor);
  const std::uint64_t line_end = screen.line_end(cursor);
  if (const auto last = screen.written_last(); last && *last > line_end)
    if (auto below = std::string(unicode::trim(screen.text_of_lines(line_end + 1, *last))); !below.empty())
      return Held{LineShows::Below, std::move(below)};
  // The mode as the prompt was first drawn, or as it was drawn again since, without its marks (as
  // readline redraws its prompt when the mode changes).
  if (const auto mode = vi_mode(prompt)) return Held{LineShows::ViCommand, std::string(*mode)};
  if (const auto mode = vi_mode(screen.text_to_cursor(line))) return Held{LineShows::ViCommand, std::string(*mode)};
  if (block_after_) return Held{LineShows::ViCommand, ""};
  if (delimits) {
    if (const auto drawn = screen.drawn_from(); drawn && *drawn < *from) {
      // Drawn over since: the prompt again, output that ended its line, or something else.
      const bool prompt_again = !tail.empty() && screen.cells_before(cursor, tail.size()) == tail;
      if (cursor != line && !prompt_again)
        return Held{LineShows::Redrawn, std::string(unicode::trim(screen.text_of_lines(line.line, line_end)))};
    } else {
      const bool on_prompt_line = !alone_ && line <= *from;
      // Off the prompt's line, a cursor at the start of its row follows output that ended its line.
      if (on_prompt_line || cursor != line)
        if (auto text = std::string(unicode::trim(screen.text_to_cursor(*from, !on_prompt_line))); !text.empty())
          return Held{on_prompt_line ? LineShows::Typed : LineShows::Continued, std::move(text)};
    }
  }
  // Text moved along by the cursor's going back starts at the cursor; a right prompt lies two
  // blanks or more away.
  const std::string after = screen.text_after_cursor();
  if (const std::size_t text = after.find_first_not_of(' '); text != std::string::npos && text <= 1)
    return Held{LineShows::AfterCursor, std::string(unicode::trim(after))};
  return std::nullopt;
}

std::size_t first_typed(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const unicode::Decoded d = unicode::decode_one(line.substr(at));
    at += d.length;
    if (d.scalar && !unicode::is_white_space(*d.scalar) && unicode::char_width(*d.scalar) > 0) break;
  }
  return at;
}

TypedCheck::TypedCheck(PromptInput::Screen screen, std::string typed)
    : screen_(std::move(screen.emulator)),
      origin_(screen_.cursor_place()),
      prompt_row_(unicode::trim_end(screen.prompt_row)),
      typed_(std::move(typed)) {
  screen_.watch_drawing();
}

void TypedCheck::output(std::string_view chunk) { screen_.feed(chunk); }

bool TypedCheck::taken() const {
  using Place = terminal::Emulator::Place;
  const auto cursor = screen_.cursor_place();
  if (!origin_ || !cursor || screen_.exhausted() || cursor->line < origin_->line) return false;
  // What was drawn from where the line was, as far as it can tell: a flood of output since costs
  // no more than a few rows to read.
  const std::string drawn = screen_.text_to_cursor(*origin_, false, typed_.size() + 1);
  if (drawn == typed_) return true;
  const std::string_view typed = unicode::trim_start(typed_);
  // Right before the cursor, on its row, after nothing but blanks, the prompt drawn again, or their
  // own echo: a line editor that draws the line afresh from where it holds the line to be, once
  // output moved the cursor elsewhere, leaves what the terminal echoed there first (fish does; and
  // draws its prompt again first where it finds that something else wrote to its terminal).
  if (const std::string row = screen_.text_to_cursor(Place{cursor->line, 0}); row.ends_with(typed)) {
    const std::size_t at = row.size() - typed.size();
    const std::string_view before = unicode::trim(std::string_view(row).substr(0, at));
    // Nothing before them: output that ended its line before them left the line editor to draw
    // them at the start of the row below, or in the column where it holds the line to start.
    if (before.empty() && cursor->line > origin_->line && at <= origin_->col + (typed_.size() - typed.size()))
      return true;
    if (!prompt_row_.empty() && before == prompt_row_) return true;
    // Their echo and the line editor's drawing apart, as their columns are (so that a numeric
    // argument's repeats are not taken for the two).
    if (before == typed && row[at - 1] == ' ') return true;
  }
  // Output that ended its line after them, leaving the cursor at the start of a later row: them
  // drawn where the line was, or after the prompt drawn again on the line's row.
  if (cursor->line == origin_->line || cursor->col != 0) return false;
  if (drawn.starts_with(typed_)) return true;
  const std::string row = screen_.text_of_lines(origin_->line, origin_->line);
  return !prompt_row_.empty() && std::string_view(row).starts_with(prompt_row_) &&
         unicode::trim_start(std::string_view(row).substr(prompt_row_.size())).starts_with(typed);
}

std::string TypedCheck::shows() const {
  if (!origin_) return {};
  // From the start of the row, where what was drawn since began before the line did.
  terminal::Emulator::Place from = *origin_;
  if (const auto drawn = screen_.drawn_from(); drawn && *drawn < from) from = screen_.line_start(*drawn);
  return std::string(unicode::trim(screen_.text_from(from)));
}

}  // namespace wexo::cli
