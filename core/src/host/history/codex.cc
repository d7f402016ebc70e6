// Codex's rollout logs, and the names that its session index gives them.

#include "base/keyed_hash.h"
#include "base/posix.h"
#include "base/unicode.h"
#include "host/history/readers_internal.h"

namespace wexo::host::history {

namespace {

// A Codex log is read up to its first prompt while the lines before hold less than 2 MiB.
constexpr std::size_t kCodexLimit = 2097152;

// Codex's index of its sessions' names holds a line of some hundred bytes per named session:
// 16 MiB hold over a hundred thousand. A longer index is one that cannot be read, which gives no
// names at all.
constexpr std::size_t kCodexIndexLimit = 16 << 20;
// An id and a thread's name need far less than a line of this length; a longer line is passed
// over unparsed, as one that names nothing (parsed, a line of millions of values would cost
// some ten times its bytes).
constexpr std::size_t kCodexIndexLineLimit = 64 << 10;

// The start of a Codex log: the lines up to and including the first that holds "user_message"
// in quotes, while what they hold is within 2 MiB. A screenshot in the first prompt stands in its
// log twice, as the model's input and as the prompt's event, and holds its first bytes in each.
std::optional<std::string> codex_head(const std::string& path) {
  auto fd = open_regular(path.c_str());
  if (!fd) return std::nullopt;
  std::string text;
  auto read = opening_lines(fd->get(), path, OpeningBounds{kCodexLimit}, [&](std::string_view line) {
    text.append(line);
    text += '\n';
    return line.find("\"user_message\"") == std::string_view::npos;
  });
  if (!read) return std::nullopt;
  return text;
}

std::optional<PastSession> codex_session(const std::string& path, std::uint64_t updated) {
  auto text = codex_head(path);
  if (!text) return std::nullopt;
  std::optional<std::string> id, cwd, branch, title, prompt;
  for (std::string_view raw : split_lines(*text)) {
    auto line = json_object(raw);
    if (!line) continue;
    const json::Value* p = line->get("payload");
    if (p == nullptr) continue;
    if (exact_is(*line, "type", "session_meta")) {
      const json::Value* source = p->get("source");
      if (source && (source->is_object() || exact_is(*p, "source", "subagent") || exact_is(*p, "source", "internal")))
        return std::nullopt;
      auto thread_source = text_of(p, "thread_source");
      if (thread_source && *thread_source != "user") return std::nullopt;
      id = owned(text_of(p, "id"));
      cwd = owned(text_of(p, "cwd"));
      const json::Value* git = p->get("git");
      branch = owned(text_of(git, "branch"));
      if (!branch) branch = owned(text_of(git, "current_branch"));
      title = owned(text_of(p, "title"));
      if (!title) title = owned(text_of(p, "thread_name"));
      if (!title) title = owned(text_of(p, "threadName"));
    } else if (exact_is(*line, "type", "turn_context")) {
      if (!cwd) cwd = owned(text_of(p, "cwd"));
    } else if (exact_is(*line, "type", "event_msg")) {
      if (!prompt && exact_is(*p, "type", "user_message")) {
        if (auto m = text_of(p, "message")) prompt = prompt_title(*m);
      }
    }
    if (id && prompt) break;
  }
  if (!id) return std::nullopt;
  std::optional<std::string> t = title ? title : prompt;
  if (!t) return std::nullopt;
  return make(CLIAgent::Codex, std::move(*id), std::move(*t), std::move(cwd), std::move(branch), updated);
}

}  // namespace

std::optional<PastSession> read_codex(const Found& c, ScanStores*) { return codex_session(c.path, updated_of(c)); }

// Gives the Codex sessions of `out` the names that Codex's own "session_index.jsonl" holds for
// them, later lines winning. Only the names of these sessions are kept while the index is read,
// so what it costs is its text, however many names it holds.
void apply_codex_titles(const Roots& roots, const std::vector<std::string>&, ScanStores&,
                        std::vector<PastSession>& out) {
  TextMap<std::optional<std::string>> names;
  for (const PastSession& s : out)
    if (s.agent == CLIAgent::Codex) names.try_emplace(s.id);
  if (names.empty()) return;
  auto text = read_whole(join_path(roots.codex, "session_index.jsonl"), kCodexIndexLimit);
  if (!text || !unicode::is_valid_utf8(*text)) return;
  for (std::string_view raw : split_lines(*text)) {
    if (raw.size() > kCodexIndexLineLimit) continue;
    auto line = json_object(raw);
    if (!line) continue;
    auto id = text_of(*line, "id");
    auto name = text_of(*line, "thread_name");
    if (!id || !name) continue;
    if (auto it = names.find(std::string(*id)); it != names.end()) it->second = std::string(*name);
  }
  for (PastSession& s : out) {
    if (s.agent != CLIAgent::Codex) continue;
    if (const auto& name = names.at(s.id)) s.title = *name;
  }
}

}  // namespace wexo::host::history
