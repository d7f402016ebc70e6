// `wexo capture` and `wexo send` end to end against the stand-in: captures of real bash panes
// (raw, replayed, cut, across resizes), and input whose every byte a raw-mode recorder checks.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backend/replay.h"
#include "clients/pane_client.h"
#include "json/codec.h"
#include "protocol/control/control_reply.h"
#include "regex_support.h"
#include "wexo_pane_io_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;

std::string pane_arg(std::uint64_t pane) { return "%" + std::to_string(pane); }

struct Expect {
  std::vector<std::string> args;
  std::string out;
  int status = 0;
  std::string err = "";
};

void check(const Standin& s, const std::vector<Expect>& cases) {
  for (const Expect& c : cases) {
    auto r = s.wexo(c.args);
    std::string cmd;
    for (const auto& a : c.args) cmd += a + " ";
    EXPECT_EQ(r.out, c.out) << cmd;
    EXPECT_EQ(r.err, c.err) << cmd;
    EXPECT_EQ(r.status, c.status) << cmd;
  }
}

// What the stand-in's bash prints for its prompt, and for one command line typed at it.
const std::string kPrompt = "\x1b[?2004h\x1b]133;A\a# \x1b]133;B\a";
std::string typed(const std::string& line, const std::string& output, int status = 0) {
  return line + "\r\n\x1b[?2004l\r\x1b]133;C\a" + output + "\x1b]133;D;" + std::to_string(status) + "\a" + kPrompt;
}
// What a capture shows of the pane's bytes: everything but the shell's prompt marks.
std::string unmarked(const std::string& bytes) { return testing::replace_all(bytes, "\x1b\\]133;[^\x07]*\x07", ""); }

TEST(Capture, RawReplayedCutAndAsJson) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const std::string p = pane_arg(pane);
  ASSERT_EQ(s.wexo({"exec", p, "--", "echo hello"}).status, 0);
  const std::string raw = "\x1b]133;D;0\a" + kPrompt + typed("echo hello", "hello\r\n");
  check(s, {
               {{"capture", p}, unmarked(raw) + "\n"},
               {{"capture", p, "--scrollback"}, unmarked(raw) + "\n"},
               {{"--json", "capture", p},
                "{\"pane\":" + std::to_string(pane) + ",\"text\":" + json::to_string(unmarked(raw)) +
                    ",\"bytes\":" + std::to_string(raw.size()) + "}\n"},
               {{"capture", p, "--plain"}, "# echo hello\nhello\n#\n"},
               {{"capture", p, "--plain", "--tail", "2"}, "hello\n#\n"},
               {{"capture", p, "--plain", "--tail", "9"}, "# echo hello\nhello\n#\n"},
               {{"--json", "capture", p, "--plain", "--tail", "1"},
                "{\"pane\":" + std::to_string(pane) + ",\"text\":\"#\",\"bytes\":" + std::to_string(raw.size()) + "}\n"},
               {{"-q", "capture", p}, ""},
           });
  // The pane named by WEXO_PANE is the default.
  auto own = s.wexo({"capture", "--plain"}, {{"WEXO_PANE", p}});
  EXPECT_EQ(own.out, "# echo hello\nhello\n#\n");

  // Bytes that are not UTF-8 come back as U+FFFD.
  ASSERT_EQ(s.wexo({"exec", p, "--", "printf 'a\\377b\\n'"}).status, 0);
  auto bad = s.wexo({"capture", p, "--tail", "2"});
  EXPECT_NE(bad.out.find("\ra\xef\xbf\xbd" "b\r\n"), std::string::npos) << bad.out;
}

// A capture printed in a pane carries the captured shell's prompt marks no more: the server took
// them for the pane's own shell's, and an exec there ended at the first of them, before its line
// had, with status 0. Now exec gets the whole output and the line's own status.
TEST(Capture, ACapturePrintedInAPaneEndsNoExecThere) {
  Standin s;
  const std::uint64_t shown = bash_pane(s), captured = bash_pane(s);
  ASSERT_EQ(s.wexo({"exec", pane_arg(captured), "--", "echo captured-text"}).status, 0);
  const std::string line = testing::wexo_path() + " capture " + pane_arg(captured) +
                           " | tail -c 200; sleep 2; echo end-of-line; (exit 3)";
  auto r = s.wexo({"exec", pane_arg(shown), "--", line});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "# echo captured-text\ncaptured-text\n#\nend-of-line\n") << r.out;
}

