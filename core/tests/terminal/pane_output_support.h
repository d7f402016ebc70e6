// Generated pane output and libvterm as a peer emulator, shared by the differential test and the
// replay benchmark. libvterm is linked only into those two.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "base/unicode.h"

namespace wexo::terminal::testing {

struct OutputShape {
  std::size_t rows = 30, cols = 120;
  // Only what both emulators do alike: no line reaches the right margin, no erase of the whole
  // screen, no synchronized updates, no line deletion at the top row, and no double-width
  // character cut in half (they start on even columns, and edits keep to column pairs).
  bool comparable = true;
};

// Output of a mix of shell sessions and full-screen programs: coloured log lines that scroll,
// redraws with cursor moves, erasures, insertions and scroll regions, alternate-screen sessions.
class PaneOutput {
 public:
  PaneOutput(std::uint32_t seed, OutputShape shape) : rng_(seed), shape_(shape) {}

  std::string make(std::size_t approx_bytes) {
    out_.clear();
    while (out_.size() < approx_bytes) {
      switch (pick(10)) {
        case 0: case 1: case 2: case 3: shell_lines(); break;
        case 4: case 5: redraw(); break;
        case 6: editing(); break;
        case 7: scrolling(); break;
        case 8: alternate_session(); break;
        default: special(); break;
      }
    }
    return out_;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  void csi(std::string_view body) { out_ += "\x1b["; out_ += body; }
  // A column where an edit cuts no double-width character in comparable output.
  std::size_t column() { return shape_.comparable ? pick((shape_.cols - 1) / 2) * 2 : pick(shape_.cols - 1); }
  std::size_t count() { return shape_.comparable ? 2 * (1 + pick(3)) : 1 + pick(6); }
  void cup(std::size_t r, std::size_t c) { csi(std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H"); }

  void sgr() {
    switch (pick(5)) {
      case 0: csi("0m"); break;
      case 1: csi("1;3" + std::to_string(pick(8)) + "m"); break;
      case 2: csi("38;5;" + std::to_string(pick(256)) + "m"); break;
      case 3: csi("38;2;" + std::to_string(pick(256)) + ";" + std::to_string(pick(256)) + ";1" + "m"); break;
      default: csi("4" + std::to_string(pick(8)) + ";7m"); break;
    }
  }

  // Text of at most `width` columns: words, wide characters, accented letters.
  void text(std::size_t width) {
    std::size_t used = 0;
    if (shape_.comparable) width &= ~std::size_t{1};
    while (used + 2 <= width) {
      const std::size_t k = pick(20);
      if (k < 12) {
        std::size_t n = std::min<std::size_t>(1 + pick(8), width - used);
        if (shape_.comparable) n = std::max<std::size_t>(n & ~std::size_t{1}, 2);
        for (std::size_t i = 0; i < n; ++i) out_.push_back(static_cast<char>('a' + pick(26)));
        used += n;
      } else if (k < 15) {
        unicode::append_utf8(out_, static_cast<char32_t>(0x4E00 + pick(0x1000)));
        used += 2;
      } else if (k < 16) {
        out_ += "e\xcc\x81x";
        used += 2;
      } else if (k < 18) {
        out_ += "  ";
        used += 2;
      } else {
        sgr();
      }
    }
  }

  void shell_lines() {
    const std::size_t n = 1 + pick(20);
    for (std::size_t i = 0; i < n; ++i) {
      out_ += "\r\n";
      const std::size_t w = shape_.comparable ? pick(shape_.cols - 1) : pick(shape_.cols * 2);
      text(w);
      csi("0m");
    }
  }

  void redraw() {
    const std::size_t n = 5 + pick(40);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = pick(shape_.rows), c = column();
      cup(r, c);
      text(shape_.cols - 1 - c);
      if (pick(4) == 0) csi(pick(2) || shape_.comparable ? "K" : "1K");
    }
  }

  void editing() {
    static constexpr const char* kCounted[] = {"@", "P", "X", "C", "D", "L", "M", "A", "B", "d"};
    static constexpr const char* kPlain[] = {"K", "2K", "J"};
    static constexpr const char* kThroughCursor[] = {"1K", "1J"};
    const std::size_t n = 1 + pick(6);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = 1 + pick(shape_.rows - 1);
      switch (pick(4)) {
        case 0:
        case 1: {
          const std::size_t k = pick(std::size(kCounted));
          cup(r, column());
          // Column moves and edits go by pairs of columns; row moves by any count.
          csi(std::to_string(k < 5 ? count() : 1 + pick(6)) + kCounted[k]);
          break;
        }
        case 2:
          cup(r, column());
          csi(kPlain[pick(std::size(kPlain))]);
          break;
        default:
          // Erasing up to the cursor includes its column: the cursor stands on the right half.
          cup(r, shape_.comparable ? column() + 1 : column());
          csi(kThroughCursor[pick(std::size(kThroughCursor))]);
          break;
      }
    }
  }

  void scrolling() {
    const std::size_t top = pick(3), bottom = std::max(top + 1, shape_.rows - 1 - pick(3));
    csi(std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r");
    const std::size_t n = 1 + pick(10);
    for (std::size_t i = 0; i < n; ++i) {
      switch (pick(4)) {
        case 0: cup(bottom, 0); text(shape_.cols / 2); out_ += "\r\n"; break;
        // libvterm drops the lines instead of saving them when the count fills the region.
        case 1: csi(std::to_string(1 + pick(std::min<std::size_t>(3, bottom - top))) + "S"); break;
        case 2: csi(std::to_string(1 + pick(3)) + "T"); break;
        default: cup(top, 0); out_ += "\x1bM"; break;
      }
    }
    csi("r");
  }

  void alternate_session() {
    csi("?1049h");
    csi("H");
    csi("2J");
    const std::size_t n = 1 + pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      redraw();
      editing();
    }
    if (pick(20) != 0) csi("?1049l");  // now and then the output ends inside the program
  }

  // What a real stream also holds: titles, queries, wraps, whole-screen erases, updates.
  void special() {
    switch (pick(shape_.comparable ? 3 : 6)) {
      case 0: out_ += "\x1b]0;title " + std::to_string(pick(100)) + "\x07"; break;
      case 1: csi("6n"); csi("?25l"); csi("?25h"); break;
      case 2: out_ += "\x1b]133;A\x1b\\\x1b]133;B\x1b\\"; break;
      case 3: out_ += "\r\n"; text(shape_.cols * 3); break;
      case 4: csi("H"); csi("2J"); break;
      default: csi("?2026h"); redraw(); csi("?2026l"); break;
    }
  }

  std::mt19937 rng_;
  OutputShape shape_;
  std::string out_;
};

// libvterm fed the same bytes, read back as text lines: its scrollback then its screen.
class VtermPeer {
 public:
  // kText keeps every scrolled-off line as text, for comparing; kCells keeps the newest
  // `scrollback_limit` lines as cells, as a terminal's scrollback would.
  enum class Keep { kText, kCells };

