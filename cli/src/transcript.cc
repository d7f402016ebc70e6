#include "transcript.h"

#include <algorithm>
#include <charconv>

#include "base/unicode.h"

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

}  // namespace wexo::cli
