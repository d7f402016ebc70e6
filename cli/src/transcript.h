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
#include "terminal/emulator.h"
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

// What the screen shows of the pane's line editor where it is not at an empty line of its plain
// prompt, where exec would type its line.
enum class LineShows : std::uint8_t {
  Typed,        // text before the cursor, on the prompt's own line
  Continued,    // text over more than one line: a continuation prompt, or typing after output
  AfterCursor,  // text after the cursor, and none before it
  Below,        // something drawn below the command line: a history search, a menu, a pager
  Redrawn,      // the prompt drawn over, without its marks, by a row that does not end as it did
  ViCommand,    // a vi mode other than insert, shown by the prompt or by the cursor's shape
  Widget,       // the alternate screen, switched to after the prompt was drawn
};

// What the pane's command line holds before exec types its line there, read from the pane's
// output replayed on the project's screen emulator, from the row on which the latest prompt starts
// (its OSC 133 A mark) to the cursor and below it. Exec types only where the screen shows the
// line editor at its plain prompt with an empty line:
// - nothing on the input line before the cursor (text typed at the prompt, what an interrupted
//   `send` left, a command the shell still reads at its continuation prompt), nor at it (text the
//   cursor went back over: a suggestion is drawn only after typed text, so text after an empty
//   left side is typed text; a right prompt lies two blanks or more away). Output printed after
//   the prompt that ended its line (a background job's lines, a job notice) leaves the cursor at
//   the start of a row with nothing before it, and holds nothing;
// - nothing written since the prompt's end on the rows below the command line (a history
//   search's status, a completion menu, a pager);
// - the main screen: no line editor draws on the alternate one, a widget does;
// - no mode shown but insert: a prompt row that begins with readline's command-mode string or
//   with fish's mode prompt of another vi mode (as they are drawn by default), or a block cursor
//   set since the prompt's first end after a shape that was not a block (as vi setups of zsh and
//   fish draw it; a block with none other before it tells nothing).
//
// The B mark is taken as the prompt's end only while text was drawn between the prompt's start
// and it. Where something drawn since went back before it (a prompt redrawn without its marks, as
// zsh's reset-prompt does), the cursor's row is the prompt only where it ends at the cursor with
// the prompt's own last characters as first drawn (or where the cursor starts a row, output having
// ended its line); a search prompt drawn over it does not. Where the end mark does not delimit
// the prompt (put before the prompt's text), what lies before the cursor cannot be told from the
// prompt's own, and only the rest is read. A secondary prompt marked as one (an A mark with the
// option k=s) continues the line of the prompt before it.
class PromptInput {
 public:
  // The bytes from the latest prompt start on are kept up to this many; past them, what the line
  // holds cannot be told.
  static constexpr std::size_t kHeld = 1024 * 1024;
  // The bytes of the prompt start's row before it (a mode shown before the prompt) are kept up
  // to this many.
  static constexpr std::size_t kLead = 4096;

  struct Held {
    LineShows shows = LineShows::Typed;
    // What the screen shows of it, trimmed of white space, a line feed between lines; a right
    // prompt left on an earlier line is cut, with the blanks before it. For vi command mode, the
    // mode the prompt shows (empty where the cursor's shape shows it); for a widget, nothing.
    std::string text;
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
  // marks none, or a command that started), the screen was on the alternate one before the
  // prompt's end, or more followed than is kept or drawn.
  std::optional<Held> held() const;
  // The screen as the bytes held draw it at the latest size, from the row the latest prompt starts
  // on, with the text of the row the prompt ends on as it was first drawn, from the row's start to
  // the prompt's end (none without an end mark); none where the bytes are not held: no prompt
  // started since the latest command, or more followed than is kept or drawn.
  struct Screen {
    terminal::Emulator emulator;
    std::string prompt_row;
  };
  std::optional<Screen> screen() const;

 private:
  void mark(std::string_view payload);
  // Takes in bytes that hold no mark.
  void take(std::string_view bytes);
  void hold(std::string_view bytes);
  void follow_row(std::string_view bytes);
  void scan_shapes(std::string_view bytes);
  void shape(int value);

  records::WinSize size_;
  // The row the prompt starts on, from its start (kept in `held_` before `lead_`), then the bytes
  // since the latest prompt start; held only while that prompt is the shell's latest.
  std::string held_;
  std::size_t lead_ = 0;
  bool prompt_ = false;     // a prompt started, and no command since
  bool secondary_ = false;  // the latest prompt start was a secondary prompt's
  bool alone_ = false;      // ... whose first prompt is no longer to be seen
  bool overflow_ = false;   // more than kHeld bytes followed it
  std::optional<std::size_t> end_;  // where in `held_` the latest prompt end mark ends
  // The bytes since the latest line feed, unless there were more than kLead.
  std::string row_;
  bool row_lost_ = false;
  // Cursor shapes (DECSCUSR): the latest set, an unfinished sequence at the end of the last
  // bytes, and since the first end of the prompt that started after the latest command, whether a
  // shape other than a block was in effect, and whether the latest one set after it is a block.
  std::optional<int> shape_;
  std::string shape_carry_;
  bool ended_ = false;
  bool unblocked_ = false;
  bool block_after_ = false;
  terminal::OscTokenizer osc_{{"133"}};
};

// Whether the line editor took what exec typed of its line (its first characters) as text where
// its empty line was, read from the screen as the pane's output goes on drawing it: those
// characters, not their colours, from where the cursor was when they were typed, and the cursor
// right after them. A suggestion drawn after them changes nothing; nor does output that ended its
// line after them, leaving the cursor at the start of a later row, or before them, leaving the
// line editor to draw them on the row below, from its start up to where the line was, or after
// the prompt drawn again there (as fish draws it once it sees that output went to its terminal).
// A key left
// waiting for the next one takes them as its own, vi command mode acts on them, output stopped by
// C-s holds their echo back, a widget takes them as its query: the screen then shows something
// else, or nothing.
class TypedCheck {
 public:
  // `screen` is the pane's screen as it was when `typed` was typed.
  TypedCheck(PromptInput::Screen screen, std::string typed);
  // Takes in the next chunk of the pane's output.
  void output(std::string_view chunk);
  bool taken() const;
  // What the screen shows where the typed characters belong: from where the cursor was (from the
  // start of its row, where it was drawn over) up to the end of the line that holds the cursor
  // now, trimmed of white space, line breaks as in `Held`.
  std::string shows() const;

 private:
  terminal::Emulator screen_;
  std::optional<terminal::Emulator::Place> origin_;
  std::string prompt_row_;  // trimmed of white space at its end
  std::string typed_;
};

// Where exec's line splits into what is typed first, to see the line editor take it, and the
// rest: the blanks it starts with and its first visible character.
std::size_t first_typed(std::string_view line);

// The exit code a D mark's payload carries: "133;D;" and a decimal i32 (white space around it
// allowed); none for anything else.
std::optional<std::int32_t> exit_code_of_mark(std::string_view payload);

}  // namespace wexo::cli
