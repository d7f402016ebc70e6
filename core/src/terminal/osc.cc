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

}  // namespace wexo::terminal
