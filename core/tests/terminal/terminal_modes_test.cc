/*
 * Feeds terminal output to a tracker and checks what it remembers: the private modes in force and
 * the keyboard flags stacked for each screen. Parser state lives in the tracker, so a sequence may
 * be split between feeds and the order of feeds matters. The last test goes the other way, turning
 * the remembered state back into escape sequences that would recreate it.
 */
#include "terminal/terminal_modes.h"

#include <gtest/gtest.h>

namespace wexo::terminal {
namespace {

using Modes = std::vector<std::uint16_t>;
using Stack = std::deque<std::uint8_t>;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// All chunks go to one tracker, so each continues where the previous one stopped.
TerminalModes fed(std::initializer_list<std::string_view> chunks) {
  TerminalModes t;
  for (auto c : chunks) t.feed(c);
  return t;
}

TEST(TerminalModes, TracksPrivateModesInOrderOfLastSet) {
  TerminalModes t = fed({"\x1b[?1049h", "out\x1b[?2004h"});
  EXPECT_EQ(t.modes, (Modes{1049, 2004}));
  EXPECT_TRUE(t.keyboard.alternate_active);
  // Setting a mode that is already set moves it to the end instead of adding a duplicate.
  t.feed("\x1b[?1049h");
  EXPECT_EQ(t.modes, (Modes{2004, 1049}));
  EXPECT_TRUE(t.keyboard.alternate_active);
  t.feed("\x1b[?1049l");
  EXPECT_EQ(t.modes, (Modes{2004}));
  EXPECT_FALSE(t.keyboard.alternate_active);

  struct Case {
    std::vector<std::string> chunks;
    Modes modes;
  } cases[] = {
      {{"\x1b[?1;2004h"}, {1, 2004}},
      {{"\x1b[?25h\x1b[4h\x1b[1h\x1b[>1h"}, {}},              // untracked, not private, wrong marker
      {{"\x1b[?10", "49h"}, {1049}},                            // split across chunks
      {{"\x1b", "[", "?", "2004", "h"}, {2004}},
      {{"\x1b[?1\x1b[?1049h"}, {}},                             // ESC inside a CSI ends it, starts nothing
      {{"\x1b[?" + std::string(63, '0') + "1h"}, {1}},          // 64 parameter bytes are kept
      {{"\x1b[?" + std::string(64, '0') + "1h"}, {}},           // 65 abandon the sequence
      {{"\x1b[?1:2;1000;70000;;1006h"}, {1000, 1006}},          // sub-parameters and overflow skipped
      {{"\x1b[?1000;1000h\x1b[?1002h\x1b[?1000h"}, {1002, 1000}},
      {{"\x1b[?2004h\x1b[?2004l"}, {}},
      {{"\x1b[??1h\x1b[1?1h"}, {}},                              // a second or late marker
      {{"\x1b[?2031h\x1b]133;A\x07"}, {}},                       // a prompt mark drops 2031
      {{"\x1b[?2031h\x1b]133;D;0\x1b\\"}, {}},
      {{"\x1b[?2031h\x1b]133;C\x07\x1b]1337;x\x07\x1b]133;\x07"}, {2031}},
      {{"\x1b[?2031h\x1b]0;133;A\x07"}, {2031}},
  };
  for (const auto& c : cases) {
    // A fresh tracker for each row keeps modes and half-read sequences from leaking into the next.
    TerminalModes m;
    for (const auto& chunk : c.chunks) m.feed(chunk);
    EXPECT_EQ(m.modes, c.modes) << testing::PrintToString(c.chunks);
  }
}

TEST(TerminalModes, FullResetClearsEverything) {
  // Mode 1 is still set and 1 has just been pushed on the main stack when ESC c arrives, so the
  // reset has both kinds of state to clear.
  TerminalModes t = fed({"\x1b[?1049h\x1b[>3u\x1b[?1h", "\x1b[?1049l\x1b[>1u\x1b" "c"});
  EXPECT_TRUE(t.modes.empty());
  EXPECT_EQ(t.keyboard, KeyboardStacks{});
}

TEST(KeyboardStacks, PushPopAndSetPerScreen) {
  TerminalModes t = fed({"\x1b[>1u\x1b[>3u"});
  EXPECT_EQ(t.keyboard.main_stack, (Stack{1, 3}));
  EXPECT_EQ(t.keyboard.current_flags, 3);
  t.feed("\x1b[<u");
  EXPECT_EQ(t.keyboard.main_stack, (Stack{1}));
  EXPECT_EQ(t.keyboard.current_flags, 1);
  // Popping more entries than the stack holds empties it and leaves the flags at 0.
  t.feed("\x1b[<5u");
  EXPECT_EQ(t.keyboard.main_stack, (Stack{}));
  EXPECT_EQ(t.keyboard.current_flags, 0);
  // The = form changes the current flags without touching the stack.
  t.feed("\x1b[=5u");
  EXPECT_EQ(t.keyboard.current_flags, 5);
  EXPECT_TRUE(t.keyboard.main_stack.empty());
  // A second parameter of 3 clears the given bits: 5 without 4 leaves 1.
  t.feed("\x1b[=4;3u");
  EXPECT_EQ(t.keyboard.current_flags, 1);
  // A second parameter of 2 adds bits: 1 | 6 = 7.
  t.feed("\x1b[=6;2u");
  EXPECT_EQ(t.keyboard.current_flags, 7);
  t.feed("\x1b[=63;1u");  // only the low five bits
  EXPECT_EQ(t.keyboard.current_flags, 31);
  t.feed("\x1b[?u\x1b[u\x1b[>u");  // query and plain u change nothing; a bare push pushes 0
  EXPECT_EQ(t.keyboard.main_stack, (Stack{0}));
  EXPECT_EQ(t.keyboard.current_flags, 0);

  // The alternate screen has its own stack; leaving it restores the main stack's top.
  t = fed({"\x1b[>1u\x1b[?1049h\x1b[>2u\x1b[>4u"});
  EXPECT_EQ(t.keyboard.main_stack, (Stack{1}));
  EXPECT_EQ(t.keyboard.alternate_stack, (Stack{2, 4}));
  EXPECT_EQ(t.keyboard.current_flags, 4);
  t.feed("\x1b[?1049l");
  EXPECT_EQ(t.keyboard.current_flags, 1);
}

TEST(KeyboardStacks, DepthIsBounded) {
  TerminalModes t;
  std::string pushes;
  for (int i = 0; i < 4097; ++i) pushes += "\x1b[>" + std::to_string(i % 32) + "u";
  t.feed(pushes);
  // This must stop the test on failure, since front() and back() on an empty deque are undefined.
  ASSERT_EQ(t.keyboard.main_stack.size(), KeyboardStacks::kMaxDepth);
  EXPECT_EQ(t.keyboard.main_stack.front(), 1);  // the first push (0) was dropped
  EXPECT_EQ(t.keyboard.main_stack.back(), 4096 % 32);
}

TEST(Rebuild, PrefixRestoresModesAndFlags) {
  EXPECT_EQ(TerminalModes::bytes_for({}), std::nullopt);
  const Modes list{2004, 1049};
  EXPECT_EQ(text(TerminalModes::bytes_for(list).value()), "\x1b[?2004h\x1b[?1049h");

  KeyboardStacks k;
  k.main_stack = {1};
  k.current_flags = 1;
  EXPECT_EQ(text(k.rebuild_around(bytes("IN"), false)), "\x1b[>1uIN");
  // The flags now differ from the stack's top, 1, so a set sequence must follow the push; when
  // they were equal, the push alone was enough.
  k.current_flags = 3;
  EXPECT_EQ(text(k.rebuild_around(bytes("IN"), false)), "\x1b[>1u\x1b[=3;1uIN");

  // What the capture verb builds after a program entered the alternate screen and pushed there.
  TerminalModes t = fed({"\x1b[>1u\x1b[?2004h\x1b[?1049h\x1b[>2u\x1b[=6;1u"});
  // The mode bytes go between the two stacks' pushes, because a push lands on whichever screen is
  // active: 1 must come before 1049 is set and 2 after it. The final set is needed because the
  // flags are 6 while the alternate stack's top is 2.
  const Bytes prefix = t.keyboard.rebuild_around(TerminalModes::bytes_for(t.modes).value_or(Bytes{}), true);
  EXPECT_EQ(text(prefix), "\x1b[>1u\x1b[?2004h\x1b[?1049h\x1b[>2u\x1b[=6;1u");
}

}  // namespace
}  // namespace wexo::terminal
