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

// What the command line holds is what lies between the prompt's end and the cursor, and at the
// cursor: text typed or left there, and a command still being read at a continuation prompt; never
// what the shell draws two blanks or more after the cursor, the prompt itself, nor output that
// ended its line after the prompt. Where the prompt's end mark no longer tells the prompt from
// what follows it, nothing before the cursor is said to be held. And the screen shows no empty
// plain prompt where the line editor drew below the line, where a widget took the alternate
// screen, where the prompt shows a vi mode other than insert or the cursor became a block after
// the prompt, and where the prompt was drawn over by a row that does not end as it did.
TEST(PromptInput, HoldsWhatLiesBetweenThePromptsEndAndTheCursor) {
  const std::string prompt = "\x1b]133;D;0\x07\x1b[?2004h\x1b]133;A\x07$ \x1b]133;B\x07";
  using Held = PromptInput::Held;
  using enum LineShows;
  struct Case {
    std::string what;
    std::vector<std::string> chunks;
    std::optional<Held> held;
    records::WinSize size = {120, 30, 8, 16};
  };
  const std::vector<Case> cases = {
      {"an empty prompt", {"ls\r\n\x1b]133;C\x07out\r\n" + prompt}, std::nullopt},
      {"typed text", {prompt + "echo half-"}, Held{Typed, "echo half-"}},
      {"marks split across chunks", {"\x1b]133;A\x07$ \x1b]13", "3;B\x07" "ec", "ho"}, Held{Typed, "echo"}},
      // No suggestion is drawn for an empty line.
      {"text after the cursor, and none before it", {prompt + "\x1b[90mgit status\x1b[0m\x1b[10D"},
       Held{AfterCursor, "git status"}},
      {"text the cursor went back over, wrapped by the terminal",
       {prompt + std::string(130, 'x') + "\x1b[A\r\x1b[2C"}, Held{AfterCursor, std::string(130, 'x')}},
      {"typed text and a suggestion", {prompt + "git\x1b[90m status\x1b[0m\x1b[7D"}, Held{Typed, "git"}},
      {"a right prompt", {prompt + "\x1b" "7\x1b[112G(main)\x1b" "8"}, std::nullopt},
      // fish draws its right prompt from the row's start, and the typed text from the prompt's end.
      {"a right prompt reached from the row's start",
       {prompt + "\x1b[K\r\x1b[113C(right)\r\x1b[113C\r\x1b[2Cec"}, Held{Typed, "ec"}},
      {"text the cursor went back over, before a right prompt",
       {prompt + "\x1b[K\r\x1b[113C(right)\r\x1b[2Cecho half\r\x1b[2C"}, Held{AfterCursor, "echo half"}},
      // zsh draws a typed character, goes back over it and draws it again.
      {"a character drawn again", {prompt + "e\x08" "echo"}, Held{Typed, "echo"}},
      {"text erased again", {prompt + "echo half-\b\b\b\b\b\b\b\b\b\b\x1b[K"}, std::nullopt},
      {"the prompt drawn again", {prompt + "echo\r\x1b[K\x1b]133;A\x07$ \x1b]133;B\x07"}, std::nullopt},
      // readline draws the prompt again from the row's start, and leaves what was typed after it.
      {"the prompt drawn again over the text, which it leaves",
       {prompt + "echo x\r\x1b]133;A\x07$ \x1b]133;B\x07\x1b[6C"}, Held{Typed, "echo x"}},
      {"a later prompt's", {prompt + "typed\r\n\x1b]133;D;130\x07" + prompt}, std::nullopt},
      {"a continuation prompt", {prompt + "echo 'open\r\n> "}, Held{Continued, "echo 'open\n>"}},
      // zsh's, under a right prompt that stays on the first line.
      {"a continuation prompt after a right prompt",
       {prompt + "\x1b[K\x1b[110C(right)\x1b[117Decho 'open\r\r\n\r\x1b[Jquote> "}, Held{Continued, "echo 'open\nquote>"}},
      // fish's: the line goes on, indented, on a row of its own.
      {"a continuation without a prompt",
       {prompt + "echo 'open\r\x1b[113C(right)\r\x1b[113C\r\r\n\x1b[2C"}, Held{Continued, "echo 'open"}},
      {"a marked continuation prompt",
       {prompt + "echo 'a\r\n\x1b]133;A;k=s\x07> \x1b]133;B\x07" "b\r\n\x1b]133;A;cl=m;k=s\x07> \x1b]133;B\x07"},
       Held{Continued, "echo 'a\n> b\n>"}},
      {"a marked continuation prompt alone", {"\x1b]133;A;k=s\x07> \x1b]133;B\x07"}, Held{Continued, ">"}},
      {"a line wrapped by the terminal", {prompt + std::string(130, 'x')}, Held{Typed, std::string(130, 'x')}},
      {"a continuation scrolled up the screen",
       {std::string(40, '\n') + prompt + "echo 'a" + std::string(40, '\n') + "\r> b"},
       Held{Continued, "echo 'a" + std::string(40, '\n') + "> b"},
       {120, 10, 8, 16}},
      {"wide characters", {prompt + "echo \xe6\x97\xa5\xe6\x9c\xac"}, Held{Typed, "echo \xe6\x97\xa5\xe6\x9c\xac"}},
      // Output printed after the prompt ends its line.
      {"a background job's lines", {prompt + "tick\r\n", "tick\r\ntick\r\n"}, std::nullopt},
      {"a job notice", {prompt + "[1]+  Done                    sleep 1\r\r\n"}, std::nullopt},
      {"lines that scroll the screen", {prompt + "tick\r\ntick\r\ntick\r\n"}, std::nullopt, {120, 2, 8, 16}},
      {"typing after output", {prompt + "tick\r\nec"}, Held{Continued, "tick\nec"}},
      // The prompt's text drawn after its end mark.
      {"an end mark before the prompt's text", {"\x1b]133;A\x07\x1b]133;B\x07/tmp# "}, std::nullopt},
      {"an end mark before the prompt's text, and typing", {"\x1b]133;A\x07\x1b]133;B\x07/tmp# ec"}, std::nullopt},
      {"an end mark before the prompt's text, and text the cursor went back over",
       {"\x1b]133;A\x07\x1b]133;B\x07/tmp# echo\x1b[4D"}, Held{AfterCursor, "echo"}},
      // Drawn over without the marks: the prompt again where the row ends in its last characters.
      {"a prompt redrawn without its marks", {prompt, "\r\x1b[J[+2 ~1] $ "}, std::nullopt},
      {"a prompt redrawn without its marks, and typing", {prompt + "\r\x1b[J[+2 ~1] $ ec"},
       Held{Redrawn, "[+2 ~1] $ ec"}},
      {"a history search drawn over the prompt", {prompt + "\r(reverse-i-search)`': "},
       Held{Redrawn, "(reverse-i-search)`':"}},
      {"a history search drawn over a prompt that ends in the same sign",
       {"\x1b]133;A\x07/tmp: \x1b]133;B\x07", "\r(reverse-i-search)`': "}, Held{Redrawn, "(reverse-i-search)`':"}},
      {"a history search that found a line", {prompt + "\r(reverse-i-search)`ec': echo hi\x1b[7D"},
       Held{Redrawn, "(reverse-i-search)`ec': echo hi"}},
      {"a prompt line cleared", {prompt + "\x1b[2Kec"}, Held{Redrawn, "ec"}},
      {"the prompt drawn over by output that ended its line", {prompt + "\r[=====] 100%\r\n"}, std::nullopt},
      // Below the line: zsh's search status, a menu.
      {"a history search's status below the line", {prompt + "\r\r\nbck-i-search: _\x1b[K\x1b[A\x1b[13D"},
       Held{Below, "bck-i-search: _"}},
      {"a history search's status cleared again",
       {prompt + "\r\r\nbck-i-search: _\x1b[K\x1b[A\x1b[13D", "\x07\x1b[1B\r\x1b[K\x1b[A\x1b[2C"}, std::nullopt},
      {"a completion menu below the line", {prompt + "\r\n\x1b[Jfile-a  file-b\r\nrows 1 to 1\x1b[2A\r\x1b[2C"},
       Held{Below, "file-a  file-b\nrows 1 to 1"}},
      // The alternate screen, switched to after the prompt: a widget.
      {"the alternate screen", {prompt + "\x1b[?1049h> query"}, Held{Widget, ""}},
      {"the alternate screen left again", {prompt + "\x1b[?1049h> query\x1b[?1049l"}, std::nullopt},
      {"the alternate screen before the prompt's end", {"\x1b]133;A\x07\x1b[?1049h$ \x1b]133;B\x07"}, std::nullopt},
      // Vi modes: readline's mode string, fish's mode prompt, a cursor shape.
      {"readline's insert-mode string", {"\x1b[?2004h(ins)\x1b]133;A\x07# \x1b]133;B\x07"}, std::nullopt},
      {"readline's command-mode string",
       {"\x1b[?2004h(ins)\x1b]133;A\x07# \x1b]133;B\x07", "\r(cmd)\x1b]133;A\x07# \x1b]133;B\x07"},
       Held{ViCommand, "(cmd)"}},
      // readline draws its prompt again when the mode changes; at times without its marks.
      {"readline's command-mode string drawn again without the prompt's marks",
       {"\x1b[?2004h(ins)\x1b]133;A\x07# \x1b]133;B\x07", "\r(cmd)# "}, Held{ViCommand, "(cmd)"}},
      {"fish's insert mode", {"\r\x1b[1m\x1b[32m[I]\x1b(B\x1b[m \x1b]133;A\x07# \x1b]133;B\x07\x1b[K\r\x1b[6C"},
       std::nullopt},
      {"fish's normal mode",
       {"\r\x1b[1m\x1b[32m[I]\x1b(B\x1b[m \x1b]133;A\x07# \x1b]133;B\x07\x1b[K\r\x1b[6C",
        "\r\x1b[1m\x1b[31m[N]\x1b(B\x1b[m \x1b]133;A\x07# \x1b]133;B\x07\x1b[K\r\x1b[6C"},
       Held{ViCommand, "[N]"}},
      {"a bar cursor set after the prompt", {prompt + "\x1b[6 q"}, std::nullopt},
      {"a block cursor set after a bar", {prompt + "\x1b[6 q", "\x1b[2 q"}, Held{ViCommand, ""}},
      {"a block cursor set after a bar, across chunks", {prompt + "\x1b[6 q\x1b[", "2 q"}, Held{ViCommand, ""}},
      {"a bar cursor again", {prompt + "\x1b[6 q\x1b[2 q\x1b[6 q"}, std::nullopt},
      {"a block cursor after the bar the prompt was drawn with, and the prompt drawn again",
       {"\x1b[6 q" + prompt, "\x1b[2 q\r\x1b]133;A\x07$ \x1b]133;B\x07"}, Held{ViCommand, ""}},
      {"a block cursor where none was set before", {prompt + "\x1b[2 q"}, std::nullopt},
      {"a block cursor left from the line before",
       {"\x1b[6 q" + prompt + "\x1b[2 q", "ls\r\n\x1b]133;C\x07out\r\n" + prompt}, std::nullopt},
      // Where it cannot be told.
      {"a command that started", {prompt + "ls\r\n\x1b]133;C\x07out"}, std::nullopt},
      {"a prompt without an end mark", {"\x1b]133;A\x07$ echo"}, std::nullopt},
      {"an end mark without a prompt start", {"$ \x1b]133;B\x07" "echo"}, std::nullopt},
      {"no marks", {"$ echo"}, std::nullopt},
  };
  for (const Case& c : cases) {
    PromptInput line(c.size);
    for (const std::string& chunk : c.chunks) line.output(chunk);
    EXPECT_EQ(line.held(), c.held) << c.what;
    // However the bytes are cut: a byte at a time.
    PromptInput bytewise(c.size);
    for (const std::string& chunk : c.chunks)
      for (const char b : chunk) bytewise.output(std::string_view(&b, 1));
    EXPECT_EQ(bytewise.held(), c.held) << c.what << ", a byte at a time";
  }

  // Output past what is kept after a prompt leaves what the line holds unknown; a prompt after it
  // starts afresh.
  PromptInput flood({120, 30, 8, 16});
  std::string lines;
  while (lines.size() <= PromptInput::kHeld) lines += "GET / HTTP/1.1 200\r\n";
  flood.output(prompt + lines + "ec");
  EXPECT_EQ(flood.held(), std::nullopt);
  flood.output(prompt + "ec");
  EXPECT_EQ(flood.held(), (Held{LineShows::Typed, "ec"}));
}

