// The past-session readers on any file contents, through the scan. The first byte picks an
// agent's format (and which of its files gets the bytes), the rest is that file, written into an
// agent folder of its own below a scratch directory made once per process and given a time of
// its own, so that the scan's cache never answers for it. The transcripts that keep a head and a
// tail apart (Qwen's, CodeBuddy's) also get the bytes split where the second byte says, with
// enough empty lines between the parts that the scan reads them as the file's two ends; Kimi's
// state gets them as the file reader would give them; and a Claude prompt is the bytes.
//
// No reader fails to its caller: a file it cannot understand yields no session. A session read
// has the chosen agent, the file's time, a non-empty id and a title that is trimmed, non-empty
// text; what is present of cwd and branch is non-empty; and the session's JSON record reads
// back to the same session. A prompt title is at most 120 characters and an ellipsis.

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "fuzz_target.h"
#include "scratch.h"
#include "host/history/history.h"
#include "host/history/roots.h"
#include "json/codec.h"

namespace {

namespace history = wexo::host::history;
using wexo::records::CLIAgent;
using wexo::records::PastSession;


// Where a format's bytes go and, for a format with a side file, where the fixed file goes; each
// below a home of its own, as the agent lays its files out.
struct Format {
  CLIAgent agent;
  const char* transcript;            // the file read as the session
  const char* fuzzed;                // the file that gets the bytes (the transcript when null)
  const char* fixed_text = nullptr;  // the transcript's text when the bytes go to a side file
};

constexpr const char* kCopilotEvents =
    R"({"type":"session.start","data":{"sessionId":"e1","context":{"cwd":"/ev","branch":"evb"}}})" "\n"
    R"({"type":"user.message","data":{"content":"Fix it"}})" "\n";
constexpr const char* kGeminiLog = R"({"sessionId":"g1"})" "\n" R"({"type":"user","content":"Gemini prompt"})" "\n";

const Format kFormats[] = {
    {CLIAgent::Claude, ".claude/projects/p/s-1.jsonl", nullptr},
    {CLIAgent::QoderCLI, ".qoder/projects/p/q.1.jsonl", nullptr},
    {CLIAgent::QoderCLICn, ".qoder-cn/projects/p/q.jsonl", nullptr},
    {CLIAgent::Qwen, ".qwen/projects/p/chats/s.jsonl", nullptr},
    {CLIAgent::CodeBuddy, ".codebuddy/projects/p/s.jsonl", nullptr},
    {CLIAgent::Kimi, ".kimi-code/sessions/x/abc/state.json", nullptr},
    {CLIAgent::Pi, ".pi/agent/sessions/p/s.jsonl", nullptr},
    {CLIAgent::OhMyPi, ".omp/agent/sessions/p/s.jsonl", nullptr},
    {CLIAgent::Codex, ".codex/sessions/rollout.jsonl", nullptr},
    {CLIAgent::Gemini, ".gemini/tmp/h/chats/session-1.jsonl", nullptr},
    {CLIAgent::Gemini, ".gemini/tmp/h/chats/session-1.jsonl", ".gemini/tmp/h/.project_root", kGeminiLog},
    {CLIAgent::Copilot, ".copilot/session-state/d/events.jsonl", nullptr},
    {CLIAgent::Copilot, ".copilot/session-state/d/events.jsonl", ".copilot/session-state/d/workspace.yaml",
     kCopilotEvents},
    {CLIAgent::Droid, ".factory/sessions/s.jsonl", nullptr},
    // Cursor names a chat's project by the MD5 of its directory: this is "/"'s, a directory the
    // scan is told of, so that a chat without a directory of its own is kept.
    {CLIAgent::Cursor, ".cursor/chats/6666cd76f96956469e7be39d750cc7d9/chat/meta.json", nullptr},
};

// The homes of the texts' checks, after the formats' homes (one per format, by index).
enum Home : std::size_t { kSplitQwen = std::size(kFormats), kSplitCodeBuddy, kKimiText, kPrompt };

std::string home(std::size_t n) {
  static const std::string root = [] {
    const std::string tmpl = wexo::fuzz::make_scratch_dir("sessions");
    wexo::fuzz::put_file(tmpl + "/9/.gemini/tmp/h/.project_root", "  /proj \n");
    wexo::fuzz::put_file(tmpl + "/11/.copilot/session-state/d/workspace.yaml", "id: w1\ncwd: /ws\nname: Work\n");
    for (std::size_t i = 0; i < std::size(kFormats); ++i)
      if (kFormats[i].fixed_text)
        wexo::fuzz::put_file(tmpl + "/" + std::to_string(i) + "/" + kFormats[i].transcript, kFormats[i].fixed_text);
    return tmpl;
  }();
  return root + "/" + std::to_string(n);
}

// A time no file of the process had before: the scan reads the file again rather than answer
// from its cache.
std::uint64_t fresh_time(const std::string& path) {
  static std::uint64_t last = 1'700'000'000;
  ++last;
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(last), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    wexo::fuzz::fail("cannot set the time of " + path, __FILE__, __LINE__);
  return last;
}

// The one session (or none) that a home's files give.
std::optional<PastSession> scan_home(std::size_t n) {
  const auto sessions = history::scan(history::Roots::under(home(n)), {"/"});
  WEXO_FUZZ_CHECK(sessions.size() <= 1);
  if (sessions.empty()) return std::nullopt;
  return sessions.front();
}

bool trimmed_text(std::string_view s) {
  return !s.empty() && wexo::unicode::trim(s) == s && wexo::unicode::is_valid_utf8(s);
}

void check_session(const std::optional<PastSession>& s, CLIAgent agent, std::uint64_t updated) {
  if (!s) return;
  WEXO_FUZZ_CHECK(s->agent == agent);
  if (agent != CLIAgent::Cursor) WEXO_FUZZ_CHECK(s->updated == updated);
  WEXO_FUZZ_CHECK(!s->id.empty());
  WEXO_FUZZ_CHECK(trimmed_text(s->title));
  WEXO_FUZZ_CHECK(!s->cwd || !s->cwd->empty());
  WEXO_FUZZ_CHECK(!s->branch || !s->branch->empty());
  const auto back = wexo::json::from_str<PastSession>(wexo::json::to_string(*s));
  WEXO_FUZZ_CHECK(back && *back == *s);
}

std::size_t scalars(std::string_view s) {
  std::size_t n = 0;
  wexo::unicode::for_each_scalar(s, [&](char32_t) { ++n; });
  return n;
}

// Writes a file, gives the transcript a time of its own and checks the session the home gives.
std::optional<PastSession> check_file(std::size_t n, const char* transcript, const char* fuzzed,
                                      std::string_view bytes, CLIAgent agent) {
  const std::string dir = home(n);
  wexo::fuzz::put_file(dir + "/" + (fuzzed ? fuzzed : transcript), bytes);
  const std::uint64_t updated = fresh_time(dir + "/" + transcript);
  auto s = scan_home(n);
  check_session(s, agent, updated);
  return s;
}

}  // namespace

