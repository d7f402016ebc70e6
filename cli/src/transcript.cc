#include "transcript.h"

#include <algorithm>
#include <charconv>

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

void PromptInput::hold(std::string_view bytes) {
  if (!prompt_ || overflow_) return;
  if (bytes.size() > kHeld - held_.size()) {
    overflow_ = true;
    bytes = bytes.substr(0, kHeld - held_.size());
  }
  held_.append(bytes);
}

void PromptInput::output(std::string_view chunk) {
  std::size_t done = 0;
  osc_.feed(chunk, [&](std::string_view payload, std::size_t end) {
    hold(chunk.substr(done, end - done));
    done = end;
    mark(payload);
  });
  hold(chunk.substr(done));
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
      held_.clear();
      prompt_ = true;
      overflow_ = false;
      // A secondary prompt whose first one is no longer to be seen holds, at the least, itself.
      secondary_ = alone_ = secondary;
      end_ = secondary ? std::optional<std::size_t>(0) : std::nullopt;
      break;
    }
    case 'B':
      if (prompt_ && !secondary_) end_ = held_.size();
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

std::optional<PromptInput::Held> PromptInput::held() const {
  if (!prompt_ || !end_ || overflow_) return std::nullopt;
  // The bytes come from the pane, which may claim any size; the emulator holds it to one a
  // terminal has, and the work of drawing them to the bound of a replay.
  terminal::Emulator screen(size_.rows, size_.cols, terminal::screen::kScrollbackLimit,
                            terminal::screen::kDrawLimit / sizeof(terminal::Cell));
  const std::string_view held = held_;
  screen.feed(held.substr(0, *end_));
  const auto from = screen.cursor_place();
  if (!from) return std::nullopt;
  // A prompt start followed at once by its end (the end mark put before the prompt's text) marks
  // no prompt off from what follows.
  if (!alone_ && unicode::trim(screen.text_to_cursor({})).empty()) return std::nullopt;
  screen.watch_drawing();
  screen.feed(held.substr(*end_));
  const auto cursor = screen.cursor_place();
  if (!cursor || screen.exhausted()) return std::nullopt;
  if (const auto drawn = screen.drawn_from(); drawn && *drawn < *from) return std::nullopt;
  const terminal::Emulator::Place line = screen.line_start(*cursor);
  const bool on_prompt_line = !alone_ && line <= *from;
  // Off the prompt's line, a cursor at the start of its row follows output that ended its line.
  if (!on_prompt_line && *cursor == line) return std::nullopt;
  Held out{std::string(unicode::trim(screen.text_to_cursor(*from, !on_prompt_line))), on_prompt_line};
  if (out.text.empty()) return std::nullopt;
  return out;
}

}  // namespace wexo::cli
