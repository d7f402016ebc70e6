// `wexo exec` end to end: lines typed at a real bash's prompt on the stand-in, followed by its
// prompt marks to the next prompt; the refusals type nothing.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "clocks.h"
#include "protocol/control/control_reply.h"
#include "regex_support.h"
#include "wexo_pane_io_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;

struct Expect {
  std::vector<std::string> args;  // after "exec %PANE"
  std::string out;
  int status = 0;
  std::string err = "";
};

std::string pane_arg(std::uint64_t pane) { return "%" + std::to_string(pane); }

void check(const Standin& s, std::uint64_t pane, const std::vector<Expect>& cases, const testing::Env& env = {}) {
  for (const Expect& c : cases) {
    std::vector<std::string> args{"exec", pane_arg(pane)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = s.wexo(args, env);
    std::string cmd;
    for (const auto& a : args) cmd += a + " ";
    EXPECT_EQ(r.out, c.out) << cmd;
    EXPECT_EQ(r.err, c.err) << cmd;
    EXPECT_EQ(r.status, c.status) << cmd;
  }
}

TEST(Exec, ACommandsOutputAndExitStatusComeBack) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  check(s, pane,
        {
            {{"--", "echo", "hi"}, "hi\n"},
            {{"--", "false"}, "", 1},
            {{"--", "sh -c 'echo out; echo err >&2; exit 7'"}, "out\nerr\n", 7},
            {{"--", "cd /tmp && pwd"}, "/tmp\n"},
            // The line runs in that shell: its directory stayed.
            {{"--", "pwd"}, "/tmp\n"},
            {{"--", "  echo", "two  words"}, "two words\n"},
            {{"--raw", "--", "printf '\\e[1mB\\e[0m\\n'"}, "\x1b[1mB\x1b[0m\r\n"},
            // Overwrites are applied when the output is replayed to text.
            {{"--", "printf 'abc\\rX\\n'"}, "Xbc\n"},
            // A line the shell rejects starts nothing: what it printed is the output.
            {{"--", "fi"},
             "fi\nbash: syntax error near unexpected token `fi'\n",
             1,
             "wexo: pane %" + std::to_string(pane) +
                 ": the shell came back to its prompt without running the line — a syntax error, most likely; "
                 "what it printed is the output\n"},
            // A line that starts with a subshell starts a command like any other, and gives its status.
            {{"--", "(cd /tmp && echo sub)"}, "sub\n"},
            {{"--", "(exit 3)"}, "", 3},
        });

  auto r = s.wexo({"--json", "exec", pane_arg(pane), "--", "  echo", "hi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testing::matches(r.out, "\\{\"pane\":" + std::to_string(pane) +
                                       ",\"command\":\"  echo hi\",\"exit\":0,\"exit_code_known\":true,"
                                       "\"timed_out\":false,\"pane_exited\":false,\"output\":\"hi\","
                                       "\"bytes\":4,\"elapsed_ms\":[0-9]+\\}\n"))
      << r.out;
  r = s.wexo({"-q", "exec", pane_arg(pane), "--", "exit 0 | false"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

TEST(Exec, TimeOutsLeaveTheCommandRunningAndABusyPaneIsRefused) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const std::string p = std::to_string(pane);
  const std::string busy = "wexo: pane %" + p + " is not at a shell prompt — something is already running there. `wexo wait %" +
                           p + " --until free` waits for it\n";
  check(s, pane,
        {
            {{"--timeout", "2", "--", "echo started; sleep 600"},
             "started\n",
             124,
             "wexo: pane %" + p + ": still running after 2s — timed out, and left running (`wexo send %" + p +
                 " --key C-c` interrupts it)\n"},
            {{"--", "echo", "REFUSED"}, "", 1, busy},
        });
  // From inside that very pane the refusal says so.
  auto own = s.wexo({"exec", "--", "echo", "REFUSED"}, {{"WEXO_PANE", pane_arg(pane)}});
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.err, "wexo: pane %" + p + " is this shell, and it is busy running this very command — exec into another pane\n");
  EXPECT_EQ(s.wexo({"send", pane_arg(pane), "--key", "C-c"}).status, 0);
  await_prompt(s, pane);

  // An unclosed quote holds the line at a continuation prompt: it never starts.
  const std::string never = "wexo: pane %" + p + ": timed out after {}s, and the shell never started the line — it is most likely waiting on a continuation prompt (an unclosed quote or bracket); `wexo send %" + p + " --key C-c` abandons it\n";
  auto open_quote = s.wexo({"exec", pane_arg(pane), "--timeout", "1", "--", "echo 'open"});
  EXPECT_EQ(open_quote.status, 124);
  EXPECT_EQ(open_quote.err, testing::replace_all(never, "\\{\\}", "1"));
  EXPECT_EQ(s.wexo({"send", pane_arg(pane), "--key", "C-c"}).status, 0);
  await_prompt(s, pane);

  // A time-out of 0 types the line and gives up at once.
  auto zero = s.wexo({"exec", pane_arg(pane), "--timeout", "0", "--", "echo", "LATE"});
  EXPECT_EQ(zero.status, 124);
  EXPECT_EQ(zero.out, "");
  EXPECT_EQ(zero.err, testing::replace_all(never, "\\{\\}", "0"));
  await_output(s, pane, "LATE\r\n");
  await_prompt(s, pane);

  auto screen = s.wexo({"capture", pane_arg(pane), "--plain"});
  EXPECT_EQ(screen.out.find("REFUSED"), std::string::npos) << screen.out;
}

TEST(Exec, LinesThatCannotBeFollowedAreRefusedBeforeAnythingIsTyped) {
  Standin s;
  const std::uint64_t marked = bash_pane(s);
  const std::uint64_t plain =
      program_pane(s, {"bash", {"--norc", "--noprofile", "-i"}, false}, "# ");
  const std::string control =
      "wexo: exec types one line at the shell's prompt, and this one holds a control character (a newline, a tab, an "
      "escape) the line editor would act on — join the commands with `;` or `&&`, or put them in a script and exec "
      "that\n";
  check(s, marked,
        {
            {{"--", " "}, "", 1, "wexo: exec needs a command after `--`\n"},
            {{"--", "", ""}, "", 1, "wexo: exec needs a command after `--`\n"},
            {{"--", "echo", "a\tREFUSED"}, "", 1, control},
            {{"--", "echo REFUSED\necho"}, "", 1, control},
            {{"--", "echo REFUSED\x1b"}, "", 1, control},
            {{"--", "echo REFUSED\u0085"}, "", 1, control},
        });
  check(s, plain,
        {
            {{"--", "echo", "REFUSED"},
             "",
             1,
             "wexo: pane %" + std::to_string(plain) +
                 " has sent no shell-integration prompt marks, so nothing would say when a command there ends — exec "
                 "needs wexo's shell integration loaded in the pane's shell (`wexo doctor`); without it, `send … "
                 "--enter` and `wait --until free` are the way\n"},
        });
  for (std::uint64_t pane : {marked, plain}) {
    auto screen = s.wexo({"capture", pane_arg(pane)});
    EXPECT_EQ(screen.out.find("REFUSED"), std::string::npos) << screen.out;
  }
  auto missing = s.wexo({"exec", "%999", "--", "true"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "wexo: no pane %999 on this machine — `wexo pane ls` lists them\n");
}

TEST(Exec, AMissingExitCodeAndAnEndedPaneAreSaidSo) {
  Standin s;
  // A shell whose command-finished mark carries no exit code.
  const std::filesystem::path rc = s.dir() / "no-code-rc";
  std::ofstream(rc) << "PS1='\\[\\e]133;A\\a\\]\\$ '\n"
                       "__armed=\n"
                       "__pre() { [ \"$BASH_COMMAND\" = \"$PROMPT_COMMAND\" ] && return; [ -n \"$__armed\" ] && { __armed=; printf '\\e]133;C\\a'; }; }\n"
                       "__post() { printf '\\e]133;D\\a'; __armed=1; }\n"
                       "PROMPT_COMMAND=__post\n"
                       "trap __pre DEBUG\n";
  const std::uint64_t pane = program_pane(s, {"bash", {"--noprofile", "--rcfile", rc.string(), "-i"}, false}, "# ");
  await_prompt(s, pane);
  auto r = s.wexo({"--json", "exec", pane_arg(pane), "--", "false"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"exit\":1,\"exit_code_known\":false"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "wexo: the command exited but its real exit code could not be determined — exiting 1 as a stand-in, not as "
            "the command's own code\n");

  const std::uint64_t ending = bash_pane(s);
  r = s.wexo({"--json", "exec", pane_arg(ending), "--", "exit", "5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"exit\":1,\"exit_code_known\":false,\"timed_out\":false,\"pane_exited\":true"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "wexo: pane %" + std::to_string(ending) + " exited before its shell came back to a prompt\n");
}

TEST(Exec, OnlyTheLastEightMebibytesOfAHugeOutputAreKept) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  // 9 MiB of lines of 1023 'x' and a line feed; the line feed reaches the pane as CR LF.
  auto r = s.wexo({"--json", "exec", pane_arg(pane), "--raw", "--", "yes $(printf 'x%.0s' {1..1023}) | head -c 9437184"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The report carries the 8 MiB it kept: its count is found by a plain search, where a pattern
  // search through that much text took seconds of the test's time under the sanitizers.
  const std::size_t count = r.out.find("\"bytes\":");
  ASSERT_NE(count, std::string::npos) << r.out.substr(0, 400);
  EXPECT_EQ(r.out.substr(count + 8, r.out.find_first_not_of("0123456789", count + 8) - count - 8),
            std::to_string(8u * 1024 * 1024));
  auto m = testing::search(r.err,
                      "^wexo: exec %[0-9]+: the first ([0-9]+) bytes of output were dropped to keep the rest in memory "
                      "— the pane's own scrollback may still hold them\n$");
  ASSERT_TRUE(m) << r.err;
  // 9216 lines of 1025 bytes each went out.
  EXPECT_EQ(std::stoull((*m)[1]) + 8u * 1024 * 1024, 9216u * 1025);
}

// The text keeps the last 10,000 lines above the screen; the lines before them are left out, and
// that is said, where they used to be dropped in silence. --raw returns every line.
TEST(Exec, LinesPastTheTextsScrollbackAreSaidToBeLeftOut) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  auto r = s.wexo({"exec", pane_arg(pane), "--", "seq 1 20000"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 10,000 lines above the screen of 30 rows, and 29 on it above the row the output ended on.
  EXPECT_EQ(std::ranges::count(r.out, '\n'), 10029);
  EXPECT_TRUE(r.out.starts_with("9972\n")) << r.out.substr(0, 40);
  EXPECT_EQ(r.err, "wexo: exec " + pane_arg(pane) +
                       ": the first 9971 lines of output were left out of the text, which keeps the last 10000 lines "
                       "above the screen — `--raw` returns every byte\n");
  auto raw = s.wexo({"exec", pane_arg(pane), "--raw", "--", "seq 1 20000"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(std::ranges::count(raw.out, '\n'), 20000);
  EXPECT_EQ(raw.err, "");
  // Output that fits says nothing.
  auto fits = s.wexo({"exec", pane_arg(pane), "--", "seq 1 10029"});
  EXPECT_EQ(std::ranges::count(fits.out, '\n'), 10029);
  EXPECT_EQ(fits.err, "");
}

// Far past anything these runs take, so that it only tells a run that ends from one that waits
// for as long as something lets it.
constexpr auto kHangGuard = hang_guard(std::chrono::seconds{120});

// Text already on the pane's command line — typed there, or left by a send that was cut short —
// would become the front of exec's line: exec refuses, types nothing and shows the text, where it
// used to run the joined line and report it as its own. So does a command the shell still reads
// at its continuation prompt, whose next line exec's would have become. Once cleared, exec runs.
TEST(Exec, TextWaitingAtThePromptIsRefusedAndNothingIsTyped) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const std::string p = pane_arg(pane);
  const std::string held = "wexo: pane " + p + "'s command line already holds `{}`, which the line would join — "
                           "nothing was typed. `wexo send " + p + " --key C-c --key enter` abandons it and draws a fresh prompt\n";
  const std::string open = "wexo: pane " + p + "'s command line already holds `echo 'open ⏎ >`, over more than one "
                           "line: the shell is still reading a command (an unclosed quote or bracket, at its "
                           "continuation prompt), or something printed after its prompt — nothing was typed. `wexo "
                           "send " + p + " --key C-c` abandons it and draws a fresh prompt\n";
  // Each refused exec, then the advice followed; the next exec runs its own line alone.
  struct Road {
    std::string what;
    std::function<void()> leave;  // leaves text at the prompt
    std::string screen;           // the screen's last line then
    std::string err;
    std::vector<std::string> keys;  // the keys the advice names, each after --key
  };
  const std::vector<Road> roads = {
      {"typed", [&] { EXPECT_EQ(s.wexo({"send", p, "echo half-"}).status, 0); }, "# echo half-",
       testing::replace_all(held, "\\{\\}", "echo half-"), {"C-c", "enter"}},
      {"an interrupted send",
       [&] {
         // A send of text and then keys, each key after a pause: ended once the text is there.
         std::vector<std::string> args{"send", p, "echo part"};
         for (int i = 0; i < 300; ++i) args.insert(args.end(), {"--key", "end"});
         const auto send = s.start(args);
         await_last_line(s, pane, "# echo part");
         ::kill(send.pid, SIGKILL);
         testing::finish_wexo_within(send, kHangGuard);
       },
       "# echo part", testing::replace_all(held, "\\{\\}", "echo part"), {"C-c", "enter"}},
      {"a continuation prompt", [&] { EXPECT_EQ(s.wexo({"send", p, "echo 'open", "--enter"}).status, 0); }, ">",
       open, {"C-c"}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    road.leave();
    await_last_line(s, pane, road.screen);
    auto r = testing::finish_wexo_within(s.start({"--json", "exec", p, "--", "echo", "typed-next"}), kHangGuard);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, road.err);
    EXPECT_EQ(r.status, 1);
    // Nothing reached the pane.
    await_last_line(s, pane, road.screen);

    std::vector<std::string> send{"send", p};
    for (const std::string& key : road.keys) send.insert(send.end(), {"--key", key});
    EXPECT_EQ(s.wexo(send).status, 0);
    await_last_line(s, pane, "#");
    check(s, pane, {{{"--", "echo", "typed-next"}, "typed-next\n"}});
  }
}

// What a shell draws after the cursor, set apart from it — a right prompt — is not on the command
// line: at such a prompt exec runs. (A suggestion of how the line might go on is drawn only after
// text typed there, which exec refuses; text right after the cursor with none before it is typed
// text the cursor went back over.)
TEST(Exec, ARightPromptAfterTheCursorIsNoTextOnTheLine) {
  Standin s;
  const std::filesystem::path rc = s.dir() / "right-prompt-rc";
  std::ofstream(rc) << "source '" << (s.dir() / "standin-bashrc").string() << "'\n"
                    << "PS1='\\[\\e]133;A\\a\\]\\$ \\[\\e]133;B\\a\\e7\\e[100G(right)\\e8\\]'\n";
  const std::uint64_t pane =
      program_pane(s, {"bash", {"--noprofile", "--rcfile", rc.string(), "-i"}, false}, "(right)");
  await_prompt(s, pane);
  check(s, pane,
        {
            {{"--", "echo", "one"}, "one\n"},
            {{"--", "echo", "two"}, "two\n"},
        });
}

// A replay still coming in when the replay phase's 10 s are over (a large scrollback over a slow
// link) hides the prompt report behind it: exec says so, where it used to blame the shell
// integration, and a longer time-out changes nothing.
TEST(Exec, AReplayLongerThanTheReplayPhaseIsSaidSo) {
  // One server each, both at once: the replay's message stops inside for 14 s.
  std::deque<Standin> servers;
  std::vector<std::uint64_t> panes;
  std::vector<testing::StartedWexo> runs;
  for (const std::vector<std::string>& timeout : {std::vector<std::string>{}, {"--timeout", "30"}}) {
    Standin& s = servers.emplace_back();
    panes.push_back(bash_pane(s));
    s.test_request(R"({"pane_faults":{"stall_ms":14000,"stall_at":3}})");
    std::vector<std::string> args{"exec", pane_arg(panes.back())};
    args.insert(args.end(), timeout.begin(), timeout.end());
    args.insert(args.end(), {"--", "echo", "LATE"});
    runs.push_back(s.start(args));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto r = testing::finish_wexo_within(runs[i], hang_guard(std::chrono::seconds(120)));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "wexo: pane " + pane_arg(panes[i]) +
                         ": its replay did not end within 10s, so the shell-integration prompt marks that follow it "
                         "were never seen — nothing was typed; the link to its server is slow, most likely\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace wexo::cli
