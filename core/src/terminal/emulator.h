// A terminal emulator for replaying a pane's output into a grid of characters: an escape-sequence
// parser, a main screen with scrollback, an alternate screen, soft-wrap flags, tab cells and
// synchronized updates. It keeps no colours or attributes: its only reader wants the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexo::terminal {

namespace sequence {
enum class State : std::uint8_t;
}

struct Cell {
  static constexpr std::uint8_t kWrap = 1;         // the line continues on the next one
  static constexpr std::uint8_t kWide = 2;         // a double-width character
  static constexpr std::uint8_t kWideTail = 4;     // the right half of a double-width character
  static constexpr std::uint8_t kWideLeading = 8;  // blank before a double-width character that did not fit

  // Four bytes a cell: ten thousand saved lines of a wide screen stay a few megabytes.
  char32_t ch : 24 = U' ';
  char32_t flags : 8 = 0;
};
static_assert(sizeof(Cell) == 4);

struct Line {
  // One cell a column from the first, as far as the line has been written since it was last
  // blanked (at times a little further); the columns past them are blank. So a line costs what was
  // drawn on it, whatever the screen's width.
  std::vector<Cell> cells;
  // Zero-width characters that follow the character of a column, by column.
  std::vector<std::pair<std::uint16_t, std::u32string>> marks;

  bool blank() const;
};

class Emulator {
 public:
  // Held-back bytes of a synchronized update are applied once they reach this size.
  static constexpr std::size_t kSyncLimit = 2 * 1024 * 1024;

  // The most rows and columns a screen gets: no real terminal is larger. A size beyond it can only
  // be the server's word (up to 65535 by 65535), and what a line drawn far to the right, a line
  // saved or a scroll of part of the screen costs grows with the size.
  static constexpr std::size_t kMaxSide = 4096;

  // A screen of `rows` by `cols` (0 taken as 1, more than kMaxSide as kMaxSide) with at most
  // `scrollback_limit` saved lines, which may do at most `work_limit` units of work beyond what the
  // bytes fed pay for: past it, feeding stops and `exhausted` says so.
  //
  // A unit is a cell written, cleared, moved or scanned, or a line made, moved or blanked, and
  // each byte fed pays for one: plain text draws about a cell a byte, and never comes near the
  // limit. The limit is for the sequences that draw far more than their length, up to a whole
  // screen for a few bytes: the screen filled with E, a repeat, a jump far to the right and a
  // character there, a scroll of part of a tall screen, an edit of a long line, a tab across a
  // line without stops; and for the screens themselves, which cost their rows and columns to make.
  Emulator(std::size_t rows, std::size_t cols, std::size_t scrollback_limit,
           std::size_t work_limit = std::numeric_limits<std::size_t>::max());

  void feed(std::string_view bytes);

  // The work done so far beyond what the bytes fed paid for.
  std::size_t work() const { return work_ > paid_ ? work_ - paid_ : 0; }
  // True once the work has passed the limit; the bytes fed from then on were dropped.
  bool exhausted() const { return work_ > allowed_; }

  // The plain text of every line from the oldest saved one to the last line of the screen in use:
  // trailing blanks cut, soft-wrapped lines joined, spacers and tab fill skipped. No final line
  // feed.
  std::string text() const;

