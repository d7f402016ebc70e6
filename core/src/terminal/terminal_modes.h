// Tracking of the terminal modes a pane's program has switched on: the DEC private modes that
// change how input and screens behave, and the kitty keyboard-protocol flag stacks (one per
// screen). From what it has seen it produces the sequences that bring a fresh terminal into the
// same state.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wexo::terminal {

using Bytes = std::vector<std::uint8_t>;

// The keyboard-protocol flags pushed per screen, and the flags now in force.
struct KeyboardStacks {
  static constexpr std::size_t kMaxDepth = 4096;

  std::deque<std::uint8_t> main_stack;       // oldest first
  std::deque<std::uint8_t> alternate_stack;  // oldest first
  bool alternate_active = false;
  std::uint8_t current_flags = 0;            // only the low five bits are ever set

  // The pushes that rebuild the main stack (and the flags when the main screen is active), the
  // inner bytes, then, with with_alternate, the same for the alternate stack.
  Bytes rebuild_around(Bytes inner, bool with_alternate) const;
  // Appends CSI = f ; 1 u (f = current_flags) when the flags differ from the stack's top (0 for
  // an empty stack).
  void set_active(Bytes& out, const std::deque<std::uint8_t>& stack) const;

  bool operator==(const KeyboardStacks&) const = default;
};

// Appends CSI > f u for each entry of the stack, oldest first.
void push_flags(Bytes& out, const std::deque<std::uint8_t>& stack);

class TerminalModes {
 public:
  // Parameter bytes kept of a CSI sequence; one more abandons the sequence.
  static constexpr std::size_t kMaxCsiParams = 64;
  // Bytes kept of an OSC body: enough to recognise a shell-integration mark.
  static constexpr std::size_t kMaxOscBytes = 5;

  // The tracked modes that are set, each once, the most recently set last.
  std::vector<std::uint16_t> modes;
  KeyboardStacks keyboard;

  // Scans a chunk of output; sequences may be split across chunks.
  void feed(std::span<const std::uint8_t> chunk);
  void feed(std::string_view chunk) {
    feed(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
  }

  // CSI ? n h for each mode in order; none for an empty list.
  static std::optional<Bytes> bytes_for(std::span<const std::uint16_t> modes);
  static bool is_tracked(std::uint16_t mode);

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, Osc, OscEscape };

  void change_modes(bool set);
  void change_keyboard();
  void end_osc();
  void full_reset();

  Bytes params_;
  State state_ = State::Ground;
  std::uint8_t marker_ = 0;  // 0: none
};

}  // namespace wexo::terminal
