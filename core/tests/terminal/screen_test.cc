#include "terminal/screen.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "terminal/emulator.h"

namespace wexo::terminal {
namespace {

CaptureSegment seg(std::string_view bytes, std::uint16_t rows, std::uint16_t cols) {
  return CaptureSegment{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), records::WinSize{cols, rows, 8, 16}};
}

std::string render1(std::string_view bytes, std::uint16_t rows = 30, std::uint16_t cols = 120) {
  return screen::render({seg(bytes, rows, cols)}).value();
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::uint16_t rows, cols;
  std::string text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Replay : public testing::TestWithParam<Case> {};

TEST_P(Replay, GivesTheTextShown) {
  const Case& c = GetParam();
  EXPECT_EQ(render1(c.bytes, c.rows, c.cols), c.text);
}

// Lines, wrapping and blanks.
INSTANTIATE_TEST_SUITE_P(Lines, Replay, testing::Values(
    Case{"nothing", "", 30, 120, ""},
    Case{"only_invisible", "\x1b[31m\x1b[0m\x1b]0;title\x07\r\n\r\n", 30, 120, ""},
    Case{"crlf", "a\r\nb\r\n", 30, 120, "a\nb"},
    Case{"bare_lf_keeps_column", "a\nb", 30, 120, "a\n b"},
    Case{"soft_wrap_joins", std::string(130, 'x'), 30, 120, std::string(130, 'x')},
    Case{"exact_width_then_crlf", std::string(120, 'x') + "\r\ny", 30, 120, std::string(120, 'x') + "\ny"},
    Case{"hard_break", std::string(100, 'x') + "\r\n" + std::string(30, 'y'), 30, 120,
         std::string(100, 'x') + "\n" + std::string(30, 'y')},
    Case{"trailing_spaces_cut", "text   \r\n\x1b[41m    \x1b[0m\r\nz", 30, 120, "text\n\nz"},
    Case{"blank_lines_between_stay", "a\r\n\r\n\r\nb", 30, 120, "a\n\n\nb"},
    Case{"zero_by_zero_is_one_cell", "ab", 0, 0, "ab"},
    // No terminal is wider or taller than 4096: a size beyond it is cut to it.
    Case{"columns_beyond_any_terminal", "\x1b[65535G|", 30, 65535, std::string(4095, ' ') + "|"},
    Case{"rows_beyond_any_terminal", "top\x1b[65535;1Hbottom", 65535, 120, "top" + std::string(4095, '\n') + "bottom"},
    Case{"wrap_on_a_two_column_screen", "abcde", 5, 2, "abcde"}),
    [](const auto& info) { return std::string(info.param.name); });

// Characters: UTF-8, wide, zero-width, tabs, invalid input.
INSTANTIATE_TEST_SUITE_P(Characters, Replay, testing::Values(
    Case{"utf8", "gr\xc3\xbc\xc3\x9f dich", 30, 120, "gr\xc3\xbc\xc3\x9f dich"},
    Case{"wide_takes_two_columns", "\xe4\xb8\xad\xe6\x96\x87|", 30, 120, "\xe4\xb8\xad\xe6\x96\x87|"},
    // A wide character that no longer fits moves whole to the next line; the line stays joined.
    Case{"wide_at_right_margin", "abc\xe4\xb8\xad", 5, 4, "abc\xe4\xb8\xad"},
    Case{"combining_mark", "e\xcc\x81!", 30, 120, "e\xcc\x81!"},
    Case{"combining_on_wide", "\xe4\xb8\xad\xcc\x81x", 30, 120, "\xe4\xb8\xad\xcc\x81x"},
    Case{"space_with_mark_is_content", "a \xcc\x81", 30, 120, "a \xcc\x81"},
    Case{"tab_kept_as_tab", "a\tb\r\n\tc", 30, 120, "a\tb\n\tc"},
    Case{"tab_over_text_moves_only", "abcdefghij\r\tX", 30, 120, "abcdefghXj"},
    Case{"trailing_tab", "a\t", 30, 120, "a\t"},
    Case{"invalid_utf8", "a\xff" "b\xe4\xb8" "c", 30, 120, "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c"},
    Case{"overwrite_half_of_wide", "\xe4\xb8\xad\r\x1b[1Cx", 30, 120, " x"},
    Case{"dec_line_drawing", "\x1b(0lqk\x1b(B", 30, 120, "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cursor motion, erasing, editing and scrolling as full-screen programs use them.
INSTANTIATE_TEST_SUITE_P(Editing, Replay, testing::Values(
    Case{"cup_and_overwrite", "hello\x1b[1;1HJ\x1b[3;5Hx", 30, 120, "Jello\n\n    x"},
    Case{"relative_moves", "ab\x1b[2Bc\x1b[1Ad\x1b[5De", 30, 120, "ab\ne  d\n  c"},
    Case{"backspace_overwrites", "abc\b\bX", 30, 120, "aXc"},
    // From a pending wrap, as `printf "%0120d\bZ\n" 0` leaves it.
    Case{"backspace_from_pending_wrap", std::string(120, '0') + "\bZ\r\n", 30, 120, std::string(118, '0') + "Z0"},
    Case{"erase_to_end_of_line", "abcdef\x1b[3D\x1b[K", 30, 120, "abc"},
    Case{"erase_to_start_of_line", "abcdef\x1b[3D\x1b[1K", 30, 120, "    ef"},
    Case{"erase_below", "a\r\nbcd\r\ne\x1b[2;2H\x1b[J", 30, 120, "a\nb"},
    Case{"erase_above", "a\r\nbcd\r\ne\x1b[2;2H\x1b[1J", 30, 120, "  d\ne"},
    Case{"erase_chars", "abcdef\x1b[1G\x1b[2X", 30, 120, "  cdef"},
    Case{"insert_chars", "abcdef\x1b[1G\x1b[2@", 30, 120, "  abcdef"},
    Case{"insert_mode", "abc\x1b[1G\x1b[4hXY\x1b[4l", 30, 120, "XYabc"},
    Case{"delete_chars", "abcdef\x1b[2G\x1b[2P", 30, 120, "adef"},
    Case{"insert_before_wide", "\xe4\xb8\xad\r\x1b[2@", 30, 120, "  \xe4\xb8\xad"},
    Case{"insert_inside_wide", "x\xe4\xb8\xad\x1b[3G\x1b[@", 30, 120, "x"},
    Case{"delete_half_of_wide", "\xe4\xb8\xady\r\x1b[P", 30, 120, " y"},
    Case{"insert_lines", "1\r\n2\r\n3\x1b[2H\x1b[L", 4, 10, "1\n\n2\n3"},
    Case{"delete_lines", "1\r\n2\r\n3\x1b[1H\x1b[M", 4, 10, "2\n3"},
    Case{"scroll_region", "\x1b[2;3r\x1b[1;1Htop\x1b[2;1Ha\r\nb\r\nc\x1b[4;1Hlast", 4, 10, "top\nb\nc\nlast"},
    Case{"reverse_index_at_top", "a\r\nb\x1b[H\x1bMz", 3, 10, "z\na\nb"},
    Case{"scroll_down_sequence", "a\r\nb\r\nc\x1b[T", 3, 10, "a\nb"},
    Case{"repeat_last", "x\x1b[4b", 30, 120, "xxxxx"},
    Case{"save_restore_cursor", "ab\x1b" "7\x1b[5;5Hzz\x1b" "8c", 30, 120, "abc\n\n\n\n    zz"},
    Case{"origin_mode", "top\x1b[3;4r\x1b[?6h\x1b[1;1Hx\x1b[?6l", 5, 10, "top\n\nx"},
    Case{"no_autowrap", "\x1b[?7labcdef", 2, 4, "abcf"},
    Case{"soft_reset_restores_wrap_and_margins", "\x1b[?7l\x1b[2;3r\x1b[!pabcdef", 3, 4, "abcdef"},
    Case{"tab_stop_cleared_and_set", "\x1b[3g\x1b[4G\x1bH\ra\tb", 30, 120, "a\tb"},
    Case{"back_tab", "abcdefghijkl\x1b[Z\x1b[ZX", 30, 120, "Xbcdefghijkl"},
    Case{"queries_draw_nothing", "\x1b[6n\x1b[c\x1b[>c\x1b[?u\x1b[>1u\x1b]52;c;?\x07\x1bP+q544e\x1b\\ok", 30, 120, "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// Screens: erase into scrollback, alternate screen, scrollback limit, synchronized updates.
INSTANTIATE_TEST_SUITE_P(Screens, Replay, testing::Values(
    Case{"erase_keeps_old_lines_above", "one\r\ntwo\x1b[2J\x1b[Hnew", 5, 20, "one\ntwo\nnew"},
    Case{"erase_saves_down_to_last_drawn_line", "one\r\n\r\nthree\r\n\x1b[2J\x1b[Hnew", 5, 20, "one\n\nthree\nnew"},
    Case{"erase_keeps_blank_seam", "one\r\n\r\nthree\x1b[2J\x1b[3Hnew", 5, 20, "one\n\nthree\n\n\nnew"},
    Case{"erase_saved_lines", "one\r\ntwo\x1b[2J\x1b[3J\x1b[Hnew", 5, 20, "new"},
    Case{"erase_on_alternate_only_blanks", "\x1b[?1049hfull\x1b[2J\x1b[Hscreen", 5, 20, "screen"},
    Case{"ends_on_alternate", "shell\r\n\x1b[?1049h\x1b[Hvim", 5, 20, "vim"},
    Case{"back_from_alternate", "shell\r\n\x1b[?1049h\x1b[Hvim\x1b[?1049lafter", 5, 20, "shell\nafter"},
    Case{"alternate_has_no_scrollback", "\x1b[?1049h1\r\n2\r\n3\r\n4", 2, 5, "3\n4"},
    Case{"sync_applied_at_end", "a\x1b[?2026hb\x1b[?2026lc", 30, 120, "abc"},
    Case{"sync_open_at_end_is_held", "a\x1b[?2026hbcd", 30, 120, "a"},
    Case{"sync_end_needs_its_own_sequence", "a\x1b[?2026h\x1b[?2026h\x1b[?25lb", 30, 120, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replay, KeepsTheNewestTenThousandScrollbackLines) {
  std::string bytes;
  for (int i = 0; i < 10100; ++i) bytes += std::to_string(i) + "\r\n";
  bytes += "end";
  const std::string text = render1(bytes, 30, 120);
  // 10,101 lines were written: 10,000 saved and 30 on the screen remain, the first 71 are gone.
  EXPECT_EQ(text.substr(0, 3), "71\n");
  EXPECT_EQ(text.substr(text.size() - 9), "10099\nend");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10029);
}

TEST(Replay, SyncHoldBackIsBounded) {
  // Past the hold-back limit the held bytes are applied even though the update never ends.
  std::string bytes = "\x1b[?2026h" + repeat("x", terminal::Emulator::kSyncLimit) + "\r\nvisible";
  const std::string text = render1(bytes, 3, 10);
  EXPECT_EQ(text.substr(text.size() - 7), "visible");
}

TEST(Replay, SyncEndSplitAcrossFeeds) {
  terminal::Emulator e(1, 20, 100);
  e.feed("a\x1b[?2026hb\x1b[?20");
  EXPECT_EQ(e.text(), "a");
  e.feed("26lc");
  EXPECT_EQ(e.text(), "abc");
}

TEST(Replay, ManySyncBlocksInOneFeed) {
  // Thousands of short updates in one chunk are applied one after another, without recursion.
  const std::string text = render1(repeat("\x1b[?2026h.\x1b[?2026l", 200000) + "\r\nend", 30, 120);
  EXPECT_EQ(text.substr(text.size() - 3), "end");
}

TEST(Replay, SegmentsAreJoinedByOneLineFeed) {
  EXPECT_EQ(screen::render({}).value(), "");
  EXPECT_EQ(screen::render({seg("first\r\n\r\n", 30, 120), seg("\x1b[31m", 10, 40), seg("\r\n\r\nsecond", 10, 40)}).value(),
            "first\nsecond");
  // Each segment is shown at its own size.
  EXPECT_EQ(screen::render({seg("abcdef", 3, 4), seg("abcdef", 3, 3)}).value(), "abcdef\nabcdef");
}

TEST(Replay, SurvivesArbitraryBytes) {
  // Sequences cut anywhere, huge parameters and stray bytes on tiny screens: the replay still
  // gives valid text.
  static constexpr std::string_view kPieces[] = {
      "\x1b[", "\x1b", "\x1b]", "\x1bP", "\x07", "\x1b\\", "?", ";", "99999", "1", "0", "h", "l", "@", "P", "L", "M",
      "J", "K", "X", "S", "T", "r", "H", "b", "2026", "1049", "\r", "\n", "\t", "\b", "a", "\xe4\xb8\xad", "\xcc\x81",
      "\xf0\x9f\x98\x80", "\xff", "\xe4", "\x1b(0", "\x0e", "\x1b#8", "\x1b" "7", "\x1b" "8", "\x1bM", "4", "6"};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    for (int i = 0; i < 600; ++i) bytes += kPieces[rng() % std::size(kPieces)];
    const auto rows = static_cast<std::uint16_t>(rng() % 6), cols = static_cast<std::uint16_t>(rng() % 9);
    EXPECT_TRUE(unicode::is_valid_utf8(render1(bytes, rows, cols))) << round;
  }
}

// The resident memory of this process, in bytes.
std::size_t resident() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident_pages = 0;
  statm >> pages >> resident_pages;
  return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(Replay, AScreenCostsWhatIsDrawnNotItsSize) {
  // The largest screen, a few short lines and enough line feeds to fill the scrollback: some
  // megabytes, where a cell for every column would take 64 MB for each of the two screens and
  // 160 MB for the saved lines.
  const std::size_t before = resident();
  terminal::Emulator e(65535, 65535, screen::kScrollbackLimit);
  e.feed("a\r\nb\x1b[4096;4096Hc\x1b[2J" + repeat("x\r\n", 20000));
  EXPECT_EQ(e.scrollback_size(), screen::kScrollbackLimit);
  EXPECT_LT(resident(), before + (16u << 20));
}

// Sequences that draw far more than their length on the largest screen, each some thousands of
// times over: every one reaches a limit of a million units of work, as plain text of four
// megabytes does not.
TEST(Replay, WhatASequenceDrawsBeyondItsLengthIsBounded) {
  struct Case {
    const char* what;
    std::string bytes;
    bool exhausted = true;
  };
  const std::vector<Case> cases = {
      {"the screen filled with E", repeat("\x1b#8", 10)},
      {"a repeat", "a" + repeat("\x1b[65535b", 100)},
      {"a jump to the right and a character", repeat("\x1b[4096Gx\r\n", 1000)},
      {"a scroll of the whole screen", repeat("\x1b[4096S", 1000)},
      {"a line feed in a scroll region", "\x1b[1;4095r\x1b[4095H" + repeat("\n", 1000)},
      {"an insertion of lines below the top", "\x1b[2H" + repeat("\x1b[L", 1000)},
      {"an insertion into a long line", "\x1b[4096Gx\r" + repeat("\x1b[@", 1000)},
      {"a deletion from a long line", "\x1b[4096Gx\r" + repeat("\x1b[P", 1000)},
      {"an erasure of a long line", "\x1b[4096Gx" + repeat("\x1b[2K", 1000)},
      {"an erasure of characters", "\x1b[4096Gx\r" + repeat("\x1b[4096X", 1000)},
      {"an erasure of the screen below", repeat("\x1b[J", 1000)},
      {"a tab across a line without stops", "\x1b[3g" + repeat("\t\r", 1000)},
      {"a tab back across it", "\x1b[3g" + repeat("\x1b[4096G\x1b[Z", 1000)},
      {"clearing every tab stop", repeat("\x1b[3g", 1000)},
      {"the alternate screen, cleared", repeat("\x1b[?1049h", 1000)},
      {"a reset", repeat("\x1b" "c", 1000)},
      // Marks joined to the characters of a line: each new one looks for its column among
      // those before it, and a character written over the line erases its column's.
      {"marks joined to many columns", std::string(1500, 'e') + "\r" + repeat("\x1b[C\xcc\x81", 1500)},
      {"characters over a line of marks",
       std::string(1000, 'e') + "\r" + repeat("\x1b[C\xcc\x81", 1000) + repeat("\rx", 2000)},
      {"plain text", repeat(std::string(100, 'x') + "\r\n", 40000), false},
  };
  for (const Case& c : cases) {
    terminal::Emulator e(4096, 4096, screen::kScrollbackLimit, 1u << 20);
    e.feed(c.bytes);
    EXPECT_EQ(e.exhausted(), c.exhausted) << c.what << ": " << e.work() << " units";
    // Bytes fed after the limit pay for nothing: the emulator stays spent.
    e.feed(std::string(4u << 20, 'x'));
    if (c.exhausted) {
      EXPECT_TRUE(e.exhausted()) << c.what << ", fed more";
    }
  }
}

// Segments share one limit for what they draw and the text they give back: many screens, each
// cheap alone; texts that only together pass it; and one text that passes it alone, a line of two
// million characters wrapped on a screen of one row, which draws only what its bytes pay for.
TEST(Replay, SegmentsShareOneLimitForWhatTheyDrawAndGiveBack) {
  const std::string drawn = "drawing it takes more than 1 MiB of cells and text, more than a capture can ever print";
  auto failure = [](const std::vector<CaptureSegment>& segments) {
    auto text = screen::render(segments, 1u << 20);
    return text ? std::to_string(text->size()) + " bytes of text" : text.error().to_string();
  };
  EXPECT_EQ(failure(std::vector<CaptureSegment>(100, seg("", 4096, 4096))), drawn);
  const std::vector<CaptureSegment> texts(20, seg(std::string(100000, 'x'), 1, 4096));
  EXPECT_EQ(failure(texts), drawn);
  EXPECT_EQ(failure({seg(std::string(2000000, 'x'), 1, 4096)}), drawn);
  const std::vector<CaptureSegment> few(texts.begin(), texts.begin() + 5);
  EXPECT_EQ(screen::render(few, 1u << 20).value(), repeat(std::string(100000, 'x') + "\n", 5).substr(0, 500004));
}

TEST(Replay, ZeroWidthCharactersPerCellAreBounded) {
  const std::string text = render1("a" + repeat("\xcc\x81", 1000), 30, 120);
  EXPECT_LT(text.size(), 100u);
  EXPECT_EQ(text.substr(0, 3), "a\xcc\x81");
}

// A place stays with what was drawn there as the screen scrolls, and the text from it to the cursor
// is read as the whole text is: soft-wrapped lines joined, trailing blanks cut.
TEST(Replay, TextFromAPlaceToTheCursor) {
  Emulator e(3, 10, 5);
  e.feed("top\r\n$ ");
  const Emulator::Place from = e.cursor_place().value();
  EXPECT_EQ(from, (Emulator::Place{1, 2}));
  EXPECT_EQ(e.text_to_cursor(from), "");
  e.feed("x\x1b[H");  // a cursor before the place reads nothing
  EXPECT_EQ(e.text_to_cursor(from), "");
  e.feed("\x1b[2;3Habcdefgh");  // fills the line: the cursor waits past its end
  EXPECT_EQ(e.cursor_place(), (Emulator::Place{1, 10}));
  EXPECT_EQ(e.text_to_cursor(from), "abcdefgh");
  e.feed("KL  \r\nx\r\ny\r\nz12");  // wraps, then scrolls the place's line into the scrollback
  EXPECT_EQ(e.cursor_place(), (Emulator::Place{5, 3}));
  EXPECT_EQ(e.text_to_cursor(from), "abcdefghKL\nx\ny\nz12");
  e.feed("\x1b[2D");  // what lies after the cursor is not read
  EXPECT_EQ(e.text_to_cursor(from), "abcdefghKL\nx\ny\nz");
  e.feed("\r\n\r\n\r\n\r\n");  // the place's line leaves the scrollback
  EXPECT_EQ(e.text_to_cursor(from), "KL\nx\ny\nz12\n\n\n\n");
  e.feed("\x1b[?1049h");
  EXPECT_EQ(e.cursor_place(), std::nullopt);
  EXPECT_EQ(e.text_to_cursor(from), "");

  // Without a scrollback, a line that scrolls away still counts: the place keeps its line.
  Emulator bare(2, 10, 0);
  bare.feed("a\r\n$ ");
  const Emulator::Place prompt = bare.cursor_place().value();
  bare.feed("ls\r\nout");
  EXPECT_EQ(bare.cursor_place(), (Emulator::Place{2, 3}));
  EXPECT_EQ(bare.text_to_cursor(prompt), "ls\nout");
}

// Where output draws from a moment on: writes and erases count, cursor moves alone do not, and a
// scroll counts only where it moves lines to other places.
TEST(Replay, WhereOutputDrawsFromAMomentOn) {
  struct Case {
    std::string what, bytes;
    std::optional<Emulator::Place> drawn;
  };
  // Watched from row 1, column 2 of a screen of 3 rows by 10 columns with "top" above.
  const std::vector<Case> cases = {
      {"nothing", "", std::nullopt},
      {"cursor moves", "\r\x1b[H\x1b[5C\r\n", std::nullopt},
      {"text", "ab", Emulator::Place{1, 2}},
      {"text after a return", "\rab", Emulator::Place{1, 0}},
      {"a character drawn again", "e\be", Emulator::Place{1, 2}},
      {"an erase to the line's end", "\x1b[K", Emulator::Place{1, 2}},
      {"an erase of the line", "\x1b[2K", Emulator::Place{1, 0}},
      // What the screen showed is saved above: the lines cleared come after it.
      {"an erase of the screen", "\x1b[2J", Emulator::Place{2, 0}},
      {"an erase of the scrollback", "\x1b[3J", Emulator::Place{0, 0}},
      {"lines that scroll the screen", "\r\n\r\n\r\nx", Emulator::Place{4, 0}},
      {"a line inserted", "\x1b[L", Emulator::Place{1, 0}},
      {"text on the alternate screen", "\x1b[?1049hx\x1b[?1049l", std::nullopt},
      {"a right prompt reached from the row's start", "\r\x1b[7C(r)\r\x1b[2Cx", Emulator::Place{1, 2}},
  };
  for (const Case& c : cases) {
    Emulator e(3, 10, 5);
    e.feed("top\r\n$ ");
    e.watch_drawing();
    e.feed(c.bytes);
    EXPECT_EQ(e.drawn_from(), c.drawn) << c.what;
  }
}

// A line's start lies before the rows that soft-wrap into it; a right prompt and the blanks before
// it are left out of a line the cursor has left, on request.
TEST(Replay, LineStartsAndRightAlignedText) {
  Emulator e(4, 10, 5);
  e.feed("$ abcdefghijk");
  EXPECT_EQ(e.cursor_place(), (Emulator::Place{1, 3}));
  EXPECT_EQ(e.line_start(*e.cursor_place()), (Emulator::Place{0, 0}));
  e.feed("\r\n");
  EXPECT_EQ(e.line_start(*e.cursor_place()), (Emulator::Place{2, 0}));

  Emulator r(3, 20, 5);
  r.feed("$ echo 'a  b\x1b[4C(r)\r\n> x");
  const std::string text = "echo 'a  b    (r)\n> x";
  EXPECT_EQ(r.text_to_cursor({0, 2}), text);
  EXPECT_EQ(r.text_to_cursor({0, 2}, true), "echo 'a  b\n> x");
  // Text short of the right edge is no right prompt; the cursor's own line is read as it is.
  r.feed("\r\n$ a    b\x1b[9C(r)\x1b[11D");
  EXPECT_EQ(r.text_to_cursor({1, 0}, true), "> x\n$ a    b");
  Emulator near(2, 20, 5);
  near.feed("$ echo     x    y\r\n");
  EXPECT_EQ(near.text_to_cursor({0, 2}, true), "echo     x    y\n");
}

// What lies at and after the cursor, and below its line: the rest of its line (the rows it
// soft-wraps into included, a right prompt left out), the lines a program wrote below it, and the
// cells just before a place.
TEST(Replay, TextAfterTheCursorAndBelowItsLine) {
  Emulator e(4, 10, 5);
  e.feed("$ abcdefghijk\x1b[A\r\x1b[2C");
  const Emulator::Place cursor = e.cursor_place().value();
  EXPECT_EQ(cursor, (Emulator::Place{0, 2}));
  EXPECT_EQ(e.line_end(cursor), 1u);
  EXPECT_EQ(e.text_after_cursor(), "abcdefghijk");
  EXPECT_EQ(e.cells_before(cursor, 3), U"$ ");
  EXPECT_EQ(e.cells_before({1, 3}, 2), U"jk");
  EXPECT_EQ(e.cells_before({3, 3}, 2), U"  ");
  e.watch_drawing();
  EXPECT_EQ(e.written_last(), std::nullopt);
  e.feed("\x1b[3;1Hmenu\x1b[K\x1b[H\x1b[2C");  // written below, the cursor back on the line
  EXPECT_EQ(e.written_last(), 2u);
  EXPECT_EQ(e.text_of_lines(e.line_end(*e.cursor_place()) + 1, 3), "menu\n");
  e.feed("\x1b[4;1H\x1b[K");  // an erase writes nothing
  EXPECT_EQ(e.written_last(), 2u);

  Emulator r(2, 20, 5);
  r.feed("$ \r\x1b[13C(right)\r\x1b[2C");
  EXPECT_EQ(r.text_after_cursor(), "");
  r.feed("echo  x\r\x1b[2C");
  EXPECT_EQ(r.text_after_cursor(), "echo  x");
  r.feed("\x1b[?1049h");
  EXPECT_EQ(r.text_after_cursor(), "");
}

}  // namespace
}  // namespace wexo::terminal
