#include "terminal/emulator.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/unicode.h"
#include "terminal/sequence_internal.h"

namespace wexo::terminal {

using sequence::State;
static_assert(State{} == State::Ground, "an emulator starts in ground");

namespace {

// Zero-width characters kept per cell; more are dropped so a stream of them cannot grow a cell.
constexpr std::size_t kMaxMarks = 16;
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
// A line read to its end.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

int width_of(char32_t c) {
  // The width table is asked once per code point of the first three planes, then cached.
  static std::array<std::int8_t, 0x30000> cache = [] {
    std::array<std::int8_t, 0x30000> a;
    a.fill(-1);
    return a;
  }();
  if (c < 0x30000) {
    std::int8_t& w = cache[c];
    if (w < 0) w = static_cast<std::int8_t>(unicode::char_width(c));
    return w;
  }
  return unicode::char_width(c);
}

char32_t special_graphic(char32_t c) {
  static constexpr char32_t kTable[] = {
      U' ',      U'\u25C6', U'\u2592', U'\u2409', U'\u240C', U'\u240D', U'\u240A', U'\u00B0',
      U'\u00B1', U'\u2424', U'\u240B', U'\u2518', U'\u2510', U'\u250C', U'\u2514', U'\u253C',
      U'\u23BA', U'\u23BB', U'\u2500', U'\u23BC', U'\u23BD', U'\u251C', U'\u2524', U'\u2534',
      U'\u252C', U'\u2502', U'\u2264', U'\u2265', U'\u03C0', U'\u2260', U'\u00A3', U'\u00B7'};
  return c >= 0x5F && c <= 0x7E ? kTable[c - 0x5F] : c;
}

}  // namespace

void Emulator::erase_marks(Line& l, std::size_t from, std::size_t to) {
  if (l.marks.empty()) return;
  work_ += l.marks.size();
  std::erase_if(l.marks, [&](const auto& m) { return m.first >= from && m.first < to; });
}

bool Line::blank() const {
  if (!marks.empty()) return false;
  return std::all_of(cells.begin(), cells.end(), [](const Cell& c) { return c.ch == U' '; });
}

Emulator::Emulator(std::size_t rows, std::size_t cols, std::size_t scrollback_limit, std::size_t work_limit)
    : rows_(std::clamp<std::size_t>(rows, 1, kMaxSide)),
      cols_(std::clamp<std::size_t>(cols, 1, kMaxSide)),
      limit_(scrollback_limit),
      work_limit_(work_limit),
      allowed_(work_limit) {
  // Both screens' lines and the tab stops.
  work_ = 2 * rows_ + cols_;
  main_.lines.resize(rows_);
  alt_.lines.resize(rows_);
  tabs_.assign(cols_, false);
  default_tabs();
  bottom_ = rows_ - 1;
}

// ---- feeding and synchronized updates ----

void Emulator::feed(std::string_view bytes) {
  // Once spent, it stays spent: later bytes would otherwise pay for a parse resumed mid-sequence.
  if (exhausted()) return;
  paid_ += bytes.size();
  allowed_ = work_limit_ > std::numeric_limits<std::size_t>::max() - paid_ ? std::numeric_limits<std::size_t>::max()
                                                                           : work_limit_ + paid_;
  while (!bytes.empty() && !exhausted()) {
    if (syncing_) {
      feed_sync(bytes);
      continue;
    }
    parse(bytes);
  }
}

// Holds back bytes until the end of the update or until the buffer is full; consumes what it took
// from `bytes`.
void Emulator::feed_sync(std::string_view& bytes) {
  const std::size_t before = held_.size();
  const std::size_t room = kSyncLimit - before;
  // Where the end sequence finishes within `bytes`: it may have begun among the held bytes.
  std::size_t end = std::string_view::npos;
  if (before > 0) {
    const std::size_t tail = std::min(before, kSyncEnd.size() - 1);
    std::string joint = held_.substr(before - tail);
    joint.append(bytes.substr(0, kSyncEnd.size() - 1));
    const std::size_t j = joint.find(kSyncEnd);
    if (j != std::string::npos) end = j + kSyncEnd.size() - tail;
  }
  if (end == std::string_view::npos) {
    const std::size_t j = bytes.find(kSyncEnd);
    if (j != std::string_view::npos) end = j + kSyncEnd.size();
  }
  if (end != std::string_view::npos && end <= room) {
    held_.append(bytes.substr(0, end));
    bytes.remove_prefix(end);
    apply_held();
    return;
  }
  const std::size_t take = std::min(bytes.size(), room);
  held_.append(bytes.substr(0, take));
  bytes.remove_prefix(take);
  if (held_.size() >= kSyncLimit) apply_held();
}

void Emulator::apply_held() {
  syncing_ = false;
  applying_held_ = true;
  std::string held = std::move(held_);
  held_.clear();
  std::string_view rest = held;
  parse(rest);
  applying_held_ = false;
}

// ---- parser ----

void Emulator::parse(std::string_view& bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end && !exhausted()) {
    const auto c = static_cast<unsigned char>(*p);
    if (state_ == State::Ground && (c >= 0x20 || utf8_need_ != 0)) {
      if (utf8_need_ == 0) {
        if (c < 0x7F) {
          const char* q = p + 1;
          while (q < end && static_cast<unsigned char>(*q) >= 0x20 && static_cast<unsigned char>(*q) < 0x7F) ++q;
          print_ascii_run(p, static_cast<std::size_t>(q - p));
          p = q;
          continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
          utf8_need_ = 1, utf8_cp_ = c & 0x1F, utf8_min_ = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
          utf8_need_ = 2, utf8_cp_ = c & 0x0F, utf8_min_ = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
          utf8_need_ = 3, utf8_cp_ = c & 0x07, utf8_min_ = 0x10000;
        } else if (c >= 0x80) {
          print(unicode::kReplacement);
        }
        ++p;
        continue;
      }
      if ((c & 0xC0) == 0x80) {
        utf8_cp_ = (utf8_cp_ << 6) | (c & 0x3F);
        ++p;
        if (--utf8_need_ == 0) {
          const bool ok = utf8_cp_ >= utf8_min_ && utf8_cp_ <= 0x10FFFF && !(utf8_cp_ >= 0xD800 && utf8_cp_ <= 0xDFFF);
          // A C1 control (below A0) draws nothing, and opens nothing either.
          if (!ok) {
            print(unicode::kReplacement);
          } else if (utf8_cp_ >= 0xA0) {
            print(static_cast<char32_t>(utf8_cp_));
          }
        }
      } else {
        // A sequence cut short: its bytes stand for one replacement, and this byte starts afresh.
        utf8_need_ = 0;
        print(unicode::kReplacement);
      }
      continue;
    }
    // Controls, and every byte of a sequence: where sequences begin and end is the shared
    // reading's; what they do is the emulator's.
    const sequence::Step step = sequence::looked_up(state_, c);
    state_ = step.next;
    if (!step.again) ++p;
    switch (step.act) {
      case sequence::Act::Execute:
        execute(c);
        break;
      case sequence::Act::Intermediate:
        inter_ = c;
        break;
      case sequence::Act::EscFinal:
        esc_dispatch(c);
        break;
      case sequence::Act::CsiStart:
        nparams_ = 0, param_started_ = false, private_ = 0, inter_ = 0;
        params_[0] = 0;
        break;
      case sequence::Act::CsiParam:
        // A parameter, private-marker or intermediate byte. A marker anywhere but first makes
        // the sequence one that is read to its end and dropped.
        if (c >= '0' && c <= '9') {
          if (nparams_ < kMaxParams) {
            if (!param_started_) params_[nparams_] = 0, param_started_ = true;
            params_[nparams_] = std::min<std::uint32_t>(params_[nparams_] * 10 + (c - '0'), 65535);
          }
        } else if (c == ';' || c == ':') {
          if (!param_started_) params_[nparams_ < kMaxParams ? nparams_ : kMaxParams - 1] = 0;
          if (nparams_ < kMaxParams) ++nparams_;
          param_started_ = false;
        } else if (c >= 0x3C && c <= 0x3F) {
          if (nparams_ == 0 && !param_started_ && private_ == 0) {
            private_ = c;
          } else {
            state_ = State::CsiIgnore;
          }
        } else {
          inter_ = c;
        }
        break;
      case sequence::Act::CsiFinal:
        if (param_started_ && nparams_ < kMaxParams) ++nparams_;
        csi_dispatch(c);
        if (syncing_) {
          bytes.remove_prefix(static_cast<std::size_t>(p - bytes.data()));
          return;
        }
        break;
      default:
        // OSC, DCS, SOS, PM and APC strings draw nothing: titles, clipboard requests, colour
        // queries and the like are read to their end and dropped.
        break;
    }
  }
  bytes = {};
}

