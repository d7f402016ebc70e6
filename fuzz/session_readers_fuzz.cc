// The past-session readers on any file contents. The first byte picks an agent's format (and
// which of its files gets the bytes), the rest is that file, written into a scratch directory
// made once per process; the format readers that take texts also read the bytes in memory,
// split into a head and a tail where the second byte says.
//
// No reader fails to its caller: a file it cannot understand yields no session. A session read
// has the chosen agent, the file's time, a non-empty id and a title that is trimmed, non-empty
// text; what is present of cwd and branch is non-empty; and the session's JSON record reads
// back to the same session. A prompt title is at most 120 characters and an ellipsis.

#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "fuzz_target.h"
#include "scratch.h"
#include "host/history/readers_internal.h"
#include "host/history/sources_internal.h"
#include "json/codec.h"

namespace {

namespace history = wexo::host::history;
using wexo::records::CLIAgent;
using wexo::records::PastSession;


// Where a format's bytes go and, for a format with a side file, where the fixed file goes.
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
    {CLIAgent::Claude, "claude/p/s-1.jsonl", nullptr},
    {CLIAgent::QoderCLI, "qoder/p/q.1.jsonl", nullptr},
    {CLIAgent::QoderCLICn, "qodercn/p/q.jsonl", nullptr},
    {CLIAgent::Qwen, "qwen/p/chats/s.jsonl", nullptr},
    {CLIAgent::CodeBuddy, "codebuddy/p/s.jsonl", nullptr},
    {CLIAgent::Kimi, "kimi/x/abc/state.json", nullptr},
    {CLIAgent::Pi, "pi/s.jsonl", nullptr},
    {CLIAgent::OhMyPi, "omp/s.jsonl", nullptr},
    {CLIAgent::Codex, "codex/rollout.jsonl", nullptr},
    {CLIAgent::Gemini, "gemini/h/chats/session-1.jsonl", nullptr},
    {CLIAgent::Gemini, "gemini2/h/chats/session-1.jsonl", "gemini2/h/.project_root", kGeminiLog},
    {CLIAgent::Copilot, "copilot/d/events.jsonl", nullptr},
    {CLIAgent::Copilot, "copilot2/d/events.jsonl", "copilot2/d/workspace.yaml", kCopilotEvents},
    {CLIAgent::Droid, "droid/s.jsonl", nullptr},
    {CLIAgent::Cursor, "cursor/hash/chat/meta.json", nullptr},
};

const std::string& scratch() {
  static const std::string root = [] {
    const std::string tmpl = wexo::fuzz::make_scratch_dir("sessions");
    wexo::fuzz::put_file(tmpl + "/gemini/h/.project_root", "  /proj \n");
    wexo::fuzz::put_file(tmpl + "/copilot/d/workspace.yaml", "id: w1\ncwd: /ws\nname: Work\n");
    for (const Format& f : kFormats)
      if (f.fixed_text) wexo::fuzz::put_file(tmpl + "/" + f.transcript, f.fixed_text);
    return tmpl;
  }();
  return root;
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

}  // namespace

WEXO_FUZZ_TARGET(session_readers)(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string& root = scratch();
  const Format& f = kFormats[data[0] % std::size(kFormats)];
  const std::string_view bytes = wexo::fuzz::text_of(data + 2, size - 2);
  constexpr std::uint64_t kUpdated = 1'700'000'000;

  const std::string transcript = root + "/" + f.transcript;
  wexo::fuzz::put_file(f.fuzzed ? root + "/" + f.fuzzed : transcript, bytes);
  std::uint64_t len = bytes.size();
  if (f.fixed_text) len = std::string_view(f.fixed_text).size();
  const history::Found found{transcript, {static_cast<std::int64_t>(kUpdated), 0}, len, f.agent};
  check_session(history::read(found), f.agent, kUpdated);

  // The readers of texts, on the bytes as the file reader would give them.
  const std::string text = wexo::unicode::lossy(bytes);
  const std::size_t cut = std::min<std::size_t>(text.size(), data[1] * 16u);
  const std::string_view head = std::string_view(text).substr(0, cut), tail = std::string_view(text).substr(cut);
  check_session(history::parse_qwen("q", head, tail, kUpdated), CLIAgent::Qwen, kUpdated);
  check_session(history::parse_codebuddy("c", head, tail, kUpdated), CLIAgent::CodeBuddy, kUpdated);
  check_session(history::parse_kimi("k", text, kUpdated), CLIAgent::Kimi, kUpdated);

  if (const auto title = history::prompt_title(text)) {
    WEXO_FUZZ_CHECK(trimmed_text(*title));
    const bool cut_short = title->ends_with("\u2026") && scalars(*title) == 121;
    WEXO_FUZZ_CHECK(scalars(*title) <= 120 || cut_short);
  }
  return 0;
}