  // A place on the main screen that stays with what was drawn there as the screen scrolls: its
  // line counted from the first line the emulator had, saved lines included, and its column. (A
  // scroll region that starts at the top saves its first line but leaves the lines below it where
  // they are: their places then name the line below.)
  struct Place {
    std::uint64_t line = 0;
    std::size_t col = 0;
    auto operator<=>(const Place&) const = default;
  };
  // Where the next character goes (a column past the last one when the line is full and the
  // next character wraps); none while the alternate screen is in use.
  std::optional<Place> cursor_place() const;
  // What was drawn from `from` up to the cursor, read as `text` reads it: trailing blanks cut,
  // soft-wrapped lines joined, a line feed between other lines. Lines gone from the scrollback
  // are left out. Empty while the alternate screen is in use or when the cursor is not past
  // `from`. With `right_aligned_cut`, a line before the cursor's that ends in text reaching to
  // within a column of the screen's right edge, set apart by a run of two blanks or more (a
  // shell's right prompt), is read only up to the longest such run. At most `limit` bytes of it,
  // from its start, are read and returned.
  std::string text_to_cursor(Place from, bool right_aligned_cut = false,
                             std::size_t limit = std::numeric_limits<std::size_t>::max()) const;
  // Where the line that holds `place` begins: column 0 of the first of the rows that soft-wrap
  // into its row, as far back as rows are held.
  Place line_start(Place place) const;
  // The last row of the line that holds `place`: its row, or the last of the rows its row
  // soft-wraps into, as far as the screen goes.
  std::uint64_t line_end(Place place) const;
  // What lies from the cursor to the end of its line (the rows it soft-wraps into included), read
  // as `text` reads it; text aligned to the screen's right edge and set apart by two blanks or
  // more (a shell's right prompt) is left out, with the blanks before it. Empty while the
  // alternate screen is in use.
  std::string text_after_cursor() const;
  // What lies from `from` to the end of the line that holds the cursor (the rows it soft-wraps
  // into included), read as `text_after_cursor` reads it. Empty while the alternate screen is in
  // use or when the cursor's line ends before `from`.
  std::string text_from(Place from) const;
  // The text of the main screen's lines from `first` to `last` (counted as places count them),
  // read as `text` reads them; lines not held are left out.
  std::string text_of_lines(std::uint64_t first, std::uint64_t last) const;
  // The characters of the `n` cells before `place` on its row (fewer at the row's start), blanks
  // included.
  std::u32string cells_before(Place place, std::size_t n) const;

  // Starts a record of where the bytes fed from now on draw on the main screen: `drawn_from` is
  // then the earliest place at which a character was written or cells were erased, shifted or
  // moved to other places (a scroll that keeps every place with its line moves none), and none
  // until something was.
  void watch_drawing() {
    watching_ = true;
    drawn_from_.reset();
    written_last_.reset();
  }
  std::optional<Place> drawn_from() const { return drawn_from_; }
  // The last line of the main screen on which a character was written since then.
  std::optional<std::uint64_t> written_last() const { return written_last_; }

  std::size_t scrollback_size() const { return scrollback_.size(); }
  // Lines that left the main screen's top and were not kept, the scrollback being full (or
  // having no room at all); erasing the saved lines forgets them, as it would have erased them.
  std::uint64_t lines_lost() const { return lost_; }
  bool alternate_active() const { return alt_active_; }
  bool syncing() const { return syncing_; }

 private:
  // The lines of one screen, top to bottom, kept in a ring: scrolling the whole screen turns the
  // ring instead of moving every line, however tall the screen is.
  struct Screen {
    std::vector<Line> lines;  // in no particular order
    std::size_t first = 0;    // where the top row is in `lines`

    Line& operator[](std::size_t r) { return lines[at(r)]; }
    const Line& operator[](std::size_t r) const { return lines[at(r)]; }
    std::size_t at(std::size_t r) const { return first + r < lines.size() ? first + r : first + r - lines.size(); }
    // The top line becomes the bottom one, the rest move up a row.
    void turn_up() { first = first + 1 == lines.size() ? 0 : first + 1; }
    // The bottom line becomes the top one, the rest move down a row.
    void turn_down() { first = first == 0 ? lines.size() - 1 : first - 1; }
    // Puts the top row first in `lines`, so that rows and positions agree.
    void settle();
  };

  struct Cursor {
    std::size_t row = 0, col = 0;
    bool wrap_pending = false;
    bool origin = false;
    std::uint8_t charset_slot = 0;           // 0: G0, 1: G1
    bool special_graphics[2] = {false, false};
  };

  void parse(std::string_view& bytes);
  void feed_sync(std::string_view& bytes);
  void apply_held();

  void execute(unsigned char c);
  void esc_dispatch(unsigned char final);
  void csi_dispatch(unsigned char final);
  void print(char32_t c);
  void print_ascii_run(const char* p, std::size_t n);