// What exec types first is the line's leading blanks and its first visible character.
TEST(TypedCheck, TheFirstTypedIsTheBlanksAndTheFirstVisibleCharacter) {
  struct Case {
    std::string line;
    std::size_t first;
  };
  for (const Case& c : std::vector<Case>{{"echo hi", 1},
                                         {"  ls", 3},
                                         {"\xe6\x97\xa5\xe6\x9c\xac", 3},
                                         {"\xe3\x80\x80x", 4},  // an ideographic space, then x
                                         {"e\xcc\x81" "cho", 1}})
    EXPECT_EQ(first_typed(c.line), c.first) << c.line;
}

// The line editor took what was typed where the screen shows it from where the cursor was, with
// the cursor right after it: drawn again in colour, with a suggestion after it, with a job's line
// printed before or after it. Where a key left waiting, a numeric argument, vi command mode, a
// search or a widget took it, or output is stopped, the screen shows something else, or nothing.
TEST(TypedCheck, TakenWhereTheScreenShowsItWhereTheLineWas) {
  const std::string prompt = "\x1b]133;A\x07$ \x1b]133;B\x07";
  struct Case {
    std::string what;
    std::string before;  // drawn before it was typed
    std::string typed;
    std::vector<std::string> chunks;
    bool taken;
    std::string shows;
    records::WinSize size = {120, 30, 8, 16};
  };
  const std::vector<Case> cases = {
      {"drawn", prompt, "e", {"e"}, true, "e"},
      {"drawn in pieces", prompt, "  l", {" ", " l"}, true, "l"},
      {"drawn again in colour", prompt, "e", {"e\b", "\x1b[32me\x1b[0m"}, true, "e"},
      {"with a suggestion after it", prompt, "e", {"e\x1b[90mcho typed-1\x1b[0m\x1b[11D"}, true, "echo typed-1"},
      {"a wide character", prompt, "\xe6\x97\xa5", {"\xe6\x97\xa5"}, true, "\xe6\x97\xa5"},
      {"at the right edge", "\x1b]133;A\x07" + std::string(117, '>') + "$ \x1b]133;B\x07", "e", {"e"}, true, "e"},
      {"past the right edge", "\x1b]133;A\x07" + std::string(118, '>') + "$ \x1b]133;B\x07", "e", {"e"}, true, "e"},
      {"a job's line after it", prompt, "e", {"etick\r\n"}, true, "etick"},
      {"a job's line before it, drawn at the row's start", prompt + "tick\r\n", "e", {"e"}, true, "e"},
      {"a job's flood of lines after it", prompt, "e", {"e" + [] {
                                                          std::string lines;
                                                          for (int i = 0; i < 5000; ++i) lines += "tick\r\n";
                                                          return lines;
                                                        }()},
       true, std::string("etick\n") + [] {
         std::string lines;
         for (int i = 0; i < 4998; ++i) lines += "tick\n";
         return lines;
       }() + "tick"},
      {"a job's line before it, as the row goes on", prompt, "e", {"tick\r\n", "e"}, true, "tick\ne"},
      {"a job's line before it, drawn where the line was", prompt, "e", {"tick\r\n\r\x1b[2Ce"}, true, "tick\n  e"},
      // fish draws its prompt again where it finds that something else wrote to its terminal.
      {"a job's line before it, and the prompt drawn again", prompt + "tick\r\n", "e",
       {"\r$ e\x1b[K\r\x1b[3C\x1b[91me\r\x1b[3C\x1b[90mcho t1\r\x1b[3C"}, true, "$ echo t1"},
      {"a job's line before it, the prompt drawn again, and a job's line after it", prompt + "tick\r\n", "e",
       {"\r$ e\x1b[90mcho t1\r\x1b[3Ctick\r\n"}, true, "$ etickt1"},
      // fish draws the line afresh from where it holds it to be, beside what the terminal echoed.
      {"a job's line before it, and it drawn again where the line is held", prompt + "tick\r\n", "e",
       {"e\r\x1b[2C\x1b[91me\x1b[38;5;240m2freefrag\r\x1b[3C"}, true, "e e2freefrag"},
      {"the prompt drawn again where the line was", prompt, "e", {"\r$ e\x1b[90mcho\x1b[3D"}, true, "$ echo"},
      // Taken as something else.
      {"nothing drawn", prompt, "e", {}, false, ""},
      {"a numeric argument", prompt, "e", {"eeeee"}, false, "eeeee"},
      {"a numeric argument after a job's line", prompt + "tick\r\n", "e", {"ee"}, false, "ee"},
      {"a numeric argument, drawn in colour", prompt, "e", {"\x1b[31meeeee\x1b[0m"}, false, "eeeee"},
      {"the last argument yanked", prompt, ".", {"./build.sh"}, false, "./build.sh"},
      {"a history search", prompt, "e", {"\r(reverse-i-search)`e': echo hi\x1b[7D"}, false,
       "(reverse-i-search)`e': echo hi"},
      {"the prompt drawn again below", prompt, "e", {"\r\n$ e"}, true, "$ e"},
      {"a widget's query below the line", prompt, "e", {"\r\n> e"}, false, "> e"},
      {"a widget's query below a prompt that ends as its does", "\x1b]133;A\x07~> \x1b]133;B\x07", "e",
       {"\r\n> e"}, false, "> e"},
      {"a widget on the alternate screen", prompt, "e", {"\x1b[?1049h> e"}, false, ""},
      {"only some of what was typed", prompt, "  l", {" "}, false, ""},
  };
  for (const Case& c : cases) {
    PromptInput input(c.size);
    input.output(c.before);
    auto screen = input.screen();
    ASSERT_TRUE(screen) << c.what;
    TypedCheck check(std::move(*screen), c.typed);
    for (const std::string& chunk : c.chunks) check.output(chunk);
    EXPECT_EQ(check.taken(), c.taken) << c.what;
    EXPECT_EQ(check.shows(), c.shows) << c.what;
  }
  // No prompt since the latest command: nothing to read the screen from.
  PromptInput started({120, 30, 8, 16});
  started.output(prompt + "ls\r\n\x1b]133;C\x07");
  EXPECT_FALSE(started.screen());
}

}  // namespace
}  // namespace wexo::cli
