/*
 * Follows a pane's output to know which tracked private modes are set and which keyboard flags are
 * in force, and writes the sequences that bring both back. `feed` is a byte-by-byte state machine
 * whose state and collected parameters outlive a chunk, so a sequence may be split anywhere. A
 * finished sequence goes to `change_modes`, `change_keyboard` or `end_osc`, which read `params_`
 * and update `modes` and `keyboard`. `bytes_for` and `rebuild_around` work the other way, from
 * that kind of state back to bytes.
 */
#include "terminal/terminal_modes.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace wexo::terminal {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;

constexpr std::uint16_t kTracked[] = {1, 47, 1047, 1049, 1000, 1002, 1003, 1004, 1005, 1006, 1007, 1015, 1016, 2004, 2031};
constexpr std::uint16_t kAltScreen = 1049;
constexpr std::uint16_t kColorScheme = 2031;

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The parameter between the index-th and the next ";": none when empty, else the value of its
// leading digits (0 when there are none), at most 65535.
std::optional<std::uint16_t> keyboard_param(std::span<const std::uint8_t> params, int index) {
  auto it = params.begin();
  for (int i = 0; i < index; ++i) {
    it = std::find(it, params.end(), ';');
    if (it == params.end()) return std::nullopt;
    ++it;
  }
  const auto end = std::find(it, params.end(), ';');
  if (it == end) return std::nullopt;
  std::uint32_t v = 0;
  // Capping at every digit keeps the product far below overflow, however many digits come: 70000
  // gives 65535. Reading stops at the first non-digit, so 5:3 gives 5.
  for (; it != end && *it >= '0' && *it <= '9'; ++it) v = std::min<std::uint32_t>(v * 10 + (*it - '0'), 65535);
  return static_cast<std::uint16_t>(v);
}

std::uint8_t top_or_zero(const std::deque<std::uint8_t>& stack) { return stack.empty() ? 0 : stack.back(); }

}  // namespace

bool TerminalModes::is_tracked(std::uint16_t mode) { return std::ranges::find(kTracked, mode) != std::end(kTracked); }

void TerminalModes::full_reset() {
  modes.clear();
  keyboard = KeyboardStacks{};
}

void TerminalModes::feed(std::span<const std::uint8_t> chunk) {
  const std::uint8_t* p = chunk.data();
  const std::uint8_t* const end = p + chunk.size();
  while (p < end) {
    if (state_ == State::Ground) {
      // Ground text is skipped without looking at it.
      const void* esc = std::memchr(p, kEsc, static_cast<std::size_t>(end - p));
      if (esc == nullptr) return;
      p = static_cast<const std::uint8_t*>(esc) + 1;
      state_ = State::Escape;
      continue;
    }
    const std::uint8_t b = *p++;
    switch (state_) {
      case State::Ground: break;
      case State::Escape:
        // A repeated ESC keeps waiting, so ESC ESC [ still opens a control sequence.
        if (b == kEsc) break;
        if (b == '[') {
          // `change_keyboard` leaves its parameters behind, so the buffer must be emptied before a
          // new sequence fills it.
          params_.clear();
          marker_ = 0;
          state_ = State::Csi;
        } else if (b == ']') {
          params_.clear();
          state_ = State::Osc;
        } else {
          if (b == 'c') full_reset();
          state_ = State::Ground;
        }
        break;
      case State::Csi:
        if ((b >= '0' && b <= '9') || b == ':' || b == ';') {
          if (params_.size() >= kMaxCsiParams) {
            // An overlong sequence is given up without effect, and its remaining bytes pass as
            // ground text.
            state_ = State::Ground;
          } else {
            params_.push_back(b);
          }
        } else if (b == '<' || b == '=' || b == '>' || b == '?') {
          // A marker counts only directly after the "[". A second one, or one after a parameter,
          // abandons the sequence.
          if (marker_ == 0 && params_.empty()) {
            marker_ = b;
          } else {
            state_ = State::Ground;
          }
        } else {
          // Any other byte ends the sequence; it is not looked at again, so an ESC here does not
          // begin a new one.
          if ((b == 'h' || b == 'l') && marker_ == '?') change_modes(b == 'h');
          if (b == 'u' && (marker_ == '>' || marker_ == '<' || marker_ == '=')) change_keyboard();
          state_ = State::Ground;
        }
        break;
      case State::Osc:
        if (b == kBel) {
          end_osc();
        } else if (b == kEsc) {
          state_ = State::OscEscape;
        } else if (params_.size() < kMaxOscBytes) {
          // Bytes past the limit are read but not stored; `end_osc` needs only the start of the
          // body.
          params_.push_back(b);
        }
        break;
      case State::OscEscape:
        if (b == '\\') {
          end_osc();
        } else if (b != kEsc) {
          state_ = State::Osc;
        }
        break;
    }
  }
}

