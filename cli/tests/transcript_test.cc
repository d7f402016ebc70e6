// The exec transcript: prompt marks found across chunk boundaries, the command's output cut
// between them, and the bounded buffer.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "commands/capture.h"
#include "transcript.h"

namespace wexo::cli {
namespace {

Transcript fed(const std::vector<std::string>& chunks) {
  Transcript t;
  for (const auto& c : chunks) t.output(c);
  return t;
}

TEST(Transcript, MarksSplitAcrossChunksBoundTheCommandsOutput) {
  // Typed echo, the command start, output, the end with its code, the next prompt.
  Transcript t = fed({"ls\r\n\x1b]13", "3;C\aout", "put\r\n\x1b]133;D;", "7\a\x1b]133;A\a# "});
  EXPECT_EQ(t.start(), 12u);
  EXPECT_EQ(t.end(), 20u);
  EXPECT_EQ(t.exit_code(), 7);
  EXPECT_EQ(t.prompt(), std::nullopt);  // only looked for until the command starts
  EXPECT_EQ(t.cut(), (Transcript::Cut{"output\r\n", 0}));

  // A line the shell rejected: no command start, so up to the new prompt; a D mark before the
  // start counts for nothing.
  t = fed({"fi\r\nerr\r\n\x1b]133;D;2\a\x1b]133;A\a# "});
  EXPECT_EQ(t.start(), std::nullopt);
  EXPECT_EQ(t.end(), std::nullopt);
  EXPECT_EQ(t.exit_code(), std::nullopt);
  EXPECT_EQ(t.cut(), (Transcript::Cut{"fi\r\nerr\r\n\x1b]133;D;2\a", 0}));

  // ST ends a mark like BEL does; a later D mark replaces the earlier one.
  t = fed({"\x1b]133;C\x1b\\x\x1b]133;D;1\x1b\\y\x1b]133;D\x1b\\"});
  EXPECT_EQ(t.cut(), (Transcript::Cut{"x\x1b]133;D;1\x1b\\y", 0}));
  EXPECT_EQ(t.exit_code(), std::nullopt);

  // Still running: everything since the start.
  t = fed({"\x1b]133;C\apartial"});
  EXPECT_EQ(t.cut(), (Transcript::Cut{"partial", 0}));
  // Other OSC sequences and oversized marks are not marks.
  t = fed({"\x1b]0;title\a\x1b]1337;C\a\x1b]133;C" + std::string(9000, 'a') + "\aout"});
  EXPECT_EQ(t.start(), std::nullopt);
}

TEST(Transcript, TheBufferKeepsItsNewestBytesAndSaysHowManyWereDropped) {
  Transcript t;
  t.output("\x1b]133;C\a");
  const std::size_t mib = 1024 * 1024;
  for (char c = 'a'; c < 'a' + 20; ++c) t.output(std::string(mib, c));
  t.output("\x1b]133;D;0\a");
  EXPECT_EQ(t.end(), 8u + 20 * mib);
  const Transcript::Cut cut = t.cut();
  ASSERT_EQ(cut.output.size(), Transcript::kKeep);
  EXPECT_EQ(cut.dropped, 12 * mib);
  EXPECT_EQ(cut.output.front(), 'a' + 12);
  EXPECT_EQ(cut.output.back(), 'a' + 19);
}

TEST(Transcript, AnExitCodeIsADecimalNumberAfterTheDMark) {
  struct Case {
    std::string payload;
    std::optional<std::int32_t> code;
  };
  for (const Case& c : std::vector<Case>{
           {"133;D;0", 0},
           {"133;D; -12 ", -12},
           {"133;D;+3", 3},
           {"133;D;-2147483648", INT_MIN},
           {"133;D;2147483648", std::nullopt},
           {"133;D", std::nullopt},
           {"133;D;", std::nullopt},
           {"133;D;1;aid=4", std::nullopt},
           {"133;D;1a", std::nullopt},
           {"133;D;+-1", std::nullopt},
           {"133;D;\xff", std::nullopt},
           {"133;Dx1", std::nullopt},
       })
    EXPECT_EQ(exit_code_of_mark(c.payload), c.code) << c.payload;
}

TEST(Capture, TailCutsTheWayTailDoes) {
  struct Case {
    std::string text;
    std::uint64_t n;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"a\nb\nc\n", 2, "b\nc\n"},
           {"a\nb\nc\n", 5, "a\nb\nc\n"},
           {"a\nb", 1, "b"},
           {"a\n\n", 1, "\n"},
           {"", 3, ""},
       })
    EXPECT_EQ(commands::tail_lines(c.text, c.n), c.want) << c.text;
}

}  // namespace
}  // namespace wexo::cli