void Emulator::execute(unsigned char c) {
  switch (c) {
    case 0x08:  // BS: from a pending wrap too, to the column before the last, as cursor-left goes
      if (cur_.col > 0) --cur_.col;
      cur_.wrap_pending = false;
      break;
    case 0x09:
      tab(1);
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      linefeed();
      if (newline_mode_) cur_.col = 0;
      break;
    case 0x0D:
      cur_.col = 0;
      cur_.wrap_pending = false;
      break;
    case 0x0E:
      cur_.charset_slot = 1;
      break;
    case 0x0F:
      cur_.charset_slot = 0;
      break;
    case 0x1B:  // an escape sequence begins
      inter_ = 0;
      break;
    default:  // BEL, ENQ (whose answer is never sent) and the rest
      break;
  }
}

void Emulator::esc_dispatch(unsigned char final) {
  if (inter_ == '(' || inter_ == ')') {
    cur_.special_graphics[inter_ == ')'] = final == '0';
    return;
  }
  if (inter_ == '#') {
    if (final == '8' && spend(rows_ * cols_)) {  // fill the screen with E, the alignment test
      drew(0, 0);
      for (auto& l : screen().lines) {
        l.cells.assign(cols_, Cell{U'E', 0});
        l.marks.clear();
      }
    }
    return;
  }
  if (inter_ != 0) return;
  switch (final) {
    case '7':
      save_cursor();
      break;
    case '8':
      restore_cursor();
      break;
    case 'D':
      linefeed();
      break;
    case 'E':
      linefeed();
      cur_.col = 0;
      break;
    case 'H':
      tabs_[cur_.col] = true;
      break;
    case 'M':
      reverse_index();
      break;
    case 'c':
      reset();
      break;
    default:  // keypad modes, string terminators without a string, and others that draw nothing
      break;
  }
}

