#include "terminal/osc.h"

#include <algorithm>
#include <cstring>

#include "terminal/sequence_internal.h"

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

// Whether an OSC identifier, the body's text before its first ";" (or all of a body without
// one), is a shell-integration mark's.
bool is_mark_identifier(std::string_view id) { return id == "133" || id == "633"; }

}  // namespace

void drop_shell_marks(std::string& text) {
  using sequence::Act;
  using sequence::State;
  char* const data = text.data();
  const std::size_t size = text.size();
  // The text kept is data[0, kept), and data[from, at) is still to be kept; what is taken out is
  // skipped by moving `from`. Nothing is written at or past `at`.
  std::size_t kept = 0, from = 0, at = 0;
  const auto keep_to = [&](std::size_t to) {
    if (kept != from) std::memmove(data + kept, data + from, to - from);
    kept += to - from;
    from = to;
  };

  State state = State::Ground;
  // The latest ESC that began an escape sequence, and whether the text kept was in ground
  // before it.
  std::size_t esc = 0;
  bool ground_before = true;
  // The OSC being read: where its "]" is, and its identifier while that is still being read.
  std::size_t open = 0;
  bool osc = false, id_read = false, mark = false;
  char id[4];
  std::size_t id_size = 0;

  // The OSC being read is a mark: out go its ESC and everything from its "]" on; the C0 controls
  // between them, carried out where they stand, stay. When the ESC also ended a sequence being
  // read (a control sequence, a lone ESC, another string), an ST in its place ends that one as
  // the ESC did, so that what follows is read as it was.
  const auto take_out = [&] {
    keep_to(esc);
    const std::size_t lead = ground_before ? 0 : 2;
    const std::size_t controls = open - (esc + 1);
    std::memmove(data + kept + lead, data + esc + 1, controls);
    if (lead != 0) data[kept] = '\x1b', data[kept + 1] = '\\';
    kept += lead + controls;
    from = open;
    mark = true;
  };
  const auto identify = [&] {
    id_read = true;
    if (is_mark_identifier(std::string_view(id, id_size))) take_out();
  };

  while (at < size) {
    // Ground text and a string's body past its identifier change nothing until the bytes that
    // end them.
    if (state == State::Ground) {
      const void* e = std::memchr(data + at, sequence::kEsc, size - at);
      if (e == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(e) - data);
    } else if (state == State::String && (!osc || id_read)) {
      constexpr std::string_view kEnds("\x07\x18\x1a\x1b", 4);
      at = std::string_view(data, size).find_first_of(kEnds, at);
      if (at == std::string_view::npos) break;
    }
    const auto c = static_cast<unsigned char>(data[at]);
    const sequence::Step step = sequence::step(state, c);
    if (step.act == Act::StringEnd) {
      if (osc && !id_read) identify();
      // A mark goes with its terminator; one that CAN or SUB cancels, or the ESC of what follows
      // breaks off, goes up to that byte, which stays.
      if (mark) from = step.again ? at - 1 : c == sequence::kCan || c == sequence::kSub ? at : at + 1;
    }
    if (step.next == State::Escape && (c == sequence::kEsc || step.again)) {
      esc = step.again ? at - 1 : at;
      // After a mark taken out, the text kept is in ground.
      ground_before = state == State::Ground || (step.again && mark);
    }
    if (step.act == Act::StringEnd || step.act == Act::StringStart) {
      osc = step.act == Act::StringStart && c == ']';
      open = at;
      id_read = mark = false;
      id_size = 0;
    } else if (step.act == Act::StringByte && osc && !id_read) {
      if (c == ';') {
        identify();
      } else if (id_size == sizeof id) {
        id_read = true;  // longer than any mark's
      } else {
        id[id_size++] = static_cast<char>(c);
      }
    }
    state = step.next;
    if (!step.again) ++at;
  }
  // The text ends inside a mark, its terminator's ESC perhaps read: the mark goes to the end.
  if ((state == State::String || state == State::StringEsc) && osc && !id_read) identify();
  if (!mark) keep_to(size);
  text.resize(kept);
}

}  // namespace wexo::terminal
