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

}  // namespace
}  // namespace wexo::terminal