std::size_t Emulator::param(std::size_t i, std::size_t dflt) const {
  return i < nparams_ && params_[i] != 0 ? params_[i] : dflt;
}

void Emulator::csi_dispatch(unsigned char final) {
  if (private_ == '?') {
    if (inter_ != 0) return;  // DECRQM and the like ask for an answer that is never sent
    if (final == 'h' || final == 'l') {
      for (std::size_t i = 0; i < std::max<std::size_t>(nparams_, 1); ++i)
        set_private_mode(i < nparams_ ? static_cast<int>(params_[i]) : 0, final == 'h');
    }
    return;
  }
  if (private_ == 0 && inter_ == '!' && final == 'p') {
    soft_reset();
    return;
  }
  if (private_ != 0 || inter_ != 0) return;  // queries, kitty keyboard flags, cursor styles
  const std::size_t n = param(0, 1);
  switch (final) {
    case '@':
      insert_chars(n);
      break;
    case 'A': {
      const std::size_t floor = cur_.row >= top_ ? top_ : 0;
      move_to(cur_.row >= floor + n ? cur_.row - n : floor, cur_.col);
      break;
    }
    case 'B':
    case 'e': {
      const std::size_t ceil = cur_.row <= bottom_ ? bottom_ : rows_ - 1;
      move_to(std::min(cur_.row + n, ceil), cur_.col);
      break;
    }
    case 'C':
    case 'a':
      move_to(cur_.row, std::min(cur_.col + n, cols_ - 1));
      break;
    case 'D':
      move_to(cur_.row, cur_.col >= n ? cur_.col - n : 0);
      break;
    case 'E':
      move_to(std::min(cur_.row + n, cur_.row <= bottom_ ? bottom_ : rows_ - 1), 0);
      break;
    case 'F': {
      const std::size_t floor = cur_.row >= top_ ? top_ : 0;
      move_to(cur_.row >= floor + n ? cur_.row - n : floor, 0);
      break;
    }
    case 'G':
    case '`':
      move_to(cur_.row, std::min(n - 1, cols_ - 1));
      break;
    case 'H':
    case 'f': {
      const std::size_t base = cur_.origin ? top_ : 0;
      const std::size_t last = cur_.origin ? bottom_ : rows_ - 1;
      move_to(std::min(base + param(0, 1) - 1, last), std::min(param(1, 1) - 1, cols_ - 1));
      break;
    }
    case 'd': {
      const std::size_t base = cur_.origin ? top_ : 0;
      const std::size_t last = cur_.origin ? bottom_ : rows_ - 1;
      move_to(std::min(base + n - 1, last), cur_.col);
      break;
    }
    case 'I':
      tab(n);
      break;
    case 'Z':
      back_tab(n);
      break;
    case 'J':
      erase_display(static_cast<int>(param(0, 0)));
      break;
    case 'K':
      erase_line(static_cast<int>(param(0, 0)));
      break;
    case 'L':
      if (cur_.row >= top_ && cur_.row <= bottom_) {
        scroll_down(cur_.row, bottom_, n);
        cur_.col = 0;
        cur_.wrap_pending = false;
      }
      break;
    case 'M':
      if (cur_.row >= top_ && cur_.row <= bottom_) {
        scroll_up(cur_.row, bottom_, n, false);
        cur_.col = 0;
        cur_.wrap_pending = false;
      }
      break;
    case 'P':
      delete_chars(n);
      break;
    case 'S':
      scroll_up(top_, bottom_, n, true);
      break;
    case 'T':
      if (nparams_ <= 1) scroll_down(top_, bottom_, n);  // more parameters: mouse tracking, ignored
      break;
    case 'X': {
      drew(cur_.row, cur_.col);
      work_ += clear_cells(screen()[cur_.row], cur_.col, std::min(cur_.col + n, cols_));
      cur_.wrap_pending = false;
      break;
    }
    case 'b':
      if (last_char_ != 0) {
        const std::size_t times = std::min(n, rows_ * cols_);
        if (spend(times))
          for (std::size_t i = 0; i < times; ++i) print(last_char_);
      }
      break;
    case 'g':
      if (param(0, 0) == 0) {
        tabs_[cur_.col] = false;
      } else if (param(0, 0) == 3) {
        work_ += cols_;
        std::fill(tabs_.begin(), tabs_.end(), false);
      }
      break;
    case 'h':
    case 'l':
      for (std::size_t i = 0; i < nparams_; ++i) {
        if (params_[i] == 4) insert_mode_ = final == 'h';
        if (params_[i] == 20) newline_mode_ = final == 'h';
      }
      break;
    case 'r': {
      const std::size_t t = param(0, 1) - 1;
      const std::size_t b = std::min(param(1, rows_), rows_) - 1;
      if (t < b) {
        top_ = t, bottom_ = b;
        move_to(cur_.origin ? top_ : 0, 0);
      }
      break;
    }
    case 's':
      save_cursor();
      break;
    case 'u':
      restore_cursor();
      break;
    default:  // SGR, device status and attribute queries, window operations: nothing to draw
      break;
  }
}

