// Picks OSC sequences with wanted identifiers out of a pane's output. Other OSC sequences
// (titles, images, clipboard writes) are skipped as soon as their identifier cannot match, so
// their payloads are never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace wexo::terminal {

class OscTokenizer {
 public:
  // Bodies longer than this are dropped.
  static constexpr std::size_t kMaxBody = 8192;

  explicit OscTokenizer(std::vector<std::string> identifiers) : identifiers_(std::move(identifiers)) {}

  // Scans a chunk; calls handler(std::string_view body, std::size_t end) for each complete OSC
  // sequence whose identifier (the text before the first ";") is wanted. `end` is the position
  // in this chunk just after the terminator (BEL or ESC \). Sequences may span chunks.
  template <class Handler>
  void feed(std::span<const std::uint8_t> chunk, Handler&& handler) {
    scan(chunk, &handler, [](void* h, std::string_view body, std::size_t end) {
      (*static_cast<std::remove_reference_t<Handler>*>(h))(body, end);
    });
  }
  template <class Handler>
  void feed(std::string_view chunk, Handler&& handler) {
    feed(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()), std::forward<Handler>(handler));
  }

  // Whether the body collected so far can still belong to a wanted identifier.
  bool identifier_could_match() const;

  const std::vector<std::string>& identifiers() const { return identifiers_; }

 private:
  using Callback = void (*)(void*, std::string_view, std::size_t);
  enum class State : std::uint8_t { Ground, Escape, Body, BodyEscape, Skip, SkipEscape };

  void scan(std::span<const std::uint8_t> chunk, void* handler, Callback callback);
  void start_body();

  std::string body_;
  std::vector<std::string> identifiers_;
  State state_ = State::Ground;
  // Once the body holds a ";" that followed a wanted identifier, more bytes cannot change the
  // answer of identifier_could_match; this spares a rescan per byte.
  bool identifier_settled_ = false;
};

// Removes the shell-integration marks from a pane's output decoded as UTF-8: every OSC 133 (the
// prompt, command and exit marks most terminals read) and OSC 633 (the same marks in VS Code's
// numbering) sequence, read as the emulator reads sequences: opened by ESC ], ended by BEL or ST,
// cancelled by CAN or SUB (which stay), broken off by the ESC of what follows (which stays), or
// going on to the end of the text. A C1 control in the text opens and ends nothing: in UTF-8 its
// bytes are a character that draws nothing. They describe the shell whose output it is, and a
// terminal that shows the text would take them for its own shell's. Everything else stays, and
// is read as it was: where a mark's ESC also ended another sequence, an ST takes the mark's place.
// Works in place, in one pass.
void drop_shell_marks(std::string& text);

}  // namespace wexo::terminal