  VtermPeer(std::size_t rows, std::size_t cols, Keep keep = Keep::kText, std::size_t scrollback_limit = 10000)
      : rows_(static_cast<int>(rows)), cols_(static_cast<int>(cols)), keep_(keep), limit_(scrollback_limit) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, [](const char*, std::size_t, void*) {}, nullptr);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.sb_pushline = [](int cols, const VTermScreenCell* cells, void* user) {
      auto* self = static_cast<VtermPeer*>(user);
      if (self->keep_ == Keep::kText) {
        self->scrollback_.push_back(line_text(cols, [&](int c) { return cells[c]; }));
      } else {
        if (self->cells_.size() < self->limit_) self->cells_.emplace_back();
        auto& slot = self->cells_[self->next_cells_++ % self->limit_];
        slot.assign(cells, cells + cols);
      }
      return 1;
    };
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_ALTSCREEN) static_cast<VtermPeer*>(user)->alternate_ = val->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermPeer() { vterm_free(vt_); }
  VtermPeer(const VtermPeer&) = delete;
  VtermPeer& operator=(const VtermPeer&) = delete;

  // In pieces the size of a large terminal read: libvterm sizes a stack buffer by the length of
  // one write, and a write of megabytes overflows the stack.
  void feed(std::string_view bytes) {
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      const std::string_view piece = bytes.substr(at, kPiece);
      vterm_input_write(vt_, piece.data(), piece.size());
    }
  }

  // Lines with trailing spaces cut; no scrollback while the alternate screen is shown.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    if (!alternate_) out = scrollback_;
    for (int r = 0; r < rows_; ++r) {
      out.push_back(line_text(cols_, [&](int c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        return cell;
      }));
    }
    return out;
  }

  std::size_t scrollback_size() const { return scrollback_.size(); }

 private:
  template <class Get>
  static std::string line_text(int cols, Get get) {
    std::string s;
    for (int c = 0; c < cols;) {
      const VTermScreenCell cell = get(c);
      if (cell.chars[0] == 0 || cell.chars[0] == 0xFFFFFFFFu) {
        s.push_back(' ');
      } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
          unicode::append_utf8(s, static_cast<char32_t>(cell.chars[i]));
      }
      c += cell.width > 0 ? cell.width : 1;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  int rows_, cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  Keep keep_;
  std::size_t limit_;
  std::vector<std::string> scrollback_;
  std::vector<std::vector<VTermScreenCell>> cells_;
  std::size_t next_cells_ = 0;
  bool alternate_ = false;
};

}  // namespace wexo::terminal::testing