  Screen& screen() { return alt_active_ ? alt_ : main_; }
  // The line at row `r`, its cells reaching at least up to column `end` (exclusive).
  Line& row(std::size_t r, std::size_t end) {
    Line& l = screen()[r];
    if (l.cells.size() < end) [[unlikely]]
      grow(l, end);
    return l;
  }
  void grow(Line& l, std::size_t end);
  // Counts `n` units of work: false when they pass the limit (the caller then skips what it was
  // about to do).
  bool spend(std::size_t n) {
    work_ += n;
    return work_ <= allowed_;
  }
  // Blanks the cells from `from` to `to` that the line has; returns how many that was.
  std::size_t clear_cells(Line& l, std::size_t from, std::size_t to);
  void erase_marks(Line& l, std::size_t from, std::size_t to);
  void fix_wide_at(Line& l, std::size_t col);
  void blank_line(Line& l);
  // Appends the text of the line's columns from `from` up to `to` (exclusive), and a line feed
  // unless the line is soft-wrapped there or `last` is set.
  // `marks_at` is room for the line's zero-width characters by column.
  void read_line(const Line& l, std::size_t from, std::size_t to, bool last,
                 std::vector<const std::u32string*>& marks_at, std::string& out) const;

  void linefeed();
  void reverse_index();
  void scroll_up(std::size_t top, std::size_t bottom, std::size_t n, bool save);
  void scroll_down(std::size_t top, std::size_t bottom, std::size_t n);
  void erase_display(int mode);
  void erase_line(int mode);
  void settle_wrap(Line& l, std::size_t from, std::uint8_t wrap);
  void insert_chars(std::size_t n);
  void delete_chars(std::size_t n);
  void tab(std::size_t n);
  void back_tab(std::size_t n);
  void move_to(std::size_t row, std::size_t col);
  void save_cursor();
  void restore_cursor();
  void set_private_mode(int mode, bool on);
  void switch_screen(bool to_alt);
  void soft_reset();
  void reset();
  void default_tabs();

  std::size_t param(std::size_t i, std::size_t dflt) const;

  // Notes a drawing at the screen's row and column, while drawing is watched.
  void drew(std::size_t row, std::size_t col) {
    if (watching_) [[unlikely]]
      note_drawn(row, col);
  }
  void note_drawn(std::size_t row, std::size_t col);
  // Notes a character written at the screen's row and column, while drawing is watched.
  void wrote(std::size_t row, std::size_t col) {
    if (watching_) [[unlikely]]
      note_written(row, col);
  }
  void note_written(std::size_t row, std::size_t col);
  // The line of the main screen or its scrollback at `line` (counted as places count them); none
  // when it is no longer held or not yet drawn.
  const Line* line_at(std::uint64_t line) const;
  // Where the longest run of blanks from `begin` on begins that sets text aligned to the right
  // edge apart on a line; the largest size where the line has no such text.
  std::size_t left_of_right_aligned(const Line& l, std::size_t begin) const;

  std::size_t rows_, cols_, limit_;
  // Work done, work paid for by the bytes fed, and the most work allowed (the limit and the paid).
  std::size_t work_ = 0, paid_ = 0, work_limit_, allowed_;
  Screen main_, alt_;
  std::deque<Line> scrollback_;
  std::uint64_t saved_ = 0;  // lines that ever left the main screen's top, those not kept included
  std::uint64_t lost_ = 0;   // ... of which the scrollback had no room for
  std::vector<bool> tabs_;
  Cursor cur_, saved_main_, saved_alt_;
  std::size_t top_ = 0, bottom_ = 0;  // scroll region, inclusive
  bool alt_active_ = false;
  bool autowrap_ = true;
  bool insert_mode_ = false;
  bool newline_mode_ = false;
  char32_t last_char_ = 0;  // repeated by REP

  // Parser state: where in a sequence the next byte is read (value-initialised: ground).
  sequence::State state_{};
  std::uint32_t utf8_cp_ = 0;
  int utf8_need_ = 0;
  std::uint32_t utf8_min_ = 0;
  static constexpr std::size_t kMaxParams = 32;
  std::uint32_t params_[kMaxParams] = {};
  std::size_t nparams_ = 0;
  bool param_started_ = false;
  unsigned char private_ = 0;   // '?', '>', '<' or '=' after CSI
  unsigned char inter_ = 0;     // last intermediate byte

  // Where drawing is watched from `watch_drawing` on.
  bool watching_ = false;
  std::optional<Place> drawn_from_;
  std::optional<std::uint64_t> written_last_;

  // Synchronized updates.
  bool syncing_ = false;
  bool applying_held_ = false;
  std::string held_;
};

}  // namespace wexo::terminal
