// Session files whose opening prompt is one long line: a pasted screenshot (Base64 before or after
// the text) or a pasted log. Such a line is read whole, with what it holds bounded by its strings'
// first bytes, so the session keeps its title from the prompt's text.
#include <atomic>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/posix.h"
#include "history_support.h"
#include "host/history/history.h"
#include "host/history/readers_internal.h"

namespace wexo::host {
namespace {

using records::CLIAgent;
using records::PastSession;
using history::OpeningBounds;
using testing::filler_lines;
using testing::jsonl;
using testing::put;
using testing::put_at;
using testing::session;
using testing::TempDir;

constexpr std::int64_t kT = 1700000000;

// `n` bytes of Base64, as an agent writes an image pasted into a prompt.
std::string base64(std::size_t n) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "iVBORw0KGgo";
  for (std::size_t i = out.size(); i < n; ++i) out += kAlphabet[i * 7919 % 64];
  out.resize(n);
  return out;
}

// A CI log of about `n` bytes as a JSON string's inside: its first line, then failures.
std::string ci_log(const std::string& first, std::size_t n) {
  std::string out = first;
  for (int i = 0; out.size() < n; ++i)
    out += fmt::format("\\n2024-05-01T10:{:02}:{:02}.123Z npm ERR! test failed: packages/core/src/parser.test.ts:{}",
                       i / 60 % 60, i % 60, i);
  return out;
}

std::string claude_image(std::size_t n) {
  return R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":")" + base64(n) + R"("}})";
}

std::string claude_prompt(const std::string& content) {
  return R"({"type":"user","cwd":"/w","gitBranch":"main","message":{"role":"user","content":)" + content + "}}\n";
}

// The four transcripts of an ordinary day, none with a title record: three open with a large
// prompt, one with a short one. Each is a session titled by its prompt's text.
TEST(LongOpeningLine, FourClaudeTranscriptsGiveFourSessionsTitledByTheirPrompts) {
  TempDir t;
  const struct {
    std::string id, prompt, title;
    std::size_t bytes;
  } transcripts[] = {
      {"shot-then-text",
       claude_prompt("[" + claude_image(150'000) + R"(,{"type":"text","text":"Why is the button cut off here?"}])"),
       "Why is the button cut off here?", 300'000},
      {"text-then-shot",
       claude_prompt(R"([{"type":"text","text":"Make the header look like this mockup"},)" + claude_image(120'000) + "]"),
       "Make the header look like this mockup", 250'000},
      {"ci-log", claude_prompt("\"" + ci_log("The nightly CI run fails on main, log below", 80'000) + "\""),
       "The nightly CI run fails on main, log below", 350'000},
      {"short", claude_prompt(R"("Rename the settings loader")"), "Rename the settings loader", 200'000},
  };
  std::map<std::string, std::string> want;
  int n = 0;
  for (const auto& x : transcripts) {
    put_at(t / (".claude/projects/-w/" + x.id + ".jsonl"), x.prompt + filler_lines(x.bytes - x.prompt.size()), kT + n++);
    want[x.id] = x.title;
  }
  std::map<std::string, std::string> got;
  for (const PastSession& s : history::scan(history::Roots::under(t.str()), {})) got[s.id] = s.title;
  EXPECT_EQ(got, want);
}

// Every format whose reader takes its first prompt from the file's start: its opening prompt line
// holds a 3 MB screenshot (a long log for Copilot, whose prompts are plain text), and the session
// is titled by the prompt's text.
TEST(LongOpeningLine, EveryLineFormatTakesItsTitleFromALongOpeningPrompt) {
  const std::string shot = base64(3 << 20);
  const struct {
    CLIAgent agent;
    std::string file;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> side;
    PastSession want;
  } formats[] = {
      {CLIAgent::Claude, "p/c.jsonl",
       {claude_prompt("[" + claude_image(3 << 20) + R"(,{"type":"text","text":"Why is this cut off"}])")},
       {},
       session(CLIAgent::Claude, "c", "Why is this cut off", "/w", "main")},
      {CLIAgent::QoderCLI, "p/q.jsonl",
       {claude_prompt(R"([{"type":"text","text":"Match this"},)" + claude_image(3 << 20) + "]")},
       {},
       session(CLIAgent::QoderCLI, "q", "Match this", "/w", "main")},
      {CLIAgent::Qwen, "c/w.jsonl",
       {R"({"type":"user","cwd":"/q","message":{"parts":[{"inlineData":{"mimeType":"image/png","data":")" + shot +
        R"("}},{"text":"Explain this chart"}]}})"},
       {},
       session(CLIAgent::Qwen, "w", "Explain this chart", "/q")},
      {CLIAgent::CodeBuddy, "p/b.jsonl",
       {R"({"type":"message","role":"user","content":[{"type":"image","source":{"data":")" + shot +
        R"("}},{"type":"text","text":"Tidy this dialog"}]})"},
       {},
       session(CLIAgent::CodeBuddy, "b", "Tidy this dialog")},
      {CLIAgent::Pi, "s/d/p.jsonl",
       {R"({"type":"session","id":"p1","cwd":"/p"})",
        R"({"type":"message","message":{"role":"user","content":[{"type":"image","mimeType":"image/png","data":")" +
            shot + R"("},{"type":"text","text":"Port this layout"}]}})"},
       {},
       session(CLIAgent::Pi, "p1", "Port this layout", "/p")},
      {CLIAgent::Gemini, "tmp/h/chats/session-g.jsonl",
       {R"({"sessionId":"g1"})", R"({"type":"user","content":[{"inlineData":{"mimeType":"image/png","data":")" + shot +
                                     R"("}},{"text":"What does this error mean"}]})"},
       {},
       session(CLIAgent::Gemini, "g1", "What does this error mean")},
      {CLIAgent::Copilot, "ss/d/events.jsonl",
       {R"({"type":"session.start","data":{"sessionId":"cp1"}})",
        R"({"type":"user.message","data":{"content":")" + ci_log("Fix the failing job", 300'000) + R"("}})"},
       {},
       session(CLIAgent::Copilot, "cp1", "Fix the failing job")},
      {CLIAgent::Droid, "sessions/d.jsonl",
       {R"({"type":"session_start","id":"d1","title":"New Session"})",
        R"({"type":"message","message":{"role":"user","content":[{"type":"image","data":")" + shot +
            R"("},{"type":"text","text":"Match this design"}]}})"},
       {},
       session(CLIAgent::Droid, "d1", "Match this design")},
      // Codex writes the screenshot twice, as the model's input and in the prompt's event: 3 MB
      // before the first user message ends, past the 2 MiB that its reader takes in.
      {CLIAgent::Codex, "s/x.jsonl",
       {R"({"type":"session_meta","payload":{"id":"x1","cwd":"/x"}})",
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,)" +
            base64(1'500'000) + R"("},{"type":"input_text","text":"Why does this render twice"}]}})",
        R"({"type":"event_msg","payload":{"type":"user_message","message":"Why does this render twice","images":["data:image/png;base64,)" +
            base64(1'500'000) + R"("]}})"},
       {},
       session(CLIAgent::Codex, "x1", "Why does this render twice", "/x")},
  };
  for (const auto& f : formats) {
    TempDir t;
    for (const auto& [p, s] : f.side) put(t / p, s);
    std::string bytes;
    for (const auto& l : f.lines) bytes += l.ends_with('\n') ? l : l + "\n";
    put_at(t / f.file, bytes + filler_lines(200'000), kT);
    EXPECT_EQ(history::read(testing::found(t / f.file, f.agent)), f.want) << f.file;
  }
}

// ---- how the opening lines are read ----

// The lines that `opening_lines` hands over for a file.
std::vector<std::string> opening(const std::string& path, const OpeningBounds& bounds) {
  std::vector<std::string> out;
  auto fd = open_regular(path.c_str());
  EXPECT_TRUE(fd) << path;
  if (!fd) return out;
  EXPECT_TRUE(history::opening_lines(fd->get(), path, bounds, [&](std::string_view line) {
    out.emplace_back(line);
    return true;
  }));
  return out;
}

// A string is cut between characters and escapes, never inside one or between the halves of a
// surrogate pair, so the shortened line is still the JSON it was.
TEST(OpeningLines, LongStringsKeepTheirFirstBytesAndStayJson) {
  TempDir t;
  const OpeningBounds bounds{1 << 20, 16};
  const std::string a15(15, 'a'), a14(14, 'a'), a16(16, 'a');
  const struct {
    std::string inside, kept;
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop"},
      {a15 + "\xc3\xa9zzzz", a15 + "\xc3\xa9"},             // a character across the bound is finished
      {a15 + "\\nzzzz", a15 + "\n"},                        // and an escape
      {a14 + "\\u00e9zzzz", a14 + "\xc3\xa9"},              // a hexadecimal one
      {a14 + "\\ud83d\\ude00zzz", a14 + "\xf0\x9f\x98\x80"},  // and both halves of a pair
      {a16 + "\\ud83d\\ude00", a16},                        // an escape past the bound is passed over
      {"sh\\\"ort", "sh\"ort"},
  };
  for (const auto& c : cases) {
    const std::string line = R"({"v":")" + c.inside + R"(","w":")" + std::string(40, 'w') + R"(","n":[1,true]})";
    put(t / "f", line + "\n" + line);
    const auto got = opening(t / "f", bounds);
    ASSERT_EQ(got.size(), 2u) << c.inside;
    for (const std::string& l : got) {
      const auto v = history::json_object(l);
      ASSERT_TRUE(v) << l;
      EXPECT_EQ(v->get("v")->as_string(), c.kept) << c.inside;
      EXPECT_EQ(v->get("w")->as_string(), std::string(16, 'w'));
    }
  }
  put(t / "f", R"({")" + std::string(40, 'k') + R"(":1})");
  const auto got = opening(t / "f", bounds);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R"({")" + std::string(16, 'k') + R"(":1})");
}