void TerminalModes::change_modes(bool set) {
  auto it = params_.begin();
  for (;;) {
    const auto stop = std::find(it, params_.end(), ';');
    std::uint32_t value = 0;
    // A parameter counts only if it is all digits and at most 65535, so an empty one, 25:1 or
    // 70000 is passed over while its neighbours still apply. The range check after each digit
    // stops the loop before `value` could overflow.
    bool number = it != stop;
    for (auto d = it; d != stop && number; ++d) {
      number = *d >= '0' && *d <= '9';
      value = value * 10 + (*d - '0');
      number = number && value <= 65535;
    }
    const auto mode = static_cast<std::uint16_t>(value);
    if (number && is_tracked(mode)) {
      const bool was_set = std::ranges::find(modes, mode) != modes.end();
      // Only a real change swaps the keyboard stacks: a second ?1049h in a row must not flip back
      // to the main one. The flags in force then come from the top of the stack switched to.
      if (mode == kAltScreen && set != was_set) {
        KeyboardStacks& k = keyboard;
        k.alternate_active = !k.alternate_active;
        k.current_flags = top_or_zero(k.alternate_active ? k.alternate_stack : k.main_stack);
      }
      // Erasing before appending keeps each mode in the list once, with the latest set at the end.
      std::erase(modes, mode);
      if (set) modes.push_back(mode);
    }
    if (stop == params_.end()) break;
    it = stop + 1;
  }
  params_.clear();
}

void TerminalModes::change_keyboard() {
  KeyboardStacks& k = keyboard;
  auto& stack = k.alternate_active ? k.alternate_stack : k.main_stack;
  const std::optional<std::uint16_t> number = keyboard_param(params_, 0);
  switch (marker_) {
    case '>': {
      // Only the low five bits are flags here, so 35 is stored as 3.
      const auto f = static_cast<std::uint8_t>(number.value_or(0) & 0x1F);
      // A full stack loses its oldest entry, so a push still succeeds and the depth stays bounded.
      if (stack.size() >= KeyboardStacks::kMaxDepth) stack.pop_front();
      stack.push_back(f);
      k.current_flags = f;
      break;
    }
    case '<': {
      // A missing or zero count pops one entry. Popping more than the stack holds empties it, and
      // the flags fall to 0.
      const std::size_t n = number.value_or(0) == 0 ? 1 : *number;
      stack.resize(stack.size() > n ? stack.size() - n : 0);
      k.current_flags = top_or_zero(stack);
      break;
    }
    case '=': {
      const auto f = static_cast<std::uint8_t>(number.value_or(0) & 0x1F);
      const std::uint16_t mode = keyboard_param(params_, 1).value_or(0);
      // This form changes the flags in force but not the stack, so the two may differ afterwards.
      // With flags 5 and a parameter of 1, mode 3 clears bits and gives 4, mode 2 adds bits and
      // gives 5, and any other mode replaces them and gives 1.
      const std::uint16_t m = mode == 0 ? 1 : mode;
      if (m == 3) {
        k.current_flags &= static_cast<std::uint8_t>(~f);
      } else if (m == 2) {
        k.current_flags |= f;
      } else {
        k.current_flags = f;
      }
      break;
    }
    default: break;
  }
}

void TerminalModes::end_osc() {
  // A shell-integration prompt-start, command-start or command-finished mark: the shell is back
  // in charge and has dropped the colour-scheme notifications its program asked for.
  static constexpr std::string_view kMark = "133;";
  // Storing stops at `kMaxOscBytes`, so an equal size means that at least that many bytes came. A
  // mark with more after its letter, such as 133;D;0, therefore passes as well.
  if (params_.size() == kMaxOscBytes && std::equal(kMark.begin(), kMark.end(), params_.begin()) &&
      (params_[4] == 'A' || params_[4] == 'B' || params_[4] == 'D')) {
    std::erase(modes, kColorScheme);
  }
  params_.clear();
  state_ = State::Ground;
}

std::optional<Bytes> TerminalModes::bytes_for(std::span<const std::uint16_t> list) {
  if (list.empty()) return std::nullopt;
  Bytes out;
  for (std::uint16_t n : list) append(out, fmt::format("\x1b[?{}h", n));
  return out;
}

void push_flags(Bytes& out, const std::deque<std::uint8_t>& stack) {
  // Pushes from the bottom up, so the last entry written ends on top.
  for (std::uint8_t f : stack) append(out, fmt::format("\x1b[>{}u", f));
}

void KeyboardStacks::set_active(Bytes& out, const std::deque<std::uint8_t>& stack) const {
  // After the pushes the flags in force equal the top of the stack, or 0 if it is empty. Only
  // flags that differ from it need a sequence: with 1 on top and 5 in force, ESC [=5;1u is added.
  if (current_flags != top_or_zero(stack)) append(out, fmt::format("\x1b[={};1u", current_flags));
}

Bytes KeyboardStacks::rebuild_around(Bytes inner, bool with_alternate) const {
  Bytes out;
  push_flags(out, main_stack);
  if (!alternate_active) set_active(out, main_stack);
  // `inner` stands between the two stacks, so if it switches to the alternate screen, the pushes
  // after it reach that screen's stack and not the main one.
  out.insert(out.end(), inner.begin(), inner.end());
  if (with_alternate) {
    push_flags(out, alternate_stack);
    if (alternate_active) set_active(out, alternate_stack);
  }
  return out;
}

}  // namespace wexo::terminal
