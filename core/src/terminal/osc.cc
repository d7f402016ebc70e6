#include "terminal/osc.h"

#include <algorithm>
#include <cstring>

namespace wexo::terminal {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;

}  // namespace

bool OscTokenizer::identifier_could_match() const {
  const std::string_view body = body_;
  const std::size_t semi = body.find(';');
  if (semi != std::string_view::npos) {
    const std::string_view id = body.substr(0, semi);
    return std::ranges::any_of(identifiers_, [&](const std::string& w) { return w == id; });
  }
  return std::ranges::any_of(identifiers_, [&](const std::string& w) { return std::string_view(w).starts_with(body); });
}

void OscTokenizer::start_body() {
  body_.clear();
  identifier_settled_ = false;
  // Even an empty body is a prefix of a wanted identifier only when there is one.
  state_ = identifier_could_match() ? State::Body : State::Skip;
}

void OscTokenizer::scan(std::span<const std::uint8_t> chunk, void* handler, Callback callback) {
  const std::uint8_t* const begin = chunk.data();
  const std::uint8_t* p = begin;
  const std::uint8_t* const end = begin + chunk.size();
  const auto complete = [&] {
    callback(handler, body_, static_cast<std::size_t>(p - begin));
    body_.clear();
    state_ = State::Ground;
  };
  while (p < end) {
    switch (state_) {
      case State::Ground: {
        const void* esc = std::memchr(p, kEsc, static_cast<std::size_t>(end - p));
        if (esc == nullptr) return;
        p = static_cast<const std::uint8_t*>(esc) + 1;
        state_ = State::Escape;
        break;
      }
      case State::Skip: {
        const std::uint8_t* stop = std::find_if(p, end, [](std::uint8_t b) { return b == kBel || b == kEsc; });
        if (stop == end) return;
        state_ = *stop == kBel ? State::Ground : State::SkipEscape;
        p = stop + 1;
        break;
      }
      case State::Escape:
      case State::SkipEscape: {
        const std::uint8_t b = *p++;
        if (b == kEsc) break;
        if (b == ']') {
          start_body();
        } else {
          state_ = State::Ground;
        }
        break;
      }
      case State::Body: {
        const std::uint8_t b = *p++;
        if (b == kBel) {
          complete();
        } else if (b == kEsc) {
          state_ = State::BodyEscape;
        } else {
          body_.push_back(static_cast<char>(b));
          bool could_match = identifier_settled_;
          if (!could_match) {
            could_match = identifier_could_match();
            identifier_settled_ = could_match && b == ';';
          }
          if (body_.size() > kMaxBody || !could_match) {
            body_.clear();
            state_ = State::Skip;
          }
        }
        break;
      }
      case State::BodyEscape: {
        const std::uint8_t b = *p++;
        if (b == kEsc) break;
        if (b == '\\') {
          complete();
        } else if (b == ']') {
          start_body();
        } else {
          body_.clear();
          state_ = State::Ground;
        }
        break;
      }
    }
  }
}

namespace {

// The length of the OSC introducer at `at` (ESC ], or U+009D in UTF-8), or 0.
std::size_t osc_introducer(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  if (text[at] == '\x1b' && text[at + 1] == ']') return 2;
  if (text[at] == '\xc2' && text[at + 1] == '\x9d') return 2;
  return 0;
}

// Whether the OSC payload at `at` is a shell-integration mark: its identifier, the text before
// the first ";" or the end of the sequence, is 133 or 633.
bool is_shell_mark(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  for (std::string_view id : {"133", "633"}) {
    if (!rest.starts_with(id)) continue;
    if (rest.size() == id.size()) return true;
    const char next = rest[id.size()];
    if (next == ';' || next == '\x07' || next == '\x1b' || next == '\xc2') return true;
  }
  return false;
}

// Where the OSC whose payload starts at `at` ends: just past its terminator, or at the ESC that
// breaks it off, or at the end of the text.
std::size_t osc_end(std::string_view text, std::size_t at) {
  // BEL, ESC, CAN, SUB and the first byte of U+009C and U+009D.
  constexpr std::string_view kStops("\x07\x1b\x18\x1a\xc2", 5);
  for (std::size_t i = text.find_first_of(kStops, at); i != std::string_view::npos;
       i = text.find_first_of(kStops, i + 1)) {
    const char c = text[i];
    if (c == '\x07') return i + 1;
    if (c == '\x1b') {
      if (i + 1 == text.size()) return text.size();  // the first half of a terminator
      return text[i + 1] == '\\' ? i + 2 : i;
    }
    if (c == '\x18' || c == '\x1a') return i;  // CAN and SUB cancel it; they stay
    if (c == '\xc2' && i + 1 < text.size()) {
      if (text[i + 1] == '\x9c') return i + 2;
      if (text[i + 1] == '\x9d') return i;  // another OSC begins
    }
  }
  return text.size();
}

}  // namespace

void drop_shell_marks(std::string& text) {
  // Where an introducer may begin: ESC, or the first byte of U+009D.
  constexpr std::string_view kStarts("\x1b\xc2", 2);
  const std::string_view all = text;
  std::size_t kept = 0;  // the text kept so far is text[0, kept)
  std::size_t from = 0;  // what is still to be looked at starts here
  std::size_t at = all.find_first_of(kStarts, from);
  while (at != std::string_view::npos) {
    const std::size_t intro = osc_introducer(all, at);
    if (intro == 0 || !is_shell_mark(all, at + intro)) {
      at = all.find_first_of(kStarts, at + 1);
      continue;
    }
    const std::size_t end = osc_end(all, at + intro);
    if (kept != from) std::memmove(text.data() + kept, all.data() + from, at - from);
    kept += at - from;
    from = end;
    at = all.find_first_of(kStarts, from);
  }
  if (kept != from) std::memmove(text.data() + kept, all.data() + from, all.size() - from);
  text.resize(kept + (all.size() - from));
}

}  // namespace wexo::terminal