WEXO_FUZZ_TARGET(session_readers)(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t pick = data[0] % std::size(kFormats);
  const Format& f = kFormats[pick];
  const std::string_view bytes = wexo::fuzz::text_of(data + 2, size - 2);
  check_file(pick, f.transcript, f.fuzzed, bytes, f.agent);

  // The readers of texts, on the bytes as the file reader would give them.
  const std::string text = wexo::unicode::lossy(bytes);
  const std::size_t cut = std::min<std::size_t>(text.size(), data[1] * 16u);
  // Past the first 64 KiB and the last 128 KiB that the scan reads of a transcript.
  const std::string gap(192 << 10, '\n');
  const std::string split = text.substr(0, cut) + gap + text.substr(cut);
  check_file(kSplitQwen, kFormats[3].transcript, nullptr, split, CLIAgent::Qwen);
  check_file(kSplitCodeBuddy, kFormats[4].transcript, nullptr, split, CLIAgent::CodeBuddy);
  check_file(kKimiText, kFormats[5].transcript, nullptr, text, CLIAgent::Kimi);

  // The bytes as a Claude prompt: whatever title it gives is one line of at most 120 characters.
  const std::string prompt =
      R"({"type":"user","message":{"role":"user","content":)" + wexo::json::to_string(text) + "}}\n";
  if (const auto s = check_file(kPrompt, kFormats[0].transcript, nullptr, prompt, CLIAgent::Claude)) {
    const bool cut_short = s->title.ends_with("\u2026") && scalars(s->title) == 121;
    WEXO_FUZZ_CHECK(scalars(s->title) <= 120 || cut_short);
  }
  return 0;
}
