// The record of one `exec`: the pane's output from the moment the line was typed, the shell's
// prompt marks found in it (OSC 133: A prompt start, C command start, D command finished with an
// optional exit code), and the command's own output cut out of it. And, before anything is typed,
// what the pane's command line already holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/winsize.h"
#include "terminal/osc.h"

namespace wexo::cli {

class Transcript {
 public:
  // Once the buffer holds more than kBufferLimit bytes, only its newest kKeep bytes are kept; at
  // most kKeep bytes of output are returned.
  static constexpr std::size_t kBufferLimit = 16 * 1024 * 1024;
  static constexpr std::size_t kKeep = 8 * 1024 * 1024;

  // The command's output and how many of its first bytes no longer fit.
  struct Cut {
    std::string output;
    std::uint64_t dropped = 0;
    bool operator==(const Cut&) const = default;
  };

  // Takes in the next chunk of the pane's output.
  void output(std::string_view chunk);

  // Stream offsets (bytes received since the line was typed, counted from 0) of the marks.
  std::optional<std::uint64_t> start() const { return start_; }  // just after the C mark
  std::optional<std::uint64_t> end() const { return end_; }      // where the latest D mark begins
  std::optional<std::uint64_t> prompt() const { return prompt_; }  // where the first A mark begins
  std::optional<std::int32_t> exit_code() const { return exit_code_; }
  std::uint64_t received() const { return cut_ + buffer_.size(); }

  // From the command-start mark (else the beginning) up to the command-finished mark when the
  // command started, else up to the prompt-start mark; whatever the buffer still holds of that,
  // at most its last kKeep bytes.
  Cut cut() const;

 private:
  void mark(std::string_view payload, std::uint64_t after);
  // The offset at which `introducer` begins, searching back from `after` minus its length;
  // `after` itself when the buffer does not hold it.
  std::uint64_t introducer_at(std::string_view introducer, std::uint64_t after) const;

  std::optional<std::uint64_t> start_, end_, prompt_;
  std::optional<std::int32_t> exit_code_;
  std::string buffer_;
  std::uint64_t cut_ = 0;  // bytes removed from the front of the buffer
  terminal::OscTokenizer osc_{{"133"}};
};

// What the pane's command line holds before exec types its line there, read from the pane's
// output replayed on the project's screen emulator, from the latest prompt's end (its OSC 133 B
// mark) to the cursor. Text typed at the prompt, what an interrupted `send` left, and a command
// the shell is still reading at its continuation prompt would join the line exec types; all of
// them leave text on the cursor's row (a continuation that shows no prompt of its own, as fish's,
// at least leaves the cursor past the start of its row). Output printed after the prompt — a
// background job's lines, a job notice — ends its line and leaves the cursor at the start of a
// row with nothing before it, and holds nothing; suggestions and right prompts, drawn after the
// cursor, are not read.
//
// The B mark is taken as the prompt's end only while it still delimits the prompt: text was drawn
// between the prompt's start (its A mark) and it, and nothing drawn since went back before it (a
// prompt redrawn without its marks, as zsh's reset-prompt does). Where it does not, what the
// screen shows after the prompt's text cannot be told from the prompt's own, and nothing is said
// to be held. A secondary prompt marked as one (an A mark with the option k=s) continues the line
// of the prompt before it.
class PromptInput {
 public:
  // The bytes from the latest prompt start on are kept up to this many; past them, what the line
  // holds cannot be told.
  static constexpr std::size_t kHeld = 1024 * 1024;

  struct Held {
    // Trimmed of white space, a line feed between lines; a right prompt left on an earlier line is
    // cut, with the blanks before it.
    std::string text;
    // The text lies on the prompt's own line, after its end: clearing that line clears it.
    // Otherwise it runs on past that line (a continuation prompt, or typing after output).
    bool on_prompt_line = false;
    bool operator==(const Held&) const = default;
  };

  // `size` is the pane's when its first bytes were written.
  explicit PromptInput(records::WinSize size) : size_(size) {}
  // The size at which the pane's next bytes were written.
  void size(records::WinSize size) { size_ = size; }
  // Takes in the next chunk of the pane's output.
  void output(std::string_view chunk);
  // What the command line holds, with the bytes held drawn at the latest size; none when it holds
  // nothing or that cannot be told: no prompt end followed the latest prompt start (a shell that
  // marks none, or a command that started), the prompt's end no longer delimits it, the screen in
  // use is the alternate one, or more followed than is kept or drawn.
  std::optional<Held> held() const;

 private:
  void mark(std::string_view payload);
  void hold(std::string_view bytes);

  records::WinSize size_;
  // The bytes since the latest prompt start; held only while that prompt is the shell's latest.
  std::string held_;
  bool prompt_ = false;     // a prompt started, and no command since
  bool secondary_ = false;  // the latest prompt start was a secondary prompt's
  bool alone_ = false;      // ... whose first prompt is no longer to be seen
  bool overflow_ = false;   // more than kHeld bytes followed it
  std::optional<std::size_t> end_;  // where in `held_` the latest prompt end mark ends
  terminal::OscTokenizer osc_{{"133"}};
};

// The exit code a D mark's payload carries: "133;D;" and a decimal i32 (white space around it
// allowed); none for anything else.
std::optional<std::int32_t> exit_code_of_mark(std::string_view payload);

}  // namespace wexo::cli
