/*
 * Checks how stored agent session logs are turned into PastSession values, by writing small or
 * deliberately damaged files to a scratch directory and comparing what the readers return. The
 * first tests take the building blocks alone: cutting a file into its two ends, making a title
 * from a prompt, and finding the text in a message's content. The tests of single formats are
 * tables handed to run, which writes the files of a case, calls read on the main one and compares
 * the whole optional result, where nullopt means that no session is given. The later tests cross
 * the line-oriented formats with kinds of damage, then check size bounds, warnings and file times.
 */
#include <functional>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "history_support.h"
#include "host/history/history.h"
#include "host/history/readers_internal.h"
#include "json/reader.h"

namespace wexo::host {
namespace {

using records::CLIAgent;
using records::PastSession;
using history::read;
using testing::filler_lines;
using testing::jsonl;
using testing::put;
using testing::put_at;
using testing::session;
using testing::TempDir;

// A fixed modification time in whole seconds, put on the files that read is given. Read takes a
// session's updated value from that time, so a fixed one keeps the clock out of comparisons of
// whole PastSession values.
constexpr std::int64_t kT = 1700000000;

// The head is the lines that begin in the first 64 KiB, the last of them read to its end; the
// tail is the last 128 KiB below the given length.
TEST(Ends, HeadAndTailWindowsByTheGivenLength) {
  // The line counts sit on both sides of two limits: 65,536 bytes, up to which the head covers
  // everything and the tail is empty, and 131,072 bytes, above which the tail no longer reaches
  // back to the start. With 1311 lines (131,100 bytes) the tail leaves out the first 28 bytes and
  // so begins inside a line. With 2000 lines it begins at byte 68,928 while the head ends at
  // 65,600, so the bytes between are in neither part.
  TempDir t;
  struct Case {
    std::size_t lines;  // of 100 bytes each
    // The units differ: head_lines counts lines of 100 bytes, tail counts bytes, since a tail may
    // begin in the middle of a line.
    std::size_t head_lines, tail;
  };
  const Case cases[] = {
      {0, 0, 0},
      {655, 655, 0},             // 65,500 bytes: no tail
      {656, 656, 65600},         // the last line begins at 65,500 and is read whole; the tail is the whole file
      {1311, 656, 131072},
      {2000, 656, 131072},
  };
  for (const Case& c : cases) {
    std::string bytes;
    // Each line comes to exactly 100 bytes: 10 up to the end of the five-digit number, 8 for the
    // pad key with its punctuation and opening quote, 79 of padding, 2 to close and 1 line feed.
    // The expected sizes depend on this, so a change to the format string must keep the sum. The
    // number makes each line distinct, so a window shifted by a whole line fails the comparison.
    for (std::size_t i = 0; i < c.lines; ++i)
      bytes += fmt::format("{{\"n\":{:05},\"pad\":\"{}\"}}\n", i, std::string(79, 'x'));
    put(t / "f", bytes);
    auto got = history::ends(t / "f", bytes.size());
    ASSERT_TRUE(got) << c.lines;
    EXPECT_EQ(got->first, bytes.substr(0, c.head_lines * 100)) << c.lines;
    EXPECT_EQ(got->second.size(), c.tail) << c.lines;
    // The size alone would not show where the tail was taken from, so its bytes are compared with
    // the end of the file too. For an empty tail substr starts exactly at the end of the string,
    // which is allowed and gives an empty string.
    EXPECT_EQ(got->second, bytes.substr(bytes.size() - got->second.size())) << c.lines;
  }
  EXPECT_FALSE(history::ends(t / "missing", 10));
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
  // reader that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(history::ends(t / "fifo", 10));  // refused, not waited on
}

// The marker digits fill bytes 199,990 to 199,999, the last ten below the length passed in. A tail
// placed by that length covers bytes 68,928 to 199,999 and ends with the marker. One placed by the
// present size of 300,000 would begin at 168,928 and end in plain letters, with the same size of
// 131,072, so only the last check tells the two apart.
TEST(Ends, TailPlacedByTheMeasuredLengthEvenWhenTheFileGrew) {
  TempDir t;
  std::string bytes(300000, 'a');
  bytes.replace(200000 - 10, 10, "0123456789");
  put(t / "f", bytes);
  auto got = history::ends(t / "f", 200000);  // measured before the file grew to 300,000 bytes
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second.size(), 131072u);
  EXPECT_TRUE(got->second.ends_with("0123456789"));
}

// Each of the two bad bytes becomes a replacement character of its own, and the text around them
// is kept. The file has nine bytes and no line feed, yet the head ends in one: an unfinished last
// line is closed. The length passed in is ten, one more than the file holds, and that is no
// failure either.
TEST(Ends, InvalidUtf8IsReplacedNotFailed) {
  TempDir t;
  put(t / "f", "ok \xff\xfe end");
  auto got = history::ends(t / "f", 10);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "ok \uFFFD\uFFFD end\n");
}

