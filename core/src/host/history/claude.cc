// Claude Code's transcripts, which Qoder CLI (both editions) writes in the same format.

#include "host/history/readers_internal.h"

namespace wexo::host::history {

namespace {

// The Claude transcript's prompt: a string content, or the first array element whose exact type is
// "text" with a string text.
std::optional<std::string_view> claude_prompt(const json::Value& line) {
  const json::Value* msg = line.get("message");
  const json::Value* content = msg ? msg->get("content") : nullptr;
  if (content == nullptr) return std::nullopt;
  if (const auto s = content->as_string()) return s;
  if (const json::Array* a = content->as_array()) {
    for (const json::Value& e : *a) {
      // An element of another type, or one whose text is not a string, is passed over: an image
      // followed by a text yields the text.
      if (!e.is_object() || !exact_is(e, "type", "text")) continue;
      const json::Value* t = e.get("text");
      if (t && t->is_string()) return t->as_string();
    }
  }
  return std::nullopt;
}

// Takes the working directory, branch and prompt from the head, where the first value found for
// each is kept, and the titles from both ends, walked backwards. Without any title or prompt there
// is no session.
std::optional<PastSession> parse_claude(std::string id, std::string_view head, std::string_view tail, CLIAgent agent,
                                       std::uint64_t updated) {
  std::optional<std::string> cwd, branch, prompt;
  for (std::string_view raw : split_lines(head)) {
    // Once all three are known, the remaining lines of the head need no parsing.
    if (cwd && branch && prompt) break;
    auto line = json_object(raw);
    if (!line) continue;
    if (!cwd) cwd = owned(text_of(*line, "cwd"));
    if (!branch) branch = branch_of(*line);
    // A user line with any of these flags set does not supply the prompt, so the search goes on to
    // a later one.
    if (!prompt && exact_is(*line, "type", "user") && !flag(&*line, "isMeta") && !flag(&*line, "isSidechain") &&
        !flag(&*line, "isCompactSummary") && !flag(&*line, "isVisibleInTranscriptOnly")) {
      if (const auto p = claude_prompt(*line)) prompt = prompt_title(*p);
    }
  }
  std::optional<std::string> custom, summary;
  // A custom title outranks the others, so finding one ends the walk. "ai-title" and "summary"
  // lines share one slot: whichever is met first fills it, and the walk goes on in case a custom
  // title follows.
  backwards(parsed_ends(head, tail), [&](const json::Value& line) {
    if (exact_is(line, "type", "custom-title")) {
      custom = owned(text_of(line, "customTitle"));
      return custom.has_value();
    }
    if (!summary && exact_is(line, "type", "ai-title")) summary = owned(text_of(line, "aiTitle"));
    if (!summary && exact_is(line, "type", "summary")) summary = owned(text_of(line, "summary"));
    return false;
  });
  std::optional<std::string> title = custom ? custom : summary ? summary : prompt;
  if (!title) return std::nullopt;
  return make(agent, std::move(id), std::move(*title), std::move(cwd), std::move(branch), updated);
}

}  // namespace

std::optional<PastSession> read_claude(const Found& c, ScanStores*) {
  auto t = transcript(c);
  if (!t) return std::nullopt;
  // Only the id is moved out; `t` stays alive during the call, which still reads its head and
  // tail.
  return parse_claude(std::move(t->id), t->head, t->tail, c.agent, updated_of(c));
}

}  // namespace wexo::host::history
