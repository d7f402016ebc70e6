// CodeBuddy's transcripts.

#include "host/history/readers_internal.h"

namespace wexo::host::history {

// Builds a session from the two ends of a transcript: the opening lines give the working directory
// and the first real user prompt, a backward walk gives the titles. A custom title wins over a
// generated one, and that over the prompt; with none of the three there is no session.
std::optional<PastSession> parse_codebuddy(std::string id, std::string_view head, std::string_view tail,
                                           std::uint64_t updated) {
  Lines l = parsed_ends(head, tail);
  std::optional<std::string> cwd, prompt;
  for (const json::Value& line : l.head) {
    // Looked for before the filter below, so a line of any type can supply the directory, even
    // after the prompt is found.
    if (!cwd) cwd = owned(text_of(line, "cwd"));
    if (prompt || text_of(line, "type") != "message" || text_of(line, "role") != "user") continue;
    if (const json::Value* pd = line.get("providerData")) {
      if (flag(pd, "isMeta") || flag(pd, "skipRun") || flag(pd, "isCompactInternal") ||
          text_of(pd, "agent") == "compact" || has_key(pd, "teammateMessage"))
        continue;
    }
    const json::Value* content = line.get("content");
    if (const auto t = content ? content_text(*content) : std::nullopt) prompt = prompt_title(*t);
  }
  std::optional<std::string> custom, topic;
  backwards(l, [&](const json::Value& line) {
    auto type = text_of(line, "type");
    if (type == "custom-title" && !custom) custom = owned(text_of(line, "customTitle"));
    if (type == "ai-title" && !topic) topic = owned(text_of(line, "aiTitle"));
    // Shares one slot with "ai-title": walking backwards, whichever of the two was written last is
    // kept.
    if (type == "topic" && !topic) topic = owned(text_of(line, "topic"));
    return false;
  });
  std::optional<std::string> t = custom ? custom : topic ? topic : prompt;
  if (!t) return std::nullopt;
  return make(CLIAgent::CodeBuddy, std::move(id), std::move(*t), std::move(cwd), std::nullopt, updated);
}

std::optional<PastSession> read_codebuddy(const Found& c, ScanStores*) {
  auto t = transcript(c);
  if (!t) return std::nullopt;
  return parse_codebuddy(std::move(t->id), t->head, t->tail, updated_of(c));
}

}  // namespace wexo::host::history