// The marks go and only they: a C1 control in UTF-8 text (U+009D, as mojibake makes it) opens
// nothing for a terminal that reads UTF-8, so what follows it is text, raw as replayed; marks the
// shell and a program print, ended by BEL or by ST, still go.
TEST(Capture, TakesOutMarksButNoTextAfterAC1ControlInUtf8) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const std::string p = pane_arg(pane);
  ASSERT_EQ(s.wexo({"exec", p, "--",
                    "printf 'moji \\303\\204\\302\\235133;x keep-one\\nkeep-two\\n\\033]133;P;k=i\\033\\\\after\\n'"})
                .status,
            0);
  const std::string shown = "moji \xc3\x84\xc2\x9d" "133;x keep-one\r\nkeep-two\r\nafter\r\n";
  auto raw = s.wexo({"capture", p});
  EXPECT_NE(raw.out.find(shown), std::string::npos) << raw.out;
  EXPECT_EQ(raw.out.find("\x1b]133"), std::string::npos) << raw.out;
  auto json = s.wexo({"--json", "capture", p});
  auto value = json::parse(json.out);
  ASSERT_TRUE(value && value->as_object()) << json.out;
  const json::Value* text = value->as_object()->find("text");
  ASSERT_TRUE(text && text->as_string()) << json.out;
  EXPECT_EQ(std::string(*text->as_string()) + "\n", raw.out);
  auto plain = s.wexo({"capture", p, "--plain"});
  EXPECT_NE(plain.out.find("moji \xc3\x84" "133;x keep-one\nkeep-two\nafter\n"), std::string::npos) << plain.out;
}

TEST(Capture, AResizeStartsANewSegmentThatCarriesTheOlderModes) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const std::string p = pane_arg(pane);
  ASSERT_EQ(s.wexo({"exec", p, "--", "echo one"}).status, 0);
  resize(s, pane, {80, 24, 8, 16});
  ASSERT_EQ(s.wexo({"exec", p, "--", "echo two"}).status, 0);

  // The newest segment alone, led by the mode the older one left set (bracketed paste, switched
  // on at its last prompt).
  auto last = s.wexo({"capture", p});
  EXPECT_TRUE(last.out.starts_with("\x1b[?2004h")) << last.out;
  EXPECT_NE(last.out.find(unmarked(typed("echo two", "two\r\n"))), std::string::npos) << last.out;
  EXPECT_EQ(last.out.find("one"), std::string::npos) << last.out;

  auto whole = s.wexo({"capture", p, "--scrollback"});
  EXPECT_TRUE(whole.out.starts_with(unmarked("\x1b]133;D;0\a" + kPrompt + typed("echo one", "one\r\n")))) << whole.out;
  EXPECT_NE(whole.out.find(unmarked(typed("echo two", "two\r\n"))), std::string::npos) << whole.out;

  auto plain = s.wexo({"capture", p, "--scrollback", "--plain"});
  EXPECT_TRUE(plain.out.starts_with("# echo one\none\n#")) << plain.out;
  EXPECT_TRUE(plain.out.ends_with("# echo two\ntwo\n#\n")) << plain.out;

  // A program that switched to the alternate screen before the resize has its screen restored.
  const std::uint64_t full = bash_pane(s);
  ASSERT_EQ(s.wexo({"exec", pane_arg(full), "--raw", "--", "printf '\\e[?1049hFULL'"}).status, 0);
  resize(s, full, {80, 24, 8, 16});
  ASSERT_EQ(s.wexo({"exec", pane_arg(full), "--", "echo after"}).status, 0);
  auto restored = s.wexo({"capture", pane_arg(full)});
  EXPECT_TRUE(restored.out.starts_with("\x1b[?1049h\x1b[?2004h")) << restored.out;
  auto unchanged = s.wexo({"capture", pane_arg(full), "--scrollback"});
  EXPECT_TRUE(unchanged.out.starts_with(unmarked("\x1b]133;D;0\a" + kPrompt))) << unchanged.out;
}

