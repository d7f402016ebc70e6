// How a terminal splits its input into text, C0 controls, escape sequences, control sequences and
// control strings: the states of its parser and what each byte does in each of them. The emulator
// draws by this reading and the filter that takes the shell's marks out of a raw capture cuts by
// it, so that the two never disagree about where a sequence begins or ends.
//
// Only 7-bit introducers open anything: ESC [ a control sequence, ESC ] (OSC), ESC P, ESC X,
// ESC ^ and ESC _ a control string. The input is UTF-8, where the bytes 80 to 9F are continuation
// bytes, and a C1 control encoded in it (U+009D, say, as mojibake makes it) is a character that
// draws nothing, not an introducer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wexo::terminal::sequence {

inline constexpr unsigned char kEsc = 0x1B;
inline constexpr unsigned char kBel = 0x07;
inline constexpr unsigned char kCan = 0x18;
inline constexpr unsigned char kSub = 0x1A;

enum class State : std::uint8_t {
  Ground,     // text
  Escape,     // after ESC
  EscInter,   // after ESC and an intermediate byte
  Csi,        // a control sequence's parameters
  CsiIgnore,  // a control sequence read to its end and dropped
  String,     // a control string's body
  StringEsc,  // after ESC in a control string: ST, or the start of the next sequence
};

enum class Act : std::uint8_t {
  None,          // the byte is part of what is being read and does nothing by itself
  Text,          // a byte of text (printable, DEL, or a byte of a UTF-8 sequence)
  Execute,       // a C0 control, carried out where it stands (its effect on the state is made)
  Intermediate,  // an intermediate byte of an escape sequence
  EscFinal,      // the final byte of an escape sequence (one from 7F on ends it as nothing: None)
  CsiStart,      // the [ that opens a control sequence
  CsiParam,      // a parameter, private-marker or intermediate byte of a control sequence
  CsiFinal,      // the final byte of a control sequence
  StringStart,   // the byte after ESC that opens a control string: ] for OSC, or P, X, ^, _
  StringByte,    // a byte of a control string's body
  StringEnd,     // the string is over: BEL, CAN, SUB, the backslash of ST, or the byte after an ESC
};

struct alignas(4) Step {
  State next;
  Act act;
  // The byte is read again, in the next state: the ESC before it ended a string, and it begins
  // what follows.
  bool again = false;
};

// A C0 control: carried out wherever it comes but in a control string; ESC begins an escape
// sequence, CAN and SUB cancel the sequence being read.
constexpr Step control(State s, unsigned char c) {
  if (c == kEsc) return {State::Escape, Act::Execute};
  if (c == kCan || c == kSub) return {State::Ground, Act::Execute};
  return {s, Act::Execute};
}

// What the byte `c` does in the state `s`. In ground only ESC leaves it, and in a control string
// only BEL, CAN, SUB and ESC end it: a reader may search for those bytes in place of stepping.
constexpr Step step(State s, unsigned char c) {
  switch (s) {
    case State::Ground:
      return c < 0x20 ? control(s, c) : Step{State::Ground, Act::Text};
    case State::Escape:
    case State::EscInter:
      if (c < 0x20) return control(s, c);
      if (c < 0x30) return {State::EscInter, Act::Intermediate};
      if (s == State::Escape && c == '[') return {State::Csi, Act::CsiStart};
      if (s == State::Escape && (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'))
        return {State::String, Act::StringStart};
      return {State::Ground, c < 0x7F ? Act::EscFinal : Act::None};
    case State::Csi:
    case State::CsiIgnore:
      if (c < 0x20) return control(s, c);
      if (c >= 0x40 && c < 0x7F) return {State::Ground, s == State::Csi ? Act::CsiFinal : Act::None};
      if (s == State::CsiIgnore || c >= 0x7F) return {State::CsiIgnore, Act::None};
      return {State::Csi, Act::CsiParam};
    case State::String:
      if (c == kBel || c == kCan || c == kSub) return {State::Ground, Act::StringEnd};
      if (c == kEsc) return {State::StringEsc, Act::None};
      return {State::String, Act::StringByte};
    case State::StringEsc:
      if (c == '\\') return {State::Ground, Act::StringEnd};
      return {State::Escape, Act::StringEnd, true};
  }
  return {State::Ground, Act::None};
}

// The same, looked up: what every byte does in every state, worked out once at compile time.
inline constexpr std::size_t kStates = static_cast<std::size_t>(State::StringEsc) + 1;
inline constexpr auto kSteps = [] {
  std::array<std::array<Step, 256>, kStates> table{};
  for (std::size_t s = 0; s < kStates; ++s)
    for (std::size_t c = 0; c < 256; ++c) table[s][c] = step(static_cast<State>(s), static_cast<unsigned char>(c));
  return table;
}();

inline const Step& looked_up(State s, unsigned char c) { return kSteps[static_cast<std::size_t>(s)][c]; }

}  // namespace wexo::terminal::sequence