// Tagged blocks at the front of a prompt are dropped whole, and the title is the first line with
// text in what remains, trimmed. There is no title if a block is not closed, if what follows the
// blocks starts with some other tag such as the bold one, or if the text starts with "Caveat" and
// a colon; without the colon the same word is ordinary text.
TEST(PromptTitle, Cases) {
  const std::string long120(120, 'x');
  const std::string long121 = long120 + "y";
  // Holds 121 characters of two bytes each, 242 bytes in all. The expected title keeps the first
  // 240 bytes, which is 120 whole characters, and adds an ellipsis. So the limit counts
  // characters: a limit of 120 bytes would keep only 60 of these. A text of exactly 120
  // characters, as in long120, gets no ellipsis.
  const std::string wide120 = [] {
    std::string s;
    for (int i = 0; i < 121; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"<system-reminder>a</system-reminder>\n<hook_context>b</hook_context>  Fix the parser", "Fix the parser"},
      {"<system-reminder>unclosed Fix the parser", std::nullopt},
      {"<session_context>x</session_context><system_reminder>y</system_reminder> Go", "Go"},
      {"<system-reminder>a</system-reminder> <b>bold</b>", std::nullopt},
      {"Caveat: the messages below", std::nullopt},
      {"Caveat the messages below", "Caveat the messages below"},
      {long120, long120},
      {long121, long120 + "\u2026"},
      {wide120, wide120.substr(0, 240) + "\u2026"},
      {"\n\n   Refactor the parser  \nmore", "Refactor the parser"},
      {"   \n\t ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(history::prompt_title(c.in), c.want) << c.in;
}

// Content is either a plain string or an array of objects, of which the first usable text is
// taken. An element with no type, or with a type that is not a string, still counts, while one
// typed tool_result is passed over. Bare strings inside an array, a text that is not a string and
// a lone object give nothing.
TEST(ContentText, Cases) {
  struct Case {
    std::string json;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"([{"type":"image"},{"type":"input_text","text":"hi"}])", "hi"},
      {R"([{"text":"x"}])", "x"},
      {R"([{"type":1,"text":"y"}])", "y"},
      {R"([{"type":"tool_result","text":"no"},{"type":"text","text":"yes"}])", "yes"},
      {R"(["a","b"])", std::nullopt},
      {R"({"text":"obj"})", std::nullopt},
      {R"(["", {"text": 5}])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = json::parse_decoded(c.json);
    ASSERT_TRUE(v) << c.json;
    // The result is a view, not a string of its own. It is copied into a string for the comparison
    // while v, the parsed value it was taken from, is still alive.
    const std::optional<std::string_view> got = history::content_text(*v);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.json;
  }
}

// ---- the formats ----

struct FormatCase {
  std::string name;
  CLIAgent agent;
  std::string file;                                       // below the scratch directory
  std::string content;
  std::vector<std::pair<std::string, std::string>> side;  // other files: path, content
  std::optional<PastSession> want;
};

// Each case gets its own directory, so rows may reuse a path such as ss/d/events.jsonl without
// seeing a side file left by an earlier row. The side files are written before read is called, as
// a reader looks for them while it handles the main file. A mismatch is reported under the case's
// name and the loop goes on.
void run(const std::vector<FormatCase>& cases) {
  for (const FormatCase& c : cases) {
    TempDir t;
    for (const auto& [p, s] : c.side) put(t / p, s);
    put_at(t / c.file, c.content, kT);
    EXPECT_EQ(read(testing::found(t / c.file, c.agent)), c.want) << c.name;
  }
}

// Builds one transcript line of a user prompt. Both arguments are pasted in as raw JSON: content
// needs its own quotes or brackets, and extra, if given, must end in a comma because the message
// key follows it. For example, content "x" in quotes with extra "isMeta":true, puts the isMeta key
// between type and message.
std::string user(const std::string& content, const std::string& extra = "") {
  return R"({"type":"user",)" + extra + R"("message":{"role":"user","content":)" + content + "}}";
}

TEST(ClaudeTranscript, Cases) {
  // A branch named HEAD counts as no branch. The first case therefore takes main from a later
  // line, and the second, which has no other branch, expects none.
  const std::string base = R"({"type":"system","cwd":"/repo","gitBranch":"HEAD"})";
  // The 70,000 asked for here is above the 65,536 bytes of the head, so a line placed after this
  // filler begins too late to be in it. The 300,000 of the next filler is above the 131,072 bytes
  // of the tail, so a line placed before that one is too early for the tail. The lost prompt
  // stands between the two and is in neither part.
  const std::string big_head = filler_lines(70000);
  const std::string big_middle = filler_lines(300000);
  // A custom title wins over an ai-title, even one on a later line, and an ai-title wins over the
  // prompt. A blank custom title does not erase the earlier one, so s3 stays "Mine". Types are
  // compared exactly, so " user" with a blank is no prompt, and an isMeta that is the string
  // "true" does not hide a line. The id is the file name without its last extension, so q.1.jsonl
  // gives q.1, and a stem that is not valid UTF-8 gives no session.
  run({
      {"meta line skipped, text element used", CLIAgent::Claude, "p/s1.jsonl",
       jsonl({base, user(R"("ignored")", R"("isMeta":true,)"),
              user(R"([{"type":"image"},{"type":"text","text":"Add tests"}])", R"("gitBranch":"main",)")}),
       {}, session(CLIAgent::Claude, "s1", "Add tests", "/repo", "main")},
      {"ai-title near the end beats an earlier summary; no branch but HEAD", CLIAgent::Claude, "p/s2.jsonl",
       jsonl({base, R"({"type":"summary","summary":"old summary"})", user(R"("prompt")"),
              R"({"type":"ai-title","aiTitle":"  Newer AI title "})"}),
       {}, session(CLIAgent::Claude, "s2", "Newer AI title", "/repo")},
      {"custom title anywhere wins; an empty custom title is passed over", CLIAgent::Claude, "p/s3.jsonl",
       jsonl({R"({"type":"custom-title","customTitle":"Mine"})", user(R"("prompt")"),
              R"({"type":"ai-title","aiTitle":"AI"})", R"({"type":"custom-title","customTitle":"  "})"}),
       {}, session(CLIAgent::Claude, "s3", "Mine")},
      {"type with a blank is no prompt line", CLIAgent::Claude, "p/s4.jsonl",
       jsonl({R"({"type":" user","message":{"content":"nope"}})"}), {}, std::nullopt},
      {"wrong types count as absent", CLIAgent::Claude, "p/s5.jsonl",
       jsonl({R"({"cwd":5,"gitBranch":["x"],"type":"user","isMeta":"true","message":{"content":"Typed"}})",
              R"({"type":"summary","summary":7})"}),
       {}, session(CLIAgent::Claude, "s5", "Typed")},
      {"truncated last line and garbage lines skipped", CLIAgent::Claude, "p/s6.jsonl",
       "not json\n[1,2]\n" + user(R"("Kept")") + "\n" + R"({"type":"custom-title","customTitle":"Cut)", {},
       session(CLIAgent::Claude, "s6", "Kept")},
      {"invalid UTF-8 replaced inside the title", CLIAgent::Claude, "p/s7.jsonl", user("\"Fix \xff parser\"") + "\n",
       {}, session(CLIAgent::Claude, "s7", "Fix \uFFFD parser")},
      {"last line without a line feed still read", CLIAgent::Claude, "p/s8.jsonl",
       user(R"("first")") + "\n" + R"({"type":"custom-title","customTitle":"Final"})", {},
       session(CLIAgent::Claude, "s8", "Final")},
      {"huge: prompt in the head, title record in the tail", CLIAgent::Claude, "p/s9.jsonl",
       user(R"("Head prompt")") + "\n" + big_middle + R"({"type":"ai-title","aiTitle":"Tail title"})" + "\n", {},
       session(CLIAgent::Claude, "s9", "Tail title")},
      {"huge: only prompt between head and tail is never seen", CLIAgent::Claude, "p/s10.jsonl",
       big_head + user(R"("Lost prompt")") + "\n" + big_middle, {}, std::nullopt},
      {"QoderCLI uses the same transcript", CLIAgent::QoderCLI, "p/q.1.jsonl", jsonl({user(R"("Q")")}), {},
       session(CLIAgent::QoderCLI, "q.1", "Q")},
      {"file stem not valid UTF-8", CLIAgent::Claude, "p/\xff.jsonl", jsonl({user(R"("x")")}), {}, std::nullopt},
      {"empty file", CLIAgent::QoderCLICn, "p/e.jsonl", "", {}, std::nullopt},
  });
}

TEST(QwenTranscript, Cases) {
  // Here the type is trimmed before it is compared, unlike in the Claude transcript, so " user "
  // is a prompt. A subtype key disqualifies a prompt line by being there, even with the value
  // null. The display text comes before the message parts unless it is blank, and the latest
  // custom title replaces both.
  run({
      {"trimmed type; null subtype is no prompt; empty display text falls back to parts", CLIAgent::Qwen, "c/q1.jsonl",
       jsonl({R"({"type":"user","subtype":null,"message":{"parts":"skipped"}})",
              R"({"type":" user ","cwd":"/w","gitBranch":"dev","systemPayload":{"displayText":"  "},"message":{"parts":[{"text":"From parts"}]}})"}),
       {}, session(CLIAgent::Qwen, "q1", "From parts", "/w", "dev")},
      {"custom title record wins, the latest first", CLIAgent::Qwen, "c/q2.jsonl",
       jsonl({R"({"type":"user","systemPayload":{"displayText":"Shown"}})",
              R"({"type":"system","subtype":"custom_title","systemPayload":{"customTitle":"Old"}})",
              R"({"type":"system","subtype":"custom_title","systemPayload":{"customTitle":"New"}})"}),
       {}, session(CLIAgent::Qwen, "q2", "New")},
      {"display text preferred", CLIAgent::Qwen, "c/q3.jsonl",
       jsonl({R"({"type":"user","systemPayload":{"displayText":"Shown"},"message":{"parts":"hidden"}})"}), {},
       session(CLIAgent::Qwen, "q3", "Shown")},
  });
}

TEST(CodeBuddyTranscript, Cases) {
  // Topic and ai-title records rank alike, so the later line wins, while a custom title beats a
  // topic that comes after it. A prompt is refused for isMeta only if that is the boolean true,
  // for teammateMessage as soon as the key exists, even as null, and for the agent "compact" after
  // trimming. The string "yes" in isMeta therefore leaves the last prompt of c2 usable.
  run({
      {"latest of topic and ai-title wins", CLIAgent::CodeBuddy, "p/c1.jsonl",
       jsonl({R"({"type":"message","role":"user","content":"prompt","cwd":"/cb"})",
              R"({"type":"topic","topic":"Topic"})", R"({"type":"ai-title","aiTitle":"Later AI"})"}),
       {}, session(CLIAgent::CodeBuddy, "c1", "Later AI", "/cb")},
      {"provider data disqualifies prompt lines", CLIAgent::CodeBuddy, "p/c2.jsonl",
       jsonl({R"({"type":"message","role":"user","content":"meta","providerData":{"isMeta":true}})",
              R"({"type":"message","role":"user","content":"team","providerData":{"teammateMessage":null}})",
              R"({"type":"message","role":"user","content":"compact","providerData":{"agent":" compact"}})",
              R"({"type":"message","role":"user","content":[{"type":"text","text":"Real one"}],"providerData":{"isMeta":"yes"}})"}),
       {}, session(CLIAgent::CodeBuddy, "c2", "Real one")},
      {"custom title beats topic", CLIAgent::CodeBuddy, "p/c3.jsonl",
       jsonl({R"({"type":"custom-title","customTitle":"Custom"})", R"({"type":"topic","topic":"Topic"})"}), {},
       session(CLIAgent::CodeBuddy, "c3", "Custom")},
  });
}

TEST(KimiState, Cases) {
  // The state is one JSON document, so a cut or invalid byte costs the whole session, where a
  // line-oriented log would lose or repair a single line. The id is taken from the document if it
  // has one and otherwise from the name of the directory: s/x/abc/state.json gives abc. A cwd is
  // preferred to a workDir, and only a boolean true in archived drops the session.
  run({
      {"generic title falls back to the last prompt; id from the directory", CLIAgent::Kimi, "s/x/abc/state.json",
       R"({"title":"Untitled","lastPrompt":"  fix login  ","workDir":"/k"})", {},
       session(CLIAgent::Kimi, "abc", "fix login", "/k")},
      {"archived true drops", CLIAgent::Kimi, "s/x/d1/state.json", R"({"archived":true,"title":"x","id":"y"})", {},
       std::nullopt},
      {"archived as a string does not count", CLIAgent::Kimi, "s/x/d2/state.json",
       R"({"archived":"true","title":"x","id":"y","cwd":"/c","workDir":"/w"})", {},
       session(CLIAgent::Kimi, "y", "x", "/c")},
      {"not JSON", CLIAgent::Kimi, "s/x/d3/state.json", R"({"title":"x")", {}, std::nullopt},
      {"not an object", CLIAgent::Kimi, "s/x/d4/state.json", R"(["title"])", {}, std::nullopt},
      {"invalid UTF-8 in the whole-file read", CLIAgent::Kimi, "s/x/d5/state.json", "{\"title\":\"\xff\"}", {},
       std::nullopt},
      {"wrong types: no title at all", CLIAgent::Kimi, "s/x/d6/state.json", R"({"title":1,"lastPrompt":{}})", {},
       std::nullopt},
  });
}

TEST(PiLog, Cases) {
  // "Untitled" is a generic title and counts as none, which lets the tables show the lower-ranked
  // sources. The id s1 comes from this line and not from the file name, so a log whose session
  // line has no id gives nothing, whatever prompts it holds.
  const std::string s1 = R"({"type":"session","id":"s1","title":"Untitled","cwd":"/pi"})";
  const std::string msg = R"({"type":"message","message":{"role":"user","content":"Prompt"}})";
  // A session name beats a compaction summary, the later of two summaries beats the earlier, and
  // the prompt is used only when nothing better exists. The session line need not come first: in
  // the third case it follows both the prompt and the title record.
  run({
      {"session name wins", CLIAgent::Pi, "s/d/a.jsonl",
       jsonl({s1, msg, R"({"type":"compaction","shortSummary":"Parser work"})", R"({"type":"session_info","name":"Refactor"})"}),
       {}, session(CLIAgent::Pi, "s1", "Refactor", "/pi")},
      {"compaction summary next", CLIAgent::OhMyPi, "s/d/b.jsonl",
       jsonl({s1, msg, R"({"type":"compaction","shortSummary":"Old"})", R"({"type":"compaction","shortSummary":"Parser work"})"}),
       {}, session(CLIAgent::OhMyPi, "s1", "Parser work", "/pi")},
      {"title record before the prompt", CLIAgent::Pi, "s/d/c.jsonl",
       jsonl({msg, R"({"type":"title","title":"Named"})", s1}), {}, session(CLIAgent::Pi, "s1", "Named", "/pi")},
      {"first prompt last", CLIAgent::Pi, "s/d/d.jsonl", jsonl({s1, msg}), {}, session(CLIAgent::Pi, "s1", "Prompt", "/pi")},
      {"no session line with an id", CLIAgent::Pi, "s/d/e.jsonl",
       jsonl({R"({"type":"session","cwd":"/x"})", msg, msg}), {}, std::nullopt},
  });
}

TEST(CodexLog, Cases) {
  // Adds extra inside the payload, after the git object and before the two closing braces. It must
  // therefore begin with a comma, or be empty.
  auto meta = [](const std::string& extra) {
    return R"({"type":"session_meta","payload":{"id":"cx","cwd":"/cx","git":{"current_branch":"feat"})" + extra + "}}";
  };
  const std::string prompt = R"({"type":"event_msg","payload":{"type":"user_message","message":"Do the thing"}})";
  // A source or thread_source that marks a session as not started by the user drops it even though
  // its id and prompt are good; an empty thread_source counts as absent. This log is read from the
  // start up to 2 MiB, or 2,097,152 bytes, and the filler of 2,200,000 pushes the prompt past
  // that. The session then survives only if its meta line has a title.
  run({
      {"id, cwd, branch from the meta; title from the first user message", CLIAgent::Codex, "s/a.jsonl",
       jsonl({meta(""), prompt}), {}, session(CLIAgent::Codex, "cx", "Do the thing", "/cx", "feat")},
      {"sub-agent source object", CLIAgent::Codex, "s/b.jsonl", jsonl({meta(R"(,"source":{"subagent":{}})"), prompt}),
       {}, std::nullopt},
      {"internal source", CLIAgent::Codex, "s/c.jsonl", jsonl({meta(R"(,"source":"internal")"), prompt}), {}, std::nullopt},
      {"thread source user kept", CLIAgent::Codex, "s/d.jsonl", jsonl({meta(R"(,"thread_source":"user")"), prompt}), {},
       session(CLIAgent::Codex, "cx", "Do the thing", "/cx", "feat")},
      {"thread source empty kept", CLIAgent::Codex, "s/e.jsonl", jsonl({meta(R"(,"thread_source":"")"), prompt}), {},
       session(CLIAgent::Codex, "cx", "Do the thing", "/cx", "feat")},
      {"thread source other dropped", CLIAgent::Codex, "s/f.jsonl", jsonl({meta(R"(,"thread_source":"spawn")"), prompt}),
       {}, std::nullopt},
      {"meta title; turn context cwd when the meta has none", CLIAgent::Codex, "s/g.jsonl",
       jsonl({R"({"type":"session_meta","payload":{"id":"g","thread_name":"Named"}})",
              R"({"type":"turn_context","payload":{"cwd":"/tc"}})", prompt}),
       {}, session(CLIAgent::Codex, "g", "Named", "/tc")},
      {"prompt beyond 2 MiB unseen; meta title still gives a session", CLIAgent::Codex, "s/h.jsonl",
       jsonl({R"({"type":"session_meta","payload":{"id":"h","title":"Meta title"}})"}) + filler_lines(2200000) + prompt +
           "\n",
       {}, session(CLIAgent::Codex, "h", "Meta title")},
      {"prompt beyond 2 MiB and no title: none", CLIAgent::Codex, "s/i.jsonl",
       jsonl({R"({"type":"session_meta","payload":{"id":"i"}})"}) + filler_lines(2200000) + prompt + "\n", {},
       std::nullopt},
      {"lines without payload passed over; no id", CLIAgent::Codex, "s/j.jsonl",
       jsonl({R"({"type":"session_meta","id":"j"})", prompt}), {}, std::nullopt},
  });
}

TEST(GeminiLog, Cases) {
  // In the second case the id goes from a to b to "ignored-on-line", which is taken in spite of
  // its wording because it stands inside a $set object. The last line has a $set that is not an
  // object, and its own sessionId beside it is not read. Commands are recognised after trimming,
  // so "  /help" is no prompt, and the text of .project_root is trimmed to give the working
  // directory.
  run({
      {"slash command skipped; project root two levels up", CLIAgent::Gemini, "tmp/h/chats/session-1.jsonl",
       jsonl({R"({"sessionId":"a"})", R"({"type":"user","content":"  /help"})",
              R"({"type":"user","content":[{"text":"Explain the build"}]})"}),
       {{"tmp/h/.project_root", "  /proj \n"}}, session(CLIAgent::Gemini, "a", "Explain the build", "/proj")},
      {"summary and the last session id win", CLIAgent::Gemini, "tmp/h/chats/session-2.jsonl",
       jsonl({R"({"sessionId":"a"})", R"({"type":"user","content":"Explain"})", R"({"$set":{"summary":"Sum","sessionId":"b"}})",
              R"({"$set":{"sessionId":"ignored-on-line"},"x":1})", R"({"$set":5,"sessionId":"not-read"})"}),
       {}, session(CLIAgent::Gemini, "ignored-on-line", "Sum")},
      {"question-mark command and no other prompt", CLIAgent::Gemini, "tmp/h/chats/session-3.jsonl",
       jsonl({R"({"sessionId":"q"})", R"({"type":"user","content":"?"})"}), {}, std::nullopt},
  });
}

TEST(CopilotLog, Cases) {
  // The fallback for values the workspace file does not give. The ids, directories and branches
  // differ between the two sources (e1 and w1, /ev and /ws, evb and wb), so each expected session
  // shows which source supplied each field.
  const std::string start =
      R"({"type":"session.start","data":{"sessionId":"e1","context":{"cwd":"/ev","branch":"evb"}}})";
  // Values are merged field by field when the workspace file is well formed, so a missing branch,
  // a numeric id or a cwd that is a list falls back to the start event alone. A malformed file is
  // dropped as a whole, including the fields that could be read before the fault. The case with
  // the NUL byte gives the string's length, 18, because a plain literal would end at that byte.
  // For user messages, agentId disqualifies by its presence, even as null, while a blank source
  // does not.
  run({
      {"workspace id and name win", CLIAgent::Copilot, "ss/d/events.jsonl",
       jsonl({start, R"({"type":"user.message","data":{"content":"Prompt"}})"}),
       {{"ss/d/workspace.yaml", "id: w1\nname: '  Work '\ncwd: /ws\n"}},
       session(CLIAgent::Copilot, "w1", "Work", "/ws", "evb")},
      {"malformed workspace: the start event's id", CLIAgent::Copilot, "ss/d/events.jsonl",
       jsonl({start, R"({"type":"user.message","data":{"content":"Fix it<reminder>be brief</reminder>"}})"}),
       {{"ss/d/workspace.yaml", "id: [unclosed\n"}}, session(CLIAgent::Copilot, "e1", "Fix it", "/ev", "evb")},
      {"two documents count as malformed; numbers are no text", CLIAgent::Copilot, "ss/d/events.jsonl",
       jsonl({start, R"({"type":"user.message","data":{"content":"P"}})"}),
       {{"ss/d/workspace.yaml", "id: 12\n---\nid: w2\n"}}, session(CLIAgent::Copilot, "e1", "P", "/ev", "evb")},
      {"a workspace that is not UTF-8 counts as malformed", CLIAgent::Copilot, "ss/d/events.jsonl",
       jsonl({start, R"({"type":"user.message","data":{"content":"P"}})"}),
       {{"ss/d/workspace.yaml", "id: 1\xce\xf5\nname: W\n"}}, session(CLIAgent::Copilot, "e1", "P", "/ev", "evb")},
      {"a comma outside a flow collection is malformed, not a hang of the YAML parser", CLIAgent::Copilot,
       "ss/d/events.jsonl", jsonl({start, R"({"type":"user.message","data":{"content":"P"}})"}),
       {{"ss/d/workspace.yaml", "- id: w1\n,\n"}}, session(CLIAgent::Copilot, "e1", "P", "/ev", "evb")},
      {"a comma after a whole map: more than one document to the parser, which it gives without end",
       CLIAgent::Copilot, "ss/d/events.jsonl", jsonl({start, R"({"type":"user.message","data":{"content":"P"}})"}),
       {{"ss/d/workspace.yaml", "{id: w1, name: W},\n"}}, session(CLIAgent::Copilot, "e1", "P", "/ev", "evb")},
      {"a NUL byte makes the workspace malformed", CLIAgent::Copilot, "ss/d/events.jsonl",
       jsonl({start, R"({"type":"user.message","data":{"content":"P"}})"}),
       {{"ss/d/workspace.yaml", std::string("id: k\0NAN\nname: W\n", 18)}},
       session(CLIAgent::Copilot, "e1", "P", "/ev", "evb")},
      {"commas inside scalars are text", CLIAgent::Copilot, "ss/d/events.jsonl",
       jsonl({start, R"({"type":"user.message","data":{"content":"P"}})"}),
       {{"ss/d/workspace.yaml", "id: w1\nname: Work, more\ncwd: [\"/a\", \"b\"]\nbranch: 'x, y'\n"}},
       session(CLIAgent::Copilot, "w1", "Work, more", "/ev", "x, y")},
      // The shapes of a valid document, each with the workspace's id, name, cwd and branch.
      {"markers of the document's start and end", CLIAgent::Copilot, "ss/d/events.jsonl", jsonl({start}),
       {{"ss/d/workspace.yaml", "---\nid: w1\nname: Work\ncwd: /ws\nbranch: wb\n...\n"}},
       session(CLIAgent::Copilot, "w1", "Work", "/ws", "wb")},
      {"quoted keys", CLIAgent::Copilot, "ss/d/events.jsonl", jsonl({start}),
       {{"ss/d/workspace.yaml", "\"id\": w1\n'name': Work\n\"cwd\": /ws\n'branch': wb\n"}},
       session(CLIAgent::Copilot, "w1", "Work", "/ws", "wb")},
      {"a flow map", CLIAgent::Copilot, "ss/d/events.jsonl", jsonl({start}),
       {{"ss/d/workspace.yaml", "{id: w1, name: Work,\n cwd: /ws, branch: wb}\n"}},
       session(CLIAgent::Copilot, "w1", "Work", "/ws", "wb")},
      {"a list under a key, and dotted keys", CLIAgent::Copilot, "ss/d/events.jsonl", jsonl({start}),
       {{"ss/d/workspace.yaml", "id: w1\ntags:\n- a\n- b\nname: Work\nsummary.count: 3\ncwd: /ws\nbranch: wb\n"}},
       session(CLIAgent::Copilot, "w1", "Work", "/ws", "wb")},
      {"a number id is absent; a quoted one is text", CLIAgent::Copilot, "ss/d/events.jsonl",
       jsonl({start, R"({"type":"user.message","data":{"content":"P"}})"}),
       {{"ss/d/workspace.yaml", "id: 12\nname: \"34\"\n"}}, session(CLIAgent::Copilot, "e1", "34", "/ev", "evb")},
      {"reminder-led, sourced, autopilot and agent messages passed over", CLIAgent::Copilot, "ss/d/events.jsonl",
       jsonl({start, R"({"type":"user.message","data":{"content":"<system_reminder>x</system_reminder>"}})",
              R"({"type":"user.message","data":{"content":"a","source":"skill"}})",
              R"({"type":"user.message","data":{"content":"b","isAutopilotContinuation":true}})",
              R"({"type":"user.message","agentId":null,"data":{"content":"c"}})",
              R"({"type":"user.message","data":{"content":"Real","source":"  "}})"}),
       {}, session(CLIAgent::Copilot, "e1", "Real", "/ev", "evb")},
  });
}

TEST(DroidLog, Cases) {
  // "New Session" is a generic title, and a message with a hookEventName is no prompt, which
  // leaves "Real". In the second case the first session_start has no id and a later one does; the
  // later id is not borrowed, so there is no session.
  run({
      {"generic session title falls back to the first user prompt", CLIAgent::Droid, "sessions/a.jsonl",
       jsonl({R"({"type":"session_start","id":"d1","title":"New Session","cwd":"/d"})",
              R"({"type":"message","hookEventName":"x","message":{"role":"user","content":"hook"}})",
              R"({"type":"message","message":{"role":"user","content":"Real"}})"}),
       {}, session(CLIAgent::Droid, "d1", "Real", "/d")},
      {"only the first session start counts", CLIAgent::Droid, "sessions/b.jsonl",
       jsonl({R"({"type":"session_start","title":"T"})", R"({"type":"session_start","id":"late","title":"T"})"}), {},
       std::nullopt},
  });
}

// Every line-oriented format keeps its session when the file is huge, ends in a half-written
// line, holds lines that are not UTF-8, or holds a line whose keys have the wrong types.
TEST(EveryLogFormat, SurvivesHugeTruncatedInvalidAndWronglyTypedFiles) {
  struct Format {
    CLIAgent agent;
    std::string file;
    // The records without their line feeds, which joined adds. Each list is about the least that
    // gives its format a session, so losing one of these lines to the damage around it changes the
    // result.
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> side;
    PastSession want;
  };
  const std::vector<Format> formats = {
      {CLIAgent::Claude, "p/c.jsonl", {user(R"("Claude prompt")", R"("cwd":"/c",)")}, {},
       session(CLIAgent::Claude, "c", "Claude prompt", "/c")},
      {CLIAgent::QoderCLICn, "p/q.jsonl", {R"({"type":"custom-title","customTitle":"Qoder"})"}, {},
       session(CLIAgent::QoderCLICn, "q", "Qoder")},
      {CLIAgent::Qwen, "c/w.jsonl", {R"({"type":"user","message":{"parts":"Qwen prompt"}})"}, {},
       session(CLIAgent::Qwen, "w", "Qwen prompt")},
      {CLIAgent::CodeBuddy, "p/b.jsonl", {R"({"type":"topic","topic":"Buddy"})"}, {},
       session(CLIAgent::CodeBuddy, "b", "Buddy")},
      {CLIAgent::Pi, "s/d/p.jsonl",
       {R"({"type":"session","id":"pi1","cwd":"/p"})", R"({"type":"session_info","name":"Pi name"})"}, {},
       session(CLIAgent::Pi, "pi1", "Pi name", "/p")},
      {CLIAgent::OhMyPi, "s/d/o.jsonl", {R"({"type":"session","id":"o1","title":"Omp"})"}, {},
       session(CLIAgent::OhMyPi, "o1", "Omp")},
      {CLIAgent::Codex, "s/x.jsonl",
       {R"({"type":"session_meta","payload":{"id":"x1"}})",
        R"({"type":"event_msg","payload":{"type":"user_message","message":"Codex prompt"}})"},
       {},
       session(CLIAgent::Codex, "x1", "Codex prompt")},
      {CLIAgent::Gemini, "tmp/h/chats/session-g.jsonl",
       {R"({"sessionId":"g1"})", R"({"type":"user","content":"Gemini prompt"})"}, {{"tmp/h/.project_root", "/g"}},
       session(CLIAgent::Gemini, "g1", "Gemini prompt", "/g")},
      {CLIAgent::Copilot, "ss/d/events.jsonl",
       {R"({"type":"session.start","data":{"sessionId":"cp1"}})",
        R"({"type":"user.message","data":{"content":"Copilot prompt"}})"},
       {{"ss/d/workspace.yaml", "cwd: /cp\n"}},
       session(CLIAgent::Copilot, "cp1", "Copilot prompt", "/cp")},
      {CLIAgent::Droid, "sessions/d.jsonl",
       {R"({"type":"session_start","id":"d1","title":"Droid"})"}, {}, session(CLIAgent::Droid, "d1", "Droid")},
  };
  // The keys the readers look for, all on one line and each with a value of a type they do not
  // expect. It is placed before the good records, so a reader that took the first value of a key
  // without checking its type would keep this one.
  const std::string wrong_types =
      R"({"type":5,"cwd":[],"gitBranch":{},"id":true,"sessionId":{},"title":1,"message":"m","payload":3,"data":"d","$set":[]})";
  struct Variant {
    std::string name;
    std::function<std::string(const std::vector<std::string>&)> make;
  };
  // Closes every record with a line feed. The variant with a half-written end relies on this:
  // without it the fragment would run on from the last good record and spoil that too.
  auto joined = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  // Each maker wraps the same records in one kind of damage, and the expected session stays the
  // same. The huge variant adds 3 MiB of filler after them, which is more than Codex's 2 MiB and
  // leaves the records out of the tail of the other logs. The lambdas hold references to joined
  // and wrong_types, so the list must not outlive this test's body.
  const std::vector<Variant> variants = {
      {"well-formed", joined},
      {"huge", [&](auto& l) { return joined(l) + filler_lines(3 << 20); }},
      {"truncated", [&](auto& l) { return joined(l) + R"({"type":"user","message":{"content":"half a li)"; }},
      {"invalid UTF-8",
       [&](auto& l) {
         std::string out = "\xff\xfe\x80 not even JSON \xc3\n" + joined(l);
         // Puts a second damaged line right after the first line feed, ahead of the good records.
         // The first line is not JSON at all and has to be skipped, while this one becomes valid
         // JSON once its bad byte is replaced.
         return out.insert(out.find('\n') + 1, "{\"note\":\"bad \xff byte\"}\n");
       }},
      {"wrong types", [&](auto& l) { return wrong_types + "\n" + joined(l); }},
  };
  // Runs the ten formats through the five variants, each pair in its own directory. The message
  // names both, as the same expected session is used for all variants of a format.
  for (const Format& f : formats) {
    for (const Variant& v : variants) {
      TempDir t;
      for (const auto& [p, s] : f.side) put(t / p, s);
      put_at(t / f.file, v.make(f.lines), kT);
      EXPECT_EQ(read(testing::found(t / f.file, f.agent)), f.want) << f.file << ": " << v.name;
    }
  }
}

TEST(WholeFileFormats, HugeDocumentsAreReadWhole) {
  TempDir t;
  // At 3 MiB this is far more than a head and a tail together hold, but below the 4 MiB bound of
  // these two files. Cursor's title stands after the blob, and Kimi's document is closed only
  // after it, so reading just the start of either file would not give the expected session.
  const std::string big(3 << 20, 'z');
  put_at(t / "s/x/k/state.json", R"({"title":"Kimi","history":")" + big + R"("})", kT);
  EXPECT_EQ(read(testing::found(t / "s/x/k/state.json", CLIAgent::Kimi)), session(CLIAgent::Kimi, "k", "Kimi"));
  put_at(t / "chats/h/c/meta.json", R"({"cwd":"/w","blob":")" + big + R"(","title":"Cur"})", kT);
  EXPECT_EQ(read(testing::found(t / "chats/h/c/meta.json", CLIAgent::Cursor)),
            session(CLIAgent::Cursor, "c", "Cur", "/w"));
}

// Each side file is read whole up to its bound and not at all past it: a session's own record
// (Kimi's state, Cursor's metadata) up to 4 MiB, a project root up to PATH_MAX bytes, Copilot's
// workspace file up to 64 KiB. Past it, the file counts as one that cannot be read, and a warning
// names it and the bound.
TEST(WholeFileFormats, SideFilesAreReadUpToTheirBound) {
  struct Case {
    std::string side, text;
    std::size_t bound;
    std::string bound_text;
    // The file passed to read. For Kimi and Cursor it is the side file itself; for Gemini and
    // Copilot it is the log next to which the side file is found.
    std::string candidate;
    CLIAgent agent;
    // The sessions expected at exactly the bound and one byte above it. Kimi and Cursor have no
    // other source and give none, Gemini loses just its working directory, and Copilot falls back
    // to the id and prompt in its events.
    std::optional<PastSession> within, past;
  };
  const Case cases[] = {
      {"s/x/k/state.json", R"({"title":"Kimi"})", 4 << 20, "4 MiB", "s/x/k/state.json", CLIAgent::Kimi,
       session(CLIAgent::Kimi, "k", "Kimi"), std::nullopt},
      {"chats/h/c/meta.json", R"({"title":"Cur","cwd":"/w"})", 4 << 20, "4 MiB", "chats/h/c/meta.json", CLIAgent::Cursor,
       session(CLIAgent::Cursor, "c", "Cur", "/w"), std::nullopt},
      {"tmp/p/.project_root", "/w", 4096, "4 KiB", "tmp/p/chats/session-1.jsonl", CLIAgent::Gemini,
       session(CLIAgent::Gemini, "g1", "Gemini", "/w"), session(CLIAgent::Gemini, "g1", "Gemini")},
      {"st/d/workspace.yaml", "id: w1\nname: Named\n", 64 << 10, "64 KiB", "st/d/events.jsonl", CLIAgent::Copilot,
       session(CLIAgent::Copilot, "w1", "Named"), session(CLIAgent::Copilot, "e1", "Copilot")},
  };
  for (const Case& c : cases) {
    for (const bool past : {false, true}) {
      TempDir t;
      put(t / "tmp/p/chats/session-1.jsonl", jsonl({R"({"sessionId":"g1"})", R"({"type":"user","content":"Gemini"})"}));
      put(t / "st/d/events.jsonl", jsonl({R"({"type":"session.start","data":{"sessionId":"e1"}})",
                                          R"({"type":"user.message","data":{"content":"Copilot"}})"}));
      // Pads the text with line feeds to the bound exactly, or to one byte more, as past converts
      // to 0 or 1. For "/w" and a bound of 4096 that is 4094 or 4095 line feeds. Trailing line
      // feeds change nothing in JSON, YAML or a trimmed path, so the size is the one thing that
      // differs between the two passes.
      put(t / c.side, c.text + std::string(c.bound + past - c.text.size(), '\n'));
      // The times are set after all the writes, because writing to a file again would move its
      // modification time.
      testing::set_mtime(t / c.side, kT);
      testing::set_mtime(t / c.candidate, kT);
      // Made anew in each pass and just before read, so that the warnings counted below belong to
      // this one call.
      log::Capture logs;
      EXPECT_EQ(read(testing::found(t / c.candidate, c.agent)), past ? c.past : c.within) << c.side << " " << past;
      const auto warnings = logs.messages(log::Level::Warn);
      // At the bound there must be no warning at all, and past it exactly one. This is an
      // assertion that ends the test, since the text check below indexes the first warning.
      ASSERT_EQ(warnings.size(), past ? 1u : 0u) << c.side;
      if (past) {
        EXPECT_EQ(warnings[0], "listing past sessions: " + t / c.side + " is larger than " + c.bound_text +
                                   ", which is all that is read of it; it is passed over");
      }
    }
  }
}

TEST(Read, AgentsWithoutAReaderAndTimesBeforeTheEpoch) {
  TempDir t;
  put(t / "a.jsonl", jsonl({user(R"("x")")}));
  EXPECT_EQ(read(testing::found(t / "a.jsonl", CLIAgent::Aider)), std::nullopt);
  // Ten seconds before the epoch. The updated value is compared as an unsigned number, in which a
  // negative time would turn into a huge one, so it is held at 0 and the session is still given.
  testing::set_mtime(t / "a.jsonl", -10, 500);
  auto got = read(testing::found(t / "a.jsonl", CLIAgent::Claude));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->updated, 0u);
  // The fraction of a second is cut off, not rounded: one nanosecond short of 1235 still gives
  // 1234.
  testing::set_mtime(t / "a.jsonl", 1234, 999999999);
  EXPECT_EQ(read(testing::found(t / "a.jsonl", CLIAgent::Claude))->updated, 1234u);
  // The Found value is filled in by hand because no file exists at this path, as when a file is
  // removed between being listed and being read. That gives no session.
  EXPECT_EQ(read(history::Found{t / "gone.jsonl", {}, 10, CLIAgent::Claude}), std::nullopt);
}

}  // namespace
}  // namespace wexo::host
