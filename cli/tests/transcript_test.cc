// The exec transcript: prompt marks found across chunk boundaries, the command's output cut
// between them, and the bounded buffer.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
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

// What the command line holds is what lies between the prompt's end and the cursor: text typed or
// left there, and a command still being read at a continuation prompt; never what the shell draws
// after the cursor, nor the prompt itself.
TEST(PromptInput, HoldsWhatLiesBetweenThePromptsEndAndTheCursor) {
  const std::string prompt = "\x1b]133;D;0\x07\x1b[?2004h\x1b]133;A\x07$ \x1b]133;B\x07";
  struct Case {
    std::string what;
    std::vector<std::string> chunks;
    std::optional<std::string> text;
    records::WinSize size = {120, 30, 8, 16};
  };
  const std::vector<Case> cases = {
      {"an empty prompt", {"ls\r\n\x1b]133;C\x07out\r\n" + prompt}, ""},
      {"typed text", {prompt + "echo half-"}, "echo half-"},
      {"marks split across chunks", {"\x1b]133;A\x07$ \x1b]13", "3;B\x07" "ec", "ho"}, "echo"},
      {"a suggestion drawn after the cursor", {prompt + "\x1b[90mgit status\x1b[0m\x1b[10D"}, ""},
      {"typed text and a suggestion", {prompt + "git\x1b[90m status\x1b[0m\x1b[7D"}, "git"},
      {"a right prompt", {prompt + "\x1b" "7\x1b[112G(main)\x1b" "8"}, ""},
      {"text erased again", {prompt + "echo half-\b\b\b\b\b\b\b\b\b\b\x1b[K"}, ""},
      {"the prompt drawn again", {prompt + "echo\r\x1b[K\x1b]133;A\x07$ \x1b]133;B\x07"}, ""},
      {"a later prompt's", {prompt + "typed\r\n\x1b]133;D;130\x07" + prompt}, ""},
      {"a continuation prompt", {prompt + "echo 'open\r\n> "}, "echo 'open\n>"},
      {"a marked continuation prompt",
       {prompt + "echo 'a\r\n\x1b]133;A;k=s\x07> \x1b]133;B\x07" "b\r\n\x1b]133;A;cl=m;k=s\x07> \x1b]133;B\x07"},
       "echo 'a\n> b\n>"},
      {"a marked continuation prompt alone", {"\x1b]133;A;k=s\x07> \x1b]133;B\x07"}, ">"},
      {"a line wrapped by the terminal", {prompt + std::string(130, 'x')}, std::string(130, 'x')},
      {"a continuation scrolled up the screen",
       {std::string(40, '\n') + prompt + "echo 'a" + std::string(40, '\n') + "\r> b"},
       "echo 'a" + std::string(40, '\n') + "> b",
       {120, 10, 8, 16}},
      {"wide characters", {prompt + "echo \xe6\x97\xa5\xe6\x9c\xac"}, "echo \xe6\x97\xa5\xe6\x9c\xac"},
      {"a command that started", {prompt + "ls\r\n\x1b]133;C\x07out"}, std::nullopt},
      {"a prompt without an end mark", {"\x1b]133;A\x07$ echo"}, std::nullopt},
      {"an end mark without a prompt start", {"$ \x1b]133;B\x07" "echo"}, std::nullopt},
      {"no marks", {"$ echo"}, std::nullopt},
      {"the alternate screen", {prompt + "\x1b[?1049hvim"}, std::nullopt},
  };
  for (const Case& c : cases) {
    PromptInput line(c.size);
    for (const std::string& chunk : c.chunks) line.output(chunk);
    EXPECT_EQ(line.text(), c.text) << c.what;
  }

  // More than it keeps after a prompt holds text, whatever the part kept shows.
  PromptInput flood({120, 30, 8, 16});
  flood.output(prompt + std::string(PromptInput::kHeld, ' ') + "x");
  EXPECT_EQ(flood.text(), "…");
  // A prompt after it starts afresh.
  flood.output(prompt);
  EXPECT_EQ(flood.text(), "");
}

}  // namespace
}  // namespace wexo::cli
