#include "terminal/osc.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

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

// A captured shell's prompt marks go, in every form a terminal reads them in; everything else
// stays byte for byte.
TEST(DropShellMarks, TakesOutPromptMarksAndNothingElse) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b]133;D;0\x07\x1b]133;A\x07$ \x1b]133;B\x07ls\r\n\x1b]133;C\x07out", "$ ls\r\nout"},
      {"a\x1b]133;A\x1b\\b", "ab"},                       // ST
      {"a\u009d133;D;1\u009cb\u009d133;A\x07" "c", "abc"},  // C1 introducer and terminator, as UTF-8
      {"a\x1b]633;E;ls;nonce\x07" "b\x1b]633;P;Cwd=/x\x1b\\c", "abc"},  // VS Code's numbering
      {"\x1b]133\x07x", "x"},                               // no options
      // Other sequences stay: titles, the working directory, iTerm's marks, near-misses, CSI.
      {"\x1b]0;t\x07\x1b]7;file://h/x\x1b\\\x1b]1337;SetMark\x07\x1b]1330;x\x07\x1b]13;x\x07\x1b[1mB",
       "\x1b]0;t\x07\x1b]7;file://h/x\x1b\\\x1b]1337;SetMark\x07\x1b]1330;x\x07\x1b]13;x\x07\x1b[1mB"},
      // A mark broken off by another sequence goes up to it; that one stays.
      {"a\x1b]133;A\x1b[1mb", "a\x1b[1mb"},
      {"a\x1b]133;A\x1b]0;t\x07" "b", "a\x1b]0;t\x07" "b"},
      {"a\x1b]133;A\u009d0;t\x07" "b", "a\u009d0;t\x07" "b"},
      {"a\x1b]133;A\x18" "b", "a\x18" "b"},
      // A mark inside another sequence's text is one: the ESC ended that sequence.
      {"\x1b]0;t\x1b]133;A\x07x", "\x1b]0;tx"},
      // The text ends inside a mark: up to the end, half a terminator too.
      {"a\x1b]133;D;", "a"},
      {"a\x1b]133;D;0\x1b", "a"},
      {"a\x1b]133;D;0\xc2", "a"},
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
  }
  // One pass over a large text: marks between a megabyte of other bytes.
  std::string big;
  for (int i = 0; i < 1024; ++i) big += std::string(1024, 'x') + "\x1b]133;A\x07";
  drop_shell_marks(big);
  EXPECT_EQ(big, std::string(1024 * 1024, 'x'));
}

}  // namespace
}  // namespace wexo::terminal
