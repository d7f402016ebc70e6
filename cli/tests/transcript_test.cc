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
// after the cursor, the prompt itself, nor output that ended its line after the prompt. Where the
// prompt's end mark no longer tells the prompt from what follows it, nothing is said to be held.
TEST(PromptInput, HoldsWhatLiesBetweenThePromptsEndAndTheCursor) {
  const std::string prompt = "\x1b]133;D;0\x07\x1b[?2004h\x1b]133;A\x07$ \x1b]133;B\x07";
  using Held = PromptInput::Held;
  struct Case {
    std::string what;
    std::vector<std::string> chunks;
    std::optional<Held> held;
    records::WinSize size = {120, 30, 8, 16};
  };
  const std::vector<Case> cases = {
      {"an empty prompt", {"ls\r\n\x1b]133;C\x07out\r\n" + prompt}, std::nullopt},
      {"typed text", {prompt + "echo half-"}, Held{"echo half-", true}},
      {"marks split across chunks", {"\x1b]133;A\x07$ \x1b]13", "3;B\x07" "ec", "ho"}, Held{"echo", true}},
      {"a suggestion drawn after the cursor", {prompt + "\x1b[90mgit status\x1b[0m\x1b[10D"}, std::nullopt},
      {"typed text and a suggestion", {prompt + "git\x1b[90m status\x1b[0m\x1b[7D"}, Held{"git", true}},
      {"a right prompt", {prompt + "\x1b" "7\x1b[112G(main)\x1b" "8"}, std::nullopt},
      // fish draws its right prompt from the row's start, and the typed text from the prompt's end.
      {"a right prompt reached from the row's start",
       {prompt + "\x1b[K\r\x1b[113C(right)\r\x1b[113C\r\x1b[2Cec"}, Held{"ec", true}},
      // zsh draws a typed character, goes back over it and draws it again.
      {"a character drawn again", {prompt + "e\x08" "echo"}, Held{"echo", true}},
      {"text erased again", {prompt + "echo half-\b\b\b\b\b\b\b\b\b\b\x1b[K"}, std::nullopt},
      {"the prompt drawn again", {prompt + "echo\r\x1b[K\x1b]133;A\x07$ \x1b]133;B\x07"}, std::nullopt},
      {"a later prompt's", {prompt + "typed\r\n\x1b]133;D;130\x07" + prompt}, std::nullopt},
      {"a continuation prompt", {prompt + "echo 'open\r\n> "}, Held{"echo 'open\n>", false}},
      // zsh's, under a right prompt that stays on the first line.
      {"a continuation prompt after a right prompt",
       {prompt + "\x1b[K\x1b[110C(right)\x1b[117Decho 'open\r\r\n\r\x1b[Jquote> "}, Held{"echo 'open\nquote>", false}},
      // fish's: the line goes on, indented, on a row of its own.
      {"a continuation without a prompt",
       {prompt + "echo 'open\r\x1b[113C(right)\r\x1b[113C\r\r\n\x1b[2C"}, Held{"echo 'open", false}},
      {"a marked continuation prompt",
       {prompt + "echo 'a\r\n\x1b]133;A;k=s\x07> \x1b]133;B\x07" "b\r\n\x1b]133;A;cl=m;k=s\x07> \x1b]133;B\x07"},
       Held{"echo 'a\n> b\n>", false}},
      {"a marked continuation prompt alone", {"\x1b]133;A;k=s\x07> \x1b]133;B\x07"}, Held{">", false}},
      {"a line wrapped by the terminal", {prompt + std::string(130, 'x')}, Held{std::string(130, 'x'), true}},
      {"a continuation scrolled up the screen",
       {std::string(40, '\n') + prompt + "echo 'a" + std::string(40, '\n') + "\r> b"},
       Held{"echo 'a" + std::string(40, '\n') + "> b", false},
       {120, 10, 8, 16}},
      {"wide characters", {prompt + "echo \xe6\x97\xa5\xe6\x9c\xac"}, Held{"echo \xe6\x97\xa5\xe6\x9c\xac", true}},
      // Output printed after the prompt ends its line.
      {"a background job's lines", {prompt + "tick\r\n", "tick\r\ntick\r\n"}, std::nullopt},
      {"a job notice", {prompt + "[1]+  Done                    sleep 1\r\r\n"}, std::nullopt},
      {"lines that scroll the screen", {prompt + "tick\r\ntick\r\ntick\r\n"}, std::nullopt, {120, 2, 8, 16}},
      {"typing after output", {prompt + "tick\r\nec"}, Held{"tick\nec", false}},
      // The prompt's text drawn after its end mark.
      {"an end mark before the prompt's text", {"\x1b]133;A\x07\x1b]133;B\x07/tmp# "}, std::nullopt},
      {"an end mark before the prompt's text, and typing", {"\x1b]133;A\x07\x1b]133;B\x07/tmp# ec"}, std::nullopt},
      {"a prompt redrawn without its marks", {prompt, "\r\x1b[J[+2 ~1] $ "}, std::nullopt},
      {"a prompt redrawn without its marks, and typing", {prompt + "\r\x1b[J[+2 ~1] $ ec"}, std::nullopt},
      {"a prompt line cleared", {prompt + "\x1b[2Kec"}, std::nullopt},
      {"a command that started", {prompt + "ls\r\n\x1b]133;C\x07out"}, std::nullopt},
      {"a prompt without an end mark", {"\x1b]133;A\x07$ echo"}, std::nullopt},
      {"an end mark without a prompt start", {"$ \x1b]133;B\x07" "echo"}, std::nullopt},
      {"no marks", {"$ echo"}, std::nullopt},
      {"the alternate screen", {prompt + "\x1b[?1049hvim"}, std::nullopt},
  };
  for (const Case& c : cases) {
    PromptInput line(c.size);
    for (const std::string& chunk : c.chunks) line.output(chunk);
    EXPECT_EQ(line.held(), c.held) << c.what;
  }

  // Output past what is kept after a prompt leaves what the line holds unknown; a prompt after it
  // starts afresh.
  PromptInput flood({120, 30, 8, 16});
  std::string lines;
  while (lines.size() <= PromptInput::kHeld) lines += "GET / HTTP/1.1 200\r\n";
  flood.output(prompt + lines + "ec");
  EXPECT_EQ(flood.held(), std::nullopt);
  flood.output(prompt + "ec");
  EXPECT_EQ(flood.held(), (Held{"ec", true}));
}

}  // namespace
}  // namespace wexo::cli