// The bytes passed over are checked as the JSON reader checks a string: a line that is not JSON
// never becomes JSON by losing them.
TEST(OpeningLines, WhatIsPassedOverIsCheckedAsTheJsonReaderWould) {
  TempDir t;
  const OpeningBounds bounds{1 << 20, 16};
  const std::string a20(20, 'a');
  for (const std::string& bad : {a20 + "\\q", a20 + "\\u12G4", a20 + "\\udc00", a20 + "\\ud83dx", a20 + "\\ud83d\\u0041",
                                 a20 + "\x01", a20 + "\t"}) {
    const std::string line = R"({"v":")" + bad + R"(tail"})";
    ASSERT_FALSE(history::json_object(line)) << bad;  // as the reader finds the whole line
    put(t / "f", line + "\n");
    for (const std::string& l : opening(t / "f", bounds)) EXPECT_FALSE(history::json_object(l)) << bad;
  }
  // A long line that ends inside a string, as one being written does, is passed over.
  put(t / "f", R"({"v":")" + a20);
  EXPECT_TRUE(opening(t / "f", bounds).empty());
}

// Lines are read while the lines before them hold less than the window; the line that reaches it
// is read to its end, and is the last.
TEST(OpeningLines, TheLineThatReachesTheWindowIsReadWholeAndIsTheLast) {
  TempDir t;
  const std::string l1 = R"({"n":1,"pad":")" + std::string(30, 'x') + "\"}";
  const std::string l2 = R"({"n":2,"pad":")" + std::string(30, 'x') + "\"}";
  const std::string l3 = R"({"n":3,"text":")" + std::string(100'000, 'y') + "\"}";
  put(t / "f", jsonl({l1, l2, l3, R"({"n":4})"}));
  const auto got = opening(t / "f", OpeningBounds{100});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], l1);
  EXPECT_EQ(got[1], l2);
  EXPECT_EQ(got[2], R"({"n":3,"text":")" + std::string(64 << 10, 'y') + "\"}");
}