void Emulator::set_private_mode(int mode, bool on) {
  switch (mode) {
    case 6:
      cur_.origin = on;
      move_to(on ? top_ : 0, 0);
      break;
    case 7:
      autowrap_ = on;
      break;
    case 47:
    case 1047:
      switch_screen(on);
      break;
    case 1048:
      if (on) {
        save_cursor();
      } else {
        restore_cursor();
      }
      break;
    case 1049:
      // Saves (or restores) the main screen's cursor and clears the alternate screen even when
      // that screen is already shown.
      if (on) {
        saved_main_ = cur_;
        switch_screen(true);
        work_ += rows_;
        for (auto& l : alt_.lines) blank_line(l);
      } else {
        switch_screen(false);
        cur_ = saved_main_;
      }
      break;
    case 2026:
      if (on && !applying_held_) syncing_ = true;
      break;
    default:
      break;
  }
}

void Emulator::switch_screen(bool to_alt) {
  if (to_alt == alt_active_) return;
  alt_active_ = to_alt;
  cur_.wrap_pending = false;
}

// DECSTR: modes, margins and the saved cursor back to their defaults; the screens stay.
void Emulator::soft_reset() {
  insert_mode_ = false;
  autowrap_ = true;
  top_ = 0, bottom_ = rows_ - 1;
  cur_.origin = false;
  cur_.wrap_pending = false;
  cur_.charset_slot = 0;
  cur_.special_graphics[0] = cur_.special_graphics[1] = false;
  saved_main_ = saved_alt_ = Cursor{};
}

void Emulator::reset() {
  work_ += 2 * rows_ + cols_;
  drew(0, 0);
  soft_reset();
  for (auto& l : main_.lines) blank_line(l);
  for (auto& l : alt_.lines) blank_line(l);
  alt_active_ = false;
  cur_ = Cursor{};
  newline_mode_ = false;
  default_tabs();
  last_char_ = 0;
}

void Emulator::default_tabs() {
  std::fill(tabs_.begin(), tabs_.end(), false);
  for (std::size_t c = 0; c < cols_; c += 8) tabs_[c] = true;
}

// ---- drawing ----

void Emulator::save_cursor() { (alt_active_ ? saved_alt_ : saved_main_) = cur_; }

void Emulator::restore_cursor() {
  cur_ = alt_active_ ? saved_alt_ : saved_main_;
  cur_.row = std::min(cur_.row, rows_ - 1);
  cur_.col = std::min(cur_.col, cols_ - 1);
}

void Emulator::move_to(std::size_t r, std::size_t c) {
  cur_.row = r;
  cur_.col = c;
  cur_.wrap_pending = false;
}

// The cells at least double, so that a line written a few at a time grows only a few times, but
// never past the screen's width.
void Emulator::grow(Line& l, std::size_t end) {
  // The columns up to `end`: those the caller writes are paid for by their bytes, the rest are a
  // jump's cost. The room beyond `end` is no more than what was counted for the line before.
  work_ += end - l.cells.size();
  const std::size_t size = std::min(cols_, std::max({end, 2 * l.cells.size(), std::size_t{16}}));
  if (l.cells.capacity() < size) l.cells.reserve(size);
  l.cells.resize(size);
}

// Keeps the cells' memory for the line's next use.
void Emulator::blank_line(Line& l) {
  l.cells.clear();
  l.marks.clear();
}

// Writing over, erasing or moving one half of a double-width character blanks the whole of it.
void Emulator::fix_wide_at(Line& l, std::size_t col) {
  const Cell& cell = l.cells[col];
  if ((cell.flags & Cell::kWide) && col + 1 < cols_) {
    l.cells[col] = l.cells[col + 1] = Cell{};
    erase_marks(l, col, col + 1);
  } else if ((cell.flags & Cell::kWideTail) && col > 0) {
    l.cells[col - 1] = l.cells[col] = Cell{};
    erase_marks(l, col - 1, col);
  }
}

std::size_t Emulator::clear_cells(Line& l, std::size_t from, std::size_t to) {
  to = std::min(to, l.cells.size());  // the columns past the line's cells are blank already
  if (from >= to) return 0;
  fix_wide_at(l, from);
  fix_wide_at(l, to - 1);
  std::fill(l.cells.begin() + static_cast<std::ptrdiff_t>(from), l.cells.begin() + static_cast<std::ptrdiff_t>(to), Cell{});
  erase_marks(l, from, to);
  return to - from;
}