// The plain text keeps the last 10,000 lines above the screen; that lines before them were left
// out is said, unless the lines asked for lie after them. The raw bytes hold every line.
TEST(Capture, LinesPastThePlainTextsScrollbackAreSaidToBeLeftOut) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const std::string p = pane_arg(pane);
  ASSERT_EQ(s.wexo({"exec", p, "--raw", "--", "seq 1 20000"}).status, 0);
  auto plain = s.wexo({"capture", p, "--plain"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_TRUE(plain.out.ends_with("19999\n20000\n#\n")) << plain.out.substr(plain.out.size() - 40);
  const std::string warning = "wexo: capture " + p +
                              ": the first {} lines were left out of the text, which keeps the last 10000 lines above "
                              "each screen — without --plain every byte of the replay comes back\n";
  // The pane drew the prompt with the line, the 20,000 lines and the next prompt: what the text
  // does not hold was left out.
  const auto kept = std::ranges::count(plain.out, '\n');
  EXPECT_EQ(kept, 10030);
  EXPECT_EQ(plain.err, testing::replace_all(warning, "\\{\\}", std::to_string(20002 - kept)));
  EXPECT_EQ(s.wexo({"capture", p, "--plain", "--tail", "100"}).err, "");
  EXPECT_NE(s.wexo({"capture", p}).out.find("\r1\r\n2\r\n3\r\n"), std::string::npos);
}

TEST(Capture, ABlankScreenIsSaidToBeOneAndAMissingPaneFails) {
  Standin s;
  const std::uint64_t pane =
      program_pane(s, {"sh", {"-c", "printf 'gone\\033[2J\\033[3J\\033[H'; exec sleep 600"}, false}, "\x1b[H");
  const std::string warning = "wexo: capture " + pane_arg(pane) +
                              ": 15 bytes replayed and the grid they drive is blank — this empty result is the "
                              "pane's screen, not a capture that came back short\n";
  check(s, {
               {{"capture", pane_arg(pane), "--plain"}, "", 0, warning},
               {{"--json", "capture", pane_arg(pane), "--plain"},
                "{\"pane\":" + std::to_string(pane) + ",\"text\":\"\",\"bytes\":15}\n",
                0,
                warning},
               {{"-q", "capture", pane_arg(pane), "--plain"}, "", 0, warning},
               {{"capture", "%999"}, "", 1, "wexo: no pane %999 on this machine — `wexo pane ls` lists them\n"},
           });
}

TEST(Capture, AReplayPastWhatACaptureCouldPrintFailsClearly) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  // Every replay now ends in 4200 Snapshot messages of 64 KiB each: 262.5 MiB.
  s.test_request(R"({"pane_faults":{"snapshot_flood":4200}})");
  for (auto args : {std::vector<std::string>{"capture", pane_arg(pane)}, {"capture", pane_arg(pane), "--plain"}}) {
    auto r = s.wexo(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes printed";
    EXPECT_EQ(r.err, "wexo: reading the pane replay: the server's replay takes more than 256 MiB to hold, more "
                     "than a capture can ever print\n");
  }
}

// The bounds of a replay, made small so that a test reaches them without a quarter of a gigabyte
// or minutes: what holding each message costs, an empty one's too, and how long the replay may go
// on without the pause that ends it. The pause is made long, so that none comes early on a
// crowded machine.
TEST(Capture, AReplayIsBoundInWhatItHoldsAndHowLongItGoesOn) {
  using namespace std::chrono_literals;
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const ReplayLimits held{.first = 10s, .gap = 10s, .whole = 300s, .held = 1 << 20};
  const ReplayLimits brief{.first = 10s, .gap = 10s, .whole = 1s, .held = 1 << 20};
  const ReplayLimits trickled{.first = 4s, .gap = 4s, .whole = 6s, .held = 1 << 20};
  const std::string too_much = "reading the pane replay: the server's replay takes more than 1 MiB to hold, more than a "
                               "capture can ever print";
  struct Case {
    std::string faults;
    ReplayLimits limits;
    std::string err;
  };
  const std::vector<Case> cases = {
      // 10,000 messages of one byte or of none: a few kilobytes of output, but as many segments.
      {R"({"snapshot_flood":10000,"snapshot_bytes":"x"})", held, too_much},
      {R"({"snapshot_flood":10000,"snapshot_bytes":""})", held, too_much},
      // A Size message every 50 ms: no pause, and so no end.
      {R"({"size_pulse":50})", brief,
       "reading the pane replay: the server's replay went on for more than 1s, longer than a scrollback takes even "
       "over a slow link"},
      // The first message, or a later one, a byte a second: never a pause as long as the gap, and
      // so no end.
      {R"({"trickle":[9]})", trickled,
       "reading the pane replay: the server's replay went on for more than 6s, longer than a scrollback takes even "
       "over a slow link"},
      {R"({"trickle":[2]})", trickled,
       "reading the pane replay: the server's replay went on for more than 6s, longer than a scrollback takes even "
       "over a slow link"},
      // A message that stops inside, longer than any gap, and never comes whole in time: a cut
      // replay is no replay.
      {R"({"stall_ms":8000,"stall_at":3})", trickled,
       "reading the pane replay: the server's replay went on for more than 6s, longer than a scrollback takes even "
       "over a slow link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    s.test_request(R"({"pane_faults":)" + c.faults + "}");
    auto session = clients::PaneClient::at(s.dir() / "daemon.sock").observe(pane, testing::kPaneSize);
    ASSERT_TRUE(session) << session.error().to_string();
    // Read on a thread of its own: a replay without these bounds would go on for as long as the
    // server likes, and is cut off here after a minute.
    auto read = std::async(std::launch::async, [&] { return read_replay(*session, c.limits); });
    if (read.wait_for(hang_guard(60s)) != std::future_status::ready) {
      ADD_FAILURE() << "still reading the replay after a minute";
      ::shutdown(session->output().fd(), SHUT_RDWR);
    }
    auto segments = read.get();
    EXPECT_FALSE(segments) << segments->size() << " segments";
    if (!segments) {
      EXPECT_EQ(segments.error().to_string(), c.err);
    }
  }
}

// A scrollback of 70,000 lines (2.3 MB) in one Snapshot message, its bytes spread over seconds as
// over a slow link: only silence ends a replay, so it comes whole, for capture raw and replayed
// alike, and exec still sees the prompt report that follows it.
TEST(Capture, AScrollbackSpreadOverASlowLinkComesWhole) {
  Standin s;
  const std::uint64_t quiet = program_pane(s, {"sh", {"-c", "printf ready; exec sleep 600"}, false}, "ready");
  const std::uint64_t shell = bash_pane(s);
  std::string lines;
  for (int i = 1; i <= 70'000; ++i) lines += fmt::format("line {:05} of a long scrollback\r\n", i);
  const std::string last = "line 70000 of a long scrollback";
  auto spread = [&](int ms, const std::string& bytes) {
    s.test_request(R"({"pane_faults":{"snapshot_flood":1,"snapshot_spread":)" + std::to_string(ms) +
                   R"(,"snapshot_bytes":)" + json::to_string(bytes) + "}}");
  };
  // The same replay at once, for what the replayed text must be.
  spread(0, lines);
  const std::string plain = s.wexo({"capture", pane_arg(quiet), "--plain"}).out;
  ASSERT_TRUE(plain.ends_with(last + "\n")) << plain.size() << " bytes";
  for (int ms : {1000, 3000}) {
    SCOPED_TRACE(ms);
    spread(ms, lines);
    auto raw = s.wexo({"capture", pane_arg(quiet)});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(std::ranges::count(raw.out, '\n'), 70'000);
    EXPECT_TRUE(raw.out == lines) << raw.out.size() << " bytes";
    auto replayed = s.wexo({"capture", pane_arg(quiet), "--plain"});
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_TRUE(replayed.out == plain) << replayed.out.size() << " bytes, not " << plain.size();
    // exec's replay carries the flood too, spread as the shell pane's own Snapshot is: at 3 s a
    // message, 6 s of the 10 s in which exec must see the replay end, which a loaded machine
    // running the sanitizers can use up reading the 2.3 MB. The lines end at a prompt, or they
    // would be output printed after the shell's prompt, and exec would refuse to type after it.
    if (ms == 1000) {
      spread(ms, lines + kPrompt);
      check(s, {{{"exec", pane_arg(shell), "--", "echo done"}, "done\n"}});
    }
  }
}

// The link stalls inside a Snapshot message, in its header or its payload, for longer than the
// gap that ends a replay: the rest of a message whose length is known is still owed, so the
// capture waits for it and comes whole, where it used to end with nothing and status 0.
TEST(Capture, AStallInsideAMessageIsWaitedOut) {
  Standin s;
  const std::uint64_t pane =
      program_pane(s, {"sh", {"-c", "printf 'first\\nsecond\\n'; exec sleep 600"}, false}, "second\r\n");
  const std::vector<std::string> scrollback = {"capture", pane_arg(pane), "--scrollback"}, screen = {"capture", pane_arg(pane)};
  const std::vector<Expect> whole = {{scrollback, s.wexo(scrollback).out}, {screen, s.wexo(screen).out}};
  ASSERT_EQ(whole[0].out, "first\r\nsecond\r\n");
  for (const char* stall : {R"("stall_ms":500,"stall_at":3)", R"("stall_ms":2000,"stall_at":3)",
                            R"("stall_ms":500,"stall_at":12)", R"("stall_ms":2000,"stall_at":12)"}) {
    SCOPED_TRACE(stall);
    s.test_request(std::string(R"({"pane_faults":{)") + stall + "}}");
    check(s, whole);
  }
}

TEST(Capture, LiveOutputEndsTheReplay) {
  Standin s;
  // Never quiet for as long as the gap that ends a replay: only live output can end it.
  const std::uint64_t pane =
      program_pane(s, {"sh", {"-c", "while :; do echo tick; sleep 0.05; done"}, false}, "tick\r\ntick\r\n");
  auto r = s.wexo({"capture", pane_arg(pane), "--tail", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tick\r\n");
}

// A server that reports a pane of 65535 columns by 65535 rows, which no terminal has: the replays of
// `capture --plain` and `exec` are drawn at 4096 by 4096 at most, and exec keeps its time-out.
// Each run is watched from /proc and killed past the ceiling.
TEST(Replay, ASizeNoTerminalHasCostsNeitherMemoryNorTheDeadline) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const std::string p = pane_arg(pane);
  // Lines marked in their last column: a quarter of a megabyte each, were 65535 columns drawn.
  const std::string marks = "printf '\\e[65535G|\\n%.0s' {1..4000}";
  ASSERT_EQ(s.wexo({"exec", p, "--", marks}).status, 0);
  s.test_request(R"({"size":{"pane_id":)" + std::to_string(pane) + R"(,"cols":65535,"rows":65535}})");

  const std::string marked = std::string(4095, ' ') + "|";
  constexpr std::size_t kCeiling = 768u << 20;
  struct Run {
    std::vector<std::string> args;
    int status;
  };
  for (const Run& run : {Run{{"capture", p, "--plain"}, 0},
                         Run{{"exec", "--timeout", "5", p, "--", marks + "; sleep 600"}, 124}}) {
    const testing::MeasuredRun m = testing::run_measured(s, run.args, kCeiling);
    const std::string what = run.args[0];
    EXPECT_EQ(m.run.status, run.status) << what << ": " << m.run.err;
    EXPECT_LT(m.peak_rss, kCeiling) << what;
    // The time-out is 5 s and the replay may take up to 10 s before it; the rest is room for a
    // crowded machine (each run took 1 s and 6 s alone, and up to 32 s with four tests to a core),
    // as this checks that the deadline is kept, not how fast. Under AddressSanitizer the replay of
    // what was drawn (64 MB of cells) alone can take longer, so only the memory counts.
    if (!testing::sanitized()) {
      EXPECT_LT(m.elapsed, std::chrono::seconds(60)) << what;
    }
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = m.run.out.find(marked + "\n", at)) != std::string::npos; at += marked.size()) ++lines;
    EXPECT_EQ(lines, 4000u) << what;
  }
}

// The same size, and screens filled with E (ESC # 8): 3 bytes of replay that draw 64 MiB of cells
// and give 16 MiB of text. Filled once in each of 20 segments, or 100 times in the one segment of
// a command that exec follows, they fail past what a capture can print, instead of taking half a
// minute and a gigabyte, or seconds for every hundred bytes of a command's output.
TEST(Replay, ScreensDrawnPastWhatCanBePrintedFailClearly) {
  Standin s;
  const std::uint64_t pane = bash_pane(s);
  const std::string p = pane_arg(pane);
  s.test_request(R"({"size":{"pane_id":)" + std::to_string(pane) + R"(,"cols":65535,"rows":65535}})");
  const std::string drawn = "drawing it takes more than 256 MiB of cells and text, more than a capture can ever print\n";
  struct Case {
    const char* what;
    std::string faults;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"20 segments", R"({"snapshot_flood":20,"snapshot_bytes":"\u001b#8"})", {"capture", p, "--plain", "--scrollback"},
       "wexo: replaying the pane's output: " + drawn},
      {"exec", "{}", {"exec", p, "--", "printf '\\e#8%.0s' {1..100}"}, "wexo: replaying the command's output: " + drawn},
  };
  constexpr std::size_t kCeiling = 768u << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.test_request(R"({"pane_faults":)" + c.faults + "}");
    const testing::MeasuredRun m = testing::run_measured(s, c.args, kCeiling);
    EXPECT_EQ(m.run.status, 1);
    EXPECT_EQ(m.run.out.size(), 0u);
    EXPECT_EQ(m.run.err, c.err);
    EXPECT_LT(m.peak_rss, kCeiling);
  }
}

struct SendCase {
  std::vector<std::string> args;
  std::string received;  // the bytes the pane gets
  std::string out = "";
  int status = 0;
  std::string err = "";
  std::string stdin_bytes = "";
  std::optional<std::string> wexo_pane = std::nullopt;
  std::string stdin_path = "";  // standard input from this file instead
};

TEST(Send, TextKeysChordsAndPastesArriveByteForByte) {
  Standin s;
  const auto file = s.dir() / "got", framed_file = s.dir() / "got-framed", source = s.dir() / "source";
  const std::uint64_t pane = recorder(s, file, false), framed = recorder(s, framed_file, true);
  const std::string p = pane_arg(pane), f = pane_arg(framed), id = std::to_string(pane);
  std::ofstream(source, std::ios::binary) << std::string("from\0file\r\n", 11);
  const std::string unframed = "wexo: pane " + p + " has not switched on bracketed paste, so the text went unframed — each line break was sent as Enter\n";
  const std::string json_head = "{\"pane\":" + id + ",";
  const std::string too_long = "wexo: sending input to pane " + p + ": frame payload exceeds MAX_FRAME\n";
  const std::vector<SendCase> cases = {
      {{p, "hello"}, "hello"},
      {{p, "hi", "--enter", "--key", "C-c"}, "hi\x03\r"},
      {{p, "--key", "up", "--key", "M-x", "--key", "Escape"}, "\x1b[A\x1bx\x1b"},
      {{p, ""}, ""},
      {{p, "--enter"}, "\r"},
      {{id, "--key", "enter"}, "\r"},
      {{"typed here"}, "typed here", "", 0, "", "", p},
      {{"%x"}, "%x", "", 0, "", "", p},
      {{"--stdin", p}, std::string("se\0cret\xff\n", 9), "", 0, "", std::string("se\0cret\xff\n", 9)},
      {{"--stdin"}, "in", "", 0, "", "in", p},
      {{p, "--stdin"}, ""},
      {{p, "--from-file", source.string()}, std::string("from\0file\r\n", 11)},
      {{p, "--paste", "a\r\nb\nc\r"}, "a\rb\rc\r", "", 0, unframed},
      {{f, "--paste", "a\r\nb\x1b" "c"}, "\x1b[200~a\nbc\x1b[201~"},
      {{p, "--paste", "--stdin"}, "", "", 1, "wexo: --paste needs text to paste — TEXT, --stdin or --from-file\n"},
      {{p, "--from-file", (s.dir() / "nothing").string()}, "", "", 1,
       "wexo: reading " + (s.dir() / "nothing").string() + ": No such file or directory (os error 2)\n"},
      // More than a frame carries: read only that far, and nothing sent.
      {{p, "--stdin"}, "", "", 1, too_long, "", std::nullopt, "/dev/zero"},
      {{p, "--from-file", "/dev/zero"}, "", "", 1, too_long},
      {{"--json", p, "hi", "--key", "C-c", "--enter"}, "hi\x03\r",
       json_head + "\"sent\":\"hi\",\"source\":\"argument\",\"bytes\":2,\"paste\":false,\"bracketed\":false,"
                   "\"bracketed_paste_mode\":null,\"enter\":true,\"keys\":[\"c-c\",\"enter\"]}\n"},
      {{"--json", p, "--stdin"}, "abc",
       json_head + "\"sent\":null,\"source\":\"stdin\",\"bytes\":3,\"paste\":false,\"bracketed\":false,"
                   "\"bracketed_paste_mode\":null,\"enter\":false,\"keys\":[]}\n",
       0, "", "abc"},
      {{"--json", p, "--from-file", source.string(), "--paste"}, std::string("from\0file\r", 10),
       json_head + "\"sent\":null,\"source\":\"file\",\"bytes\":11,\"paste\":true,\"bracketed\":false,"
                   "\"bracketed_paste_mode\":false,\"enter\":false,\"keys\":[]}\n",
       0, unframed},
      {{"--json", f, "x", "--paste"}, "\x1b[200~x\x1b[201~",
       "{\"pane\":" + std::to_string(framed) + ",\"sent\":\"x\",\"source\":\"argument\",\"bytes\":1,\"paste\":true,"
       "\"bracketed\":true,\"bracketed_paste_mode\":true,\"enter\":false,\"keys\":[]}\n"},
      {{"--json", p, ""}, "",
       json_head + "\"sent\":\"\",\"source\":\"argument\",\"bytes\":0,\"paste\":false,\"bracketed\":false,"
                   "\"bracketed_paste_mode\":null,\"enter\":false,\"keys\":[]}\n"},
  };
  std::string expected, expected_framed;
  for (const SendCase& c : cases) {
    std::vector<std::string> args{"send"};
    // The root's --json goes first.
    std::size_t at = 0;
    if (!c.args.empty() && c.args[0] == "--json") {
      args.insert(args.begin(), "--json");
      at = 1;
    }
    args.insert(args.end(), c.args.begin() + static_cast<std::ptrdiff_t>(at), c.args.end());
    testing::RunOptions options;
    options.env = {{"WEXO_CONFIG_DIR", s.dir().string()}, {"WEXO_PANE", c.wexo_pane}, {"WEXO_WS", std::nullopt},
                   {"WEXO_CONTROL_SOCK", std::nullopt}};
    options.stdin_bytes = c.stdin_bytes;
    options.wrapper = testing::guarded(60, 1024, c.stdin_path);
    auto r = testing::run_wexo(args, options);
    std::string cmd;
    for (const auto& a : args) cmd += a + " ";
    EXPECT_EQ(r.out, c.out) << cmd;
    EXPECT_EQ(r.err, c.err) << cmd;
    EXPECT_EQ(r.status, c.status) << cmd;
    const bool to_framed = std::ranges::find(c.args, f) != c.args.end();
    std::string& want = to_framed ? expected_framed : expected;
    want += c.received;
    EXPECT_EQ(testing::await_file(to_framed ? framed_file : file, want.size()), want) << cmd;
  }
  // Nothing further arrived after the last case.
  ASSERT_EQ(s.wexo({"send", p, "END"}).status, 0);
  EXPECT_EQ(testing::await_file(file, expected.size() + 3), expected + "END");
}

}  // namespace
}  // namespace wexo::cli