std::atomic<int> reads{0};
void count_read() { ++reads; }

// Each read is a round trip on a network file system: an ordinary transcript costs a read for its
// head (the line across 64 KiB finished in it) and one for its tail, as it did when the head was
// cut; a screenshot of 3 MB in the opening line, a dozen more, in growing pieces.
TEST(OpeningLines, ReadsAreFewAndGrowWithTheLine) {
  TempDir t;
  put(t / "ordinary.jsonl", filler_lines(1 << 20));
  put(t / "shot.jsonl", claude_prompt("[" + claude_image(3 << 20) + R"(,{"type":"text","text":"Why"}])") +
                            filler_lines(1 << 20));
  const history::ReadHook before = history::set_read_hook_for_testing(count_read);
  const struct {
    std::string file;
    int most;
  } cases[] = {{"ordinary.jsonl", 2}, {"shot.jsonl", 13}};
  for (const auto& c : cases) {
    reads = 0;
    const auto got = history::ends(t / c.file, std::filesystem::file_size(t / c.file));
    EXPECT_TRUE(got) << c.file;
    EXPECT_LE(reads.load(), c.most) << c.file;
  }
  history::set_read_hook_for_testing(before);
}

// What a line holds is bounded by what is kept of it, not by its bytes: a screenshot of 3 MB
// costs its first 64 KiB. A line past a bound is passed over with a warning that names the file
// and the bound; a long line that is no JSON object is passed over unheld, without one.
TEST(OpeningLines, ALineCostsWhatItKeepsAndOnePastABoundIsPassedOverWithAWarning) {
  TempDir t;
  const std::string shot = R"({"type":"image","data":")" + base64(3 << 20) + R"(","text":"Look"})";
  put(t / "shot", shot + "\n");
  const auto kept = opening(t / "shot", OpeningBounds{64 << 10});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_LE(kept[0].size(), (64 << 10) + 64u);
  EXPECT_EQ(history::text_of(*history::json_object(kept[0]), "text"), "Look");

  std::string many = R"({"a":[)";
  for (int i = 0; i < 100; ++i) many += (i ? ",\"" : "\"") + std::string(40, 's') + "\"";
  many += "]}";
  const struct {
    std::string name, line;
    OpeningBounds bounds;
    std::string warning;  // empty: none
  } cases[] = {
      {"held", many, {1 << 20, 16, 1 << 10}, "holds more than 1 KiB with its strings shortened"},
      {"read", R"({"v":")" + base64(200'000) + "\"}", {1 << 20, 16, 1 << 20, 64 << 10},
       "runs past the first 64 KiB of the file"},
      {"no object", std::string(200'000, 'x'), {1 << 20, 16}, ""},
  };
  for (const auto& c : cases) {
    log::Capture logs;
    put(t / "f", R"({"first":1})" "\n" + c.line + "\n" + R"({"after":1})" "\n");
    const auto got = opening(t / "f", c.bounds);
    const auto warnings = logs.messages(log::Level::Warn);
    if (c.warning.empty()) {
      EXPECT_EQ(got, (std::vector<std::string>{R"({"first":1})", R"({"after":1})"})) << c.name;
      EXPECT_TRUE(warnings.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(got, std::vector<std::string>{R"({"first":1})"}) << c.name;
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_NE(warnings[0].find(t / "f"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
  }
}

// Long lines count by what is kept of them: where many come first, the bound on the bytes read
// can end the file between lines or in a short one, and that is said too.
TEST(OpeningLines, TheReadBoundMetBetweenLinesIsSaid) {
  TempDir t;
  std::string text;
  for (int i = 0; i < 2; ++i) text += R"({"v":")" + base64(32'000) + "\"}\n";
  for (int i = 0; i < 1'000; ++i) text += R"({"n":1})" "\n";
  put(t / "f", text);
  log::Capture logs;
  const auto got = opening(t / "f", OpeningBounds{1 << 20, 16, 1 << 20, 64 << 10});
  EXPECT_GT(got.size(), 2u);
  EXPECT_LT(got.size(), 1'002u);
  const auto warnings = logs.messages(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(t / "f"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("run past the first 64 KiB of the file"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace wexo::host