void Emulator::print_ascii_run(const char* p, std::size_t n) {
  const bool special = cur_.special_graphics[cur_.charset_slot];
  while (n > 0) {
    if (cur_.wrap_pending || insert_mode_ || special || cur_.col + 1 >= cols_) {
      print(static_cast<unsigned char>(*p));
      ++p, --n;
      continue;
    }
    // Plain characters that fit on the line before its last column.
    const std::size_t room = cols_ - 1 - cur_.col;
    const std::size_t k = std::min(n, room);
    wrote(cur_.row, cur_.col);
    Line& l = row(cur_.row, cur_.col + k);
    fix_wide_at(l, cur_.col);
    fix_wide_at(l, cur_.col + k - 1);
    if (!l.marks.empty()) erase_marks(l, cur_.col, cur_.col + k);
    Cell* out = l.cells.data() + cur_.col;
    for (std::size_t i = 0; i < k; ++i) out[i] = Cell{static_cast<char32_t>(static_cast<unsigned char>(p[i])), 0};
    last_char_ = static_cast<unsigned char>(p[k - 1]);
    cur_.col += k;
    p += k, n -= k;
  }
}

void Emulator::print(char32_t c) {
  if (c < 0x80 && cur_.special_graphics[cur_.charset_slot]) c = special_graphic(c);
  const int w = width_of(c);
  if (w == 0) {
    // A zero-width character joins the character before the cursor.
    std::size_t col;
    if (cur_.wrap_pending) {
      col = cur_.col;
    } else if (cur_.col > 0) {
      col = cur_.col - 1;
    } else {
      return;
    }
    Line& l = row(cur_.row, col + 1);
    if ((l.cells[col].flags & Cell::kWideTail) && col > 0) --col;
    wrote(cur_.row, col);
    work_ += l.marks.size();
    for (auto& m : l.marks) {
      if (m.first == col) {
        if (m.second.size() < kMaxMarks) m.second.push_back(c);
        return;
      }
    }
    l.marks.emplace_back(static_cast<std::uint16_t>(col), std::u32string(1, c));
    return;
  }
  if (w == 2 && cols_ < 2) return;  // nowhere to put it
  if (cur_.wrap_pending) {
    if (autowrap_) {
      row(cur_.row, cols_).cells[cols_ - 1].flags |= Cell::kWrap;
      linefeed();
      cur_.col = 0;
    }
    cur_.wrap_pending = false;
  }
  wrote(cur_.row, cur_.col);
  if (w == 2 && cur_.col + 1 >= cols_) {
    if (!autowrap_) return;
    Line& l = row(cur_.row, cols_);
    clear_cells(l, cur_.col, cols_);
    l.cells[cur_.col].flags = Cell::kWideLeading | Cell::kWrap;
    linefeed();
    cur_.col = 0;
  }
  if (insert_mode_) insert_chars(static_cast<std::size_t>(w));
  Line& l = row(cur_.row, cur_.col + static_cast<std::size_t>(w));
  clear_cells(l, cur_.col, cur_.col + static_cast<std::size_t>(w));
  l.cells[cur_.col] = Cell{c, static_cast<std::uint8_t>(w == 2 ? Cell::kWide : 0)};
  if (w == 2) l.cells[cur_.col + 1] = Cell{U' ', Cell::kWideTail};
  last_char_ = c;
  cur_.col += static_cast<std::size_t>(w);
  if (cur_.col >= cols_) {
    cur_.col = cols_ - 1;
    cur_.wrap_pending = autowrap_;
  }
}

void Emulator::linefeed() {
  cur_.wrap_pending = false;
  if (cur_.row == bottom_) {
    scroll_up(top_, bottom_, 1, true);
  } else if (cur_.row + 1 < rows_) {
    ++cur_.row;
  }
}

void Emulator::reverse_index() {
  cur_.wrap_pending = false;
  if (cur_.row == top_) {
    scroll_down(top_, bottom_, 1);
  } else if (cur_.row > 0) {
    --cur_.row;
  }
}

