#include "terminal/osc.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/emulator.h"
#include "terminal/sequence_internal.h"

namespace wexo::terminal {
namespace {

struct Seen {
  std::string body;
  std::size_t end;
  bool operator==(const Seen&) const = default;
  friend void PrintTo(const Seen& s, std::ostream* os) { *os << testing::PrintToString(s.body) << "@" << s.end; }
};

std::vector<Seen> tokens(std::initializer_list<std::string_view> chunks) {
  OscTokenizer t({"133"});
  std::vector<Seen> seen;
  for (auto c : chunks) t.feed(c, [&](std::string_view body, std::size_t end) { seen.push_back({std::string(body), end}); });
  return seen;
}

TEST(OscTokenizer, HandsOverWantedSequencesOnly) {
  EXPECT_EQ(tokens({"ab\x1b]133;A\x07$ "}), (std::vector<Seen>{{"133;A", 10}}));
  // A body that is still a prefix of a wanted identifier is handed over; the caller looks at it.
  EXPECT_EQ(tokens({"\x1b]0;title\x07\x1b]1330;x\x07\x1b]13\x07"}), (std::vector<Seen>{{"13", 24}}));
  EXPECT_EQ(tokens({"\x1b]133;D;0\x1b\\"}), (std::vector<Seen>{{"133;D;0", 11}}));
  EXPECT_EQ(tokens({"\x1b]133;", "B\x1b", "\\x"}), (std::vector<Seen>{{"133;B", 1}}));  // split across chunks
  EXPECT_EQ(tokens({"\x1b]\x07"}), (std::vector<Seen>{{"", 3}}));                       // empty body
  EXPECT_EQ(tokens({"\x1b]133;A\x1b]133;B\x07"}), (std::vector<Seen>{{"133;B", 15}}));  // OSC restarts a body
  EXPECT_EQ(tokens({"\x1b]133;A\x1bx\x07\x1b]133;C\x07"}), (std::vector<Seen>{{"133;C", 18}}));
  // A skipped sequence ends at its terminator; the next one is seen.
  EXPECT_EQ(tokens({"\x1b]2;x", "y\x1b\\\x1b]133;A\x07"}), (std::vector<Seen>{{"133;A", 11}}));
  EXPECT_EQ(tokens({"\x1b]0;t\x1b\x1b]133;A\x07"}), (std::vector<Seen>{{"133;A", 14}}));

  const std::string fits = "133;" + std::string(8192 - 4, 'x');
  EXPECT_EQ(tokens({"\x1b]" + fits + "\x07"}).size(), 1u);
  EXPECT_EQ(tokens({"\x1b]" + fits + "x\x07"}).size(), 0u);
}

TEST(OscTokenizer, IdentifierMatchOnPrefixOrWholeName) {
  struct Case {
    std::string body;
    bool could;
  } cases[] = {{"", true}, {"13", true}, {"134", false}, {"133;", true}, {"13;x", false}, {"1330", false}, {"133;x;y", true}};
  for (const auto& c : cases) {
    // Feed the body without a terminator; the tokenizer keeps it while it can still match.
    OscTokenizer t({"133"});
    bool called = false;
    t.feed("\x1b]" + c.body, [&](std::string_view, std::size_t) { called = true; });
    bool matched = false;
    t.feed("\x07", [&](std::string_view body, std::size_t) { matched = body == c.body; });
    EXPECT_EQ(matched, c.could) << c.body;
    EXPECT_FALSE(called);
  }
  OscTokenizer none({});
  EXPECT_FALSE(none.identifier_could_match());
  bool any = false;
  none.feed("\x1b]133;A\x07\x1b]\x07\x1b]\x1b\\", [&](std::string_view, std::size_t) { any = true; });
  EXPECT_FALSE(any);
}

// The screen the emulator draws from `bytes`: its text and where its cursor is.
std::string drawn(std::string_view bytes) {
  Emulator e(6, 40, 100);
  e.feed(bytes);
  const auto cursor = e.cursor_place();
  return e.text() + (cursor ? "\n@" + std::to_string(cursor->line) + ":" + std::to_string(cursor->col) : "\n@alt");
}

// The shell marks left in `text`, as exec's reader sees them.
std::size_t marks_in(std::string_view text) {
  std::size_t n = 0;
  OscTokenizer t({"133", "633"});
  t.feed(text, [&](std::string_view body, std::size_t) {
    const std::string_view id = body.substr(0, body.find(';'));
    n += id == "133" || id == "633";
  });
  return n;
}

// A captured shell's prompt marks go, read as the emulator reads sequences; everything else stays
// byte for byte (but for an ST where a mark's ESC also ended another sequence), so the emulator
// draws the same screen from what is left.
TEST(DropShellMarks, TakesOutWhatTheEmulatorReadsAsMarksAndNothingElse) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b]133;D;0\x07\x1b]133;A\x07$ \x1b]133;B\x07ls\r\n\x1b]133;C\x07out", "$ ls\r\nout"},
      {"a\x1b]133;A\x1b\\b", "ab"},                                     // ST
      {"a\x1b]633;E;ls;nonce\x07" "b\x1b]633;P;Cwd=/x\x1b\\c", "abc"},  // VS Code's numbering
      {"\x1b]133\x07x", "x"},                                           // no options
      // A C1 control in UTF-8 text opens nothing, and ends nothing: what follows U+009D (as
      // mojibake makes it), U+009B or U+0090 is text; U+009C inside a mark is part of it.
      {"moji \xc3\x84\u009d133;x keep-one\nkeep-two\n", "moji \xc3\x84\u009d133;x keep-one\nkeep-two\n"},
      {"a\u009d133;D;1\u009cb\u009d133;A\x07" "c", "a\u009d133;D;1\u009cb\u009d133;A\x07" "c"},
      {"\u201d133;A\x07\u009b1mx\u0090q\x07y", "\u201d133;A\x07\u009b1mx\u0090q\x07y"},
      {"a\x1b]133;A\u009c keep\x07" "b", "ab"},
      {"a\x1b]133;A\u009d0;t\x07" "b", "ab"},
      // Other sequences stay: titles, the working directory, iTerm's marks, near-misses, CSI,
      // a string of another kind, an ESC ( whose final is "]".
      {"\x1b]0;t\x07\x1b]7;file://h/x\x1b\\\x1b]1337;SetMark\x07\x1b]1330;x\x07\x1b]13;x\x07\x1b[1mB",
       "\x1b]0;t\x07\x1b]7;file://h/x\x1b\\\x1b]1337;SetMark\x07\x1b]1330;x\x07\x1b]13;x\x07\x1b[1mB"},
      {"\x1bP133;A\x1b\\x\x1b(]133;A\x07y", "\x1bP133;A\x1b\\x\x1b(]133;A\x07y"},
      // Controls between ESC and "]" are carried out there and stay; CAN there cancels the ESC.
      {"a\x1b\r\n]133;A\x07" "b", "a\r\nb"},
      {"a\x1b\x18]133;A\x07" "b", "a\x1b\x18]133;A\x07" "b"},
      // A mark broken off by another sequence goes up to it; that one stays. CAN and SUB cancel
      // one, and stay.
      {"a\x1b]133;A\x1b[1mb", "a\x1b[1mb"},
      {"a\x1b]133;A\x1b]0;t\x07" "b", "a\x1b]0;t\x07" "b"},
      {"a\x1b]133;A\x1b\x1b\\b", "a\x1b\x1b\\b"},
      {"\x1b]133;A\x1b]133;B\x07x", "x"},
      {"a\x1b]133;A\x18" "b\x1b]633;D\x1a" "c\x1b]133\x18" "d", "a\x18" "b\x1a" "c\x18" "d"},
      // A mark whose ESC ended another sequence: an ST ends that one in its place, or what
      // follows would join it (the "m" a CSI's final, the "x" a title's).
      {"\x1b[1\x1b]133;A\x07m", "\x1b[1\x1b\\m"},
      {"\x1b]0;t\x1b]133;A\x07x", "\x1b]0;t\x1b\\x"},
      {"\x1bPq\x1b]133;A\x07x", "\x1bPq\x1b\\x"},
      {"\x1b\x1b\n]133;A\x07x", "\x1b\x1b\\\nx"},
      {"\x1b(\x1b]133;A\x07" "0", "\x1b(\x1b\\0"},
      // The text ends inside a mark: up to the end, half a terminator too.
      {"a\x1b]133;D;", "a"},
      {"a\x1b]133;D;0\x1b", "a"},
      {"a\x1b]133", "a"},
      {"a\x1b[1\x1b]133;D", "a\x1b[1\x1b\\"},
      {"\x1b]13", "\x1b]13"},
      {"\x1b]", "\x1b]"},
      {"\x1b", "\x1b"},
      {"", ""},
      // Invalid UTF-8 already replaced, and text around it, untouched.
      {"\xef\xbf\xbd\xc2\xa0x", "\xef\xbf\xbd\xc2\xa0x"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    drop_shell_marks(text);
    EXPECT_EQ(text, c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(drawn(text), drawn(c.in)) << testing::PrintToString(c.in);
    EXPECT_EQ(marks_in(text), 0u) << testing::PrintToString(c.in);
    std::string again = text;
    drop_shell_marks(again);
    EXPECT_EQ(again, text) << testing::PrintToString(c.in);
  }
  // One pass over a large text: marks between a megabyte of other bytes.
  std::string big;
  for (int i = 0; i < 1024; ++i) big += std::string(1024, 'x') + "\x1b]133;A\x07";
  drop_shell_marks(big);
  EXPECT_EQ(big, std::string(1024 * 1024, 'x'));
}

// The reading that the emulator and the filter share: only ESC leaves ground, only BEL, CAN, SUB
// and ESC end a string (the filter searches for them), and no byte from 80 to 9F begins, ends or
// cancels anything in any state.
TEST(SequenceReading, OnlySevenBitBytesOpenOrEndASequence) {
  using sequence::Act;
  using sequence::State;
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    EXPECT_EQ(sequence::step(State::Ground, c).next == State::Ground, c != 0x1B) << b;
    EXPECT_EQ(sequence::step(State::String, c).next == State::String, c != 0x07 && c != 0x18 && c != 0x1A && c != 0x1B)
        << b;
    if (c < 0x80 || c > 0x9F) continue;
    for (State s : {State::Ground, State::Escape, State::EscInter, State::Csi, State::CsiIgnore, State::String}) {
      const sequence::Step step = sequence::step(s, c);
      EXPECT_TRUE(step.act != Act::Execute && step.act != Act::StringStart && step.act != Act::CsiStart &&
                  step.act != Act::StringEnd && step.next != State::Escape)
          << b << " in " << static_cast<int>(s);
    }
  }
}

}  // namespace
}  // namespace wexo::terminal