void Emulator::Screen::settle() {
  std::rotate(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
  first = 0;
}

// Lines leaving the top of the main screen go to the scrollback when `save` is set.
void Emulator::scroll_up(std::size_t top, std::size_t bottom, std::size_t n, bool save) {
  n = std::min(n, bottom - top + 1);
  if (n == 0) return;
  auto& s = screen();
  const bool whole = top == 0 && bottom + 1 == rows_;
  // A whole screen turns its ring; part of one moves its lines.
  work_ += whole ? n : rows_;
  if (!whole) {
    s.settle();
    const auto first = s.lines.begin() + static_cast<std::ptrdiff_t>(top);
    std::rotate(first, first + static_cast<std::ptrdiff_t>(n), s.lines.begin() + static_cast<std::ptrdiff_t>(bottom + 1));
  }
  // A line leaving the main screen's top counts among the saved ones, kept or not, so that every
  // place keeps its line.
  const bool leaves = save && !alt_active_ && top == 0;
  // Only a whole screen's lines that go to the saved ones keep their places.
  if (!whole || !leaves) drew(top, 0);
  for (std::size_t i = 0; i < n; ++i) {
    Line& slot = s[whole ? 0 : bottom + 1 - n + i];
    if (leaves) ++saved_;
    if (leaves && limit_ == 0) ++lost_;
    if (leaves && limit_ > 0) {
      Line recycled;
      if (scrollback_.size() >= limit_) {
        recycled = std::move(scrollback_.front());
        scrollback_.pop_front();
        ++lost_;
      }
      scrollback_.push_back(std::move(slot));
      slot = std::move(recycled);
    }
    blank_line(slot);
    if (whole) s.turn_up();
  }
}

void Emulator::scroll_down(std::size_t top, std::size_t bottom, std::size_t n) {
  n = std::min(n, bottom - top + 1);
  if (n == 0) return;
  drew(top, 0);
  auto& s = screen();
  const bool whole = top == 0 && bottom + 1 == rows_;
  work_ += whole ? n : rows_;
  if (whole) {
    for (std::size_t i = 0; i < n; ++i) {
      s.turn_down();
      blank_line(s[0]);
    }
    return;
  }
  s.settle();
  const auto first = s.lines.begin() + static_cast<std::ptrdiff_t>(top);
  const auto last = s.lines.begin() + static_cast<std::ptrdiff_t>(bottom + 1);
  std::rotate(first, last - static_cast<std::ptrdiff_t>(n), last);
  for (std::size_t k = top; k < top + n; ++k) blank_line(s[k]);
}

void Emulator::erase_display(int mode) {
  auto& s = screen();
  // The lines it blanks or looks at.
  if (mode < 3) work_ += rows_;
  switch (mode) {
    case 0:
      drew(cur_.row, cur_.col);
      work_ += clear_cells(s[cur_.row], cur_.col, cols_);
      for (std::size_t r = cur_.row + 1; r < rows_; ++r) blank_line(s[r]);
      break;
    case 1:
      drew(0, 0);
      work_ += clear_cells(s[cur_.row], 0, cur_.col + 1);
      for (std::size_t r = 0; r < cur_.row; ++r) blank_line(s[r]);
      break;
    case 2: {
      if (!alt_active_) {
        // What was on the screen stays readable above whatever is drawn next.
        std::size_t keep = rows_;
        while (keep > 0 && s[keep - 1].blank()) --keep;
        if (keep > 0) scroll_up(0, rows_ - 1, keep, true);
      }
      drew(0, 0);
      for (auto& l : s.lines) blank_line(l);
      break;
    }
    case 3:
      // The saved lines come before every place on the screen.
      if (watching_) drawn_from_ = Place{};
      scrollback_.clear();
      // What was lost before would have been erased with the rest.
      lost_ = 0;
      break;
    default:
      break;
  }
}

void Emulator::erase_line(int mode) {
  Line& l = screen()[cur_.row];
  drew(cur_.row, mode == 0 ? cur_.col : 0);
  switch (mode) {
    case 0:
      work_ += clear_cells(l, cur_.col, cols_);
      break;
    case 1:
      work_ += clear_cells(l, 0, cur_.col + 1);
      break;
    case 2:
      work_ += clear_cells(l, 0, cols_);
      break;
    default:
      break;
  }
}

// Shifting cells keeps the line's soft-wrap state on its last cell.
void Emulator::settle_wrap(Line& l, std::size_t from, std::uint8_t wrap) {
  for (std::size_t c = from; c < l.cells.size(); ++c) l.cells[c].flags &= static_cast<std::uint8_t>(~Cell::kWrap);
  if (wrap != 0) l.cells.back().flags |= wrap;
  cur_.wrap_pending = false;
}

// Insertion and deletion shift only the cells the line has: the columns past them are blank and
// stay so, which keeps an edit near the left of a wide screen's short line cheap.
void Emulator::insert_chars(std::size_t n) {
  Line& l = screen()[cur_.row];
  const std::size_t col = cur_.col;
  drew(cur_.row, col);
  n = std::min(n, cols_ - col);
  if (col >= l.cells.size()) {
    cur_.wrap_pending = false;
    return;
  }
  work_ += std::min(l.cells.size() + n, cols_) + l.marks.size();
  // Only a line with every column's cell can carry the soft-wrap flag.
  const std::uint8_t wrap = l.cells.size() == cols_ ? l.cells.back().flags & Cell::kWrap : 0;
  const std::size_t width = std::min(l.cells.size() + n, cols_);
  l.cells.resize(width);
  if (l.cells[col].flags & Cell::kWideTail) fix_wide_at(l, col);  // a character cut in two
  if (width - n > 0 && (l.cells[width - n - 1].flags & Cell::kWide)) clear_cells(l, width - n - 1, width - n);
  std::move_backward(l.cells.begin() + static_cast<std::ptrdiff_t>(col),
                     l.cells.begin() + static_cast<std::ptrdiff_t>(width - n), l.cells.end());
  std::fill(l.cells.begin() + static_cast<std::ptrdiff_t>(col), l.cells.begin() + static_cast<std::ptrdiff_t>(col + n), Cell{});
  if (!l.marks.empty()) {
    for (auto& m : l.marks)
      if (m.first >= col) m.first = static_cast<std::uint16_t>(m.first + n);
    std::erase_if(l.marks, [&](const auto& m) { return m.first >= width; });
  }
  settle_wrap(l, col, wrap);
}

void Emulator::delete_chars(std::size_t n) {
  Line& l = screen()[cur_.row];
  const std::size_t col = cur_.col;
  drew(cur_.row, col);
  n = std::min(n, cols_ - col);
  const std::size_t width = l.cells.size();
  if (col >= width) {
    cur_.wrap_pending = false;
    return;
  }
  work_ += width + l.marks.size();
  const std::uint8_t wrap = width == cols_ ? l.cells.back().flags & Cell::kWrap : 0;
  const std::size_t shift = std::min(n, width - col);
  fix_wide_at(l, col);
  if (col + shift < width) fix_wide_at(l, col + shift);
  erase_marks(l, col, col + shift);
  std::move(l.cells.begin() + static_cast<std::ptrdiff_t>(col + shift), l.cells.end(),
            l.cells.begin() + static_cast<std::ptrdiff_t>(col));
  std::fill(l.cells.end() - static_cast<std::ptrdiff_t>(shift), l.cells.end(), Cell{});
  for (auto& m : l.marks)
    if (m.first >= col + shift) m.first = static_cast<std::uint16_t>(m.first - shift);
  settle_wrap(l, col, wrap);
}

// A tab marks the blank cell it starts from, so the text read back holds the tab itself.
void Emulator::tab(std::size_t n) {
  const std::size_t from = cur_.col;
  drew(cur_.row, from);
  while (cur_.col < cols_ && n != 0) {
    --n;
    Cell& cell = row(cur_.row, cur_.col + 1).cells[cur_.col];
    if (cell.ch == U' ' && cell.flags == 0) cell.ch = U'\t';
    while (cur_.col + 1 < cols_) {
      ++cur_.col;
      if (tabs_[cur_.col]) break;
    }
    if (cur_.col + 1 == cols_) break;
  }
  work_ += cur_.col - from;
}

void Emulator::back_tab(std::size_t n) {
  const std::size_t from = cur_.col;
  while (n-- > 0 && cur_.col > 0) {
    do {
      --cur_.col;
    } while (cur_.col > 0 && !tabs_[cur_.col]);
  }
  work_ += from - cur_.col;
  cur_.wrap_pending = false;
}

// ---- reading ----

void Emulator::read_line(const Line& l, std::size_t from, std::size_t to, bool last,
                         std::vector<const std::u32string*>& marks_at, std::string& out) const {
  const auto& cells = l.cells;
  std::size_t len = 0;
  if (!cells.empty() && (cells.back().flags & Cell::kWrap)) {
    len = cells.size();
  } else {
    for (const auto& m : l.marks) len = std::max<std::size_t>(len, m.first + 1u);
    for (std::size_t c = cells.size(); c > len; --c) {
      if (cells[c - 1].ch != U' ') {
        len = c;
        break;
      }
    }
  }
  if (!l.marks.empty()) {
    marks_at.assign(cells.size(), nullptr);
    for (const auto& m : l.marks)
      if (m.first < cells.size()) marks_at[m.first] = &m.second;
  }
  const std::size_t end = std::min({len, to, cells.size()});
  bool after_tab = false;
  for (std::size_t c = from; c < end; ++c) {
    const Cell& cell = cells[c];
    if (cell.flags & (Cell::kWideTail | Cell::kWideLeading)) continue;
    const std::u32string* zw = l.marks.empty() ? nullptr : marks_at[c];
    if (after_tab) {
      if (cell.ch == U' ' && zw == nullptr && !tabs_[c]) continue;
      after_tab = false;
    }
    unicode::append_utf8(out, cell.ch);
    if (zw)
      for (char32_t z : *zw) unicode::append_utf8(out, z);
    if (cell.ch == U'\t') after_tab = true;
  }
  if (!last && (len == 0 || !(cells[len - 1].flags & Cell::kWrap))) out.push_back('\n');
}

std::optional<Emulator::Place> Emulator::cursor_place() const {
  if (alt_active_) return std::nullopt;
  return Place{saved_ + cur_.row, cur_.wrap_pending ? cols_ : cur_.col};
}

const Line* Emulator::line_at(std::uint64_t line) const {
  // The saved lines still held are the newest ones saved.
  const std::uint64_t oldest = saved_ - scrollback_.size();
  if (line < oldest || line >= saved_ + rows_) return nullptr;
  return line < saved_ ? &scrollback_[static_cast<std::size_t>(line - oldest)]
                       : &main_[static_cast<std::size_t>(line - saved_)];
}

void Emulator::note_drawn(std::size_t row, std::size_t col) {
  if (alt_active_) return;
  const Place at{saved_ + row, col};
  if (!drawn_from_ || at < *drawn_from_) drawn_from_ = at;
}

void Emulator::note_written(std::size_t row, std::size_t col) {
  if (alt_active_) return;
  note_drawn(row, col);
  const std::uint64_t line = saved_ + row;
  if (!written_last_ || line > *written_last_) written_last_ = line;
}

Emulator::Place Emulator::line_start(Place place) const {
  std::uint64_t line = place.line;
  while (line > 0) {
    const Line* above = line_at(line - 1);
    if (above == nullptr || above->cells.empty() || !(above->cells.back().flags & Cell::kWrap)) break;
    --line;
  }
  return Place{line, 0};
}

std::string Emulator::text_to_cursor(Place from, bool right_aligned_cut, std::size_t limit) const {
  const auto cursor = cursor_place();
  std::string out;
  if (!cursor || *cursor <= from) return out;
  std::vector<const std::u32string*> marks_at;
  // Lines gone from the scrollback are skipped.
  for (std::uint64_t line = std::max(from.line, saved_ - scrollback_.size()); line <= cursor->line; ++line) {
    const Line* l = line_at(line);
    const std::size_t begin = line == from.line ? from.col : 0;
    const bool last = line == cursor->line;
    std::size_t end = last ? cursor->col : kWhole;
    if (right_aligned_cut && !last) end = std::max(begin, left_of_right_aligned(*l, begin));
    read_line(*l, begin, end, last, marks_at, out);
    if (out.size() >= limit) {
      out.resize(limit);
      break;
    }
  }
  return out;
}

std::uint64_t Emulator::line_end(Place place) const {
  std::uint64_t line = place.line;
  for (const Line* l = line_at(line); l != nullptr && !l->cells.empty() && (l->cells.back().flags & Cell::kWrap);
       l = line_at(line)) {
    if (line_at(line + 1) == nullptr) break;
    ++line;
  }
  return line;
}

std::string Emulator::text_after_cursor() const {
  const auto cursor = cursor_place();
  std::string out;
  if (!cursor) return out;
  std::vector<const std::u32string*> marks_at;
  const std::uint64_t last = line_end(*cursor);
  for (std::uint64_t line = cursor->line; line <= last; ++line) {
    const Line* l = line_at(line);
    if (l == nullptr) break;
    const std::size_t begin = line == cursor->line ? cursor->col : 0;
    read_line(*l, begin, std::max(begin, left_of_right_aligned(*l, begin)), line == last, marks_at, out);
  }
  return out;
}

std::string Emulator::text_from(Place from) const {
  const auto cursor = cursor_place();
  std::string out;
  if (!cursor) return out;
  std::vector<const std::u32string*> marks_at;
  const std::uint64_t last = line_end(*cursor);
  for (std::uint64_t line = std::max(from.line, saved_ - scrollback_.size()); line <= last; ++line) {
    const Line* l = line_at(line);
    if (l == nullptr) break;
    const std::size_t begin = line == from.line ? from.col : 0;
    read_line(*l, begin, std::max(begin, left_of_right_aligned(*l, begin)), line == last, marks_at, out);
  }
  return out;
}

std::string Emulator::text_of_lines(std::uint64_t first, std::uint64_t last) const {
  std::string out;
  std::vector<const std::u32string*> marks_at;
  for (std::uint64_t line = std::max(first, saved_ - scrollback_.size()); line <= last; ++line) {
    const Line* l = line_at(line);
    if (l == nullptr) break;
    read_line(*l, 0, kWhole, line == last, marks_at, out);
  }
  return out;
}

std::u32string Emulator::cells_before(Place place, std::size_t n) const {
  std::u32string out;
  const Line* l = line_at(place.line);
  if (l == nullptr) return out;
  const std::size_t end = std::min(place.col, cols_);
  for (std::size_t c = end - std::min(n, end); c < end; ++c) out.push_back(c < l->cells.size() ? l->cells[c].ch : U' ');
  return out;
}

std::size_t Emulator::left_of_right_aligned(const Line& l, std::size_t begin) const {
  const auto& cells = l.cells;
  const auto blank = [&](std::size_t c) { return cells[c].ch == U' ' && cells[c].flags == 0; };
  std::size_t len = cells.size();
  while (len > begin && blank(len - 1)) --len;
  // A soft-wrapped line goes on, and text short of the edge is aligned to nothing.
  if ((!cells.empty() && (cells.back().flags & Cell::kWrap)) || len + 1 < cols_) return kWhole;
  std::size_t cut = kWhole, longest = 1;
  for (std::size_t c = begin, run = 0; c < len; ++c) {
    run = blank(c) ? run + 1 : 0;
    if (run > longest) longest = run, cut = c + 1 - run;
  }
  // Zero-width characters on the blanks keep them: the run is read as it is.
  for (const auto& m : l.marks)
    if (cut != kWhole && m.first >= cut && m.first < cut + longest) return kWhole;
  return cut;
}

std::string Emulator::text() const {
  std::string out;
  std::vector<const std::u32string*> marks_at;
  if (!alt_active_)
    for (const auto& l : scrollback_) read_line(l, 0, kWhole, false, marks_at, out);
  const Screen& s = alt_active_ ? alt_ : main_;
  for (std::size_t r = 0; r < rows_; ++r) read_line(s[r], 0, kWhole, false, marks_at, out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace wexo::terminal
