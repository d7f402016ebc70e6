// Factory Droid's session logs.

#include "host/history/readers_internal.h"

namespace wexo::host::history {

namespace {

// Scans the head of a log for the first session start and the first user prompt, and stops once it
// has both. The start must hold an id; its own title is used unless generic, and the prompt stands
// in for it.
std::optional<PastSession> parse_droid(std::string_view head, std::uint64_t updated) {
  std::optional<json::Value> start;
  std::optional<std::string> prompt;
  for (std::string_view raw : split_lines(head)) {
    if (start && prompt) break;
    auto line = json_object(raw);
    if (!line) continue;
    auto type = text_of(*line, "type");
    if (type == "session_start") {
      // The whole line is kept, since its id, title and cwd are read after the loop.
      if (!start) start = std::move(*line);
    } else if (type == "message" && !prompt && !has_key(&*line, "hookEventName")) {
      const json::Value* msg = line->get("message");
      if (text_of(msg, "role") == "user") {
        // The role test passed, so msg is not null here.
        const json::Value* content = msg->get("content");
        if (const auto t = content ? content_text(*content) : std::nullopt) prompt = prompt_title(*t);
      }
    }
  }
  if (!start) return std::nullopt;
  auto id = text_of(*start, "id");
  if (!id) return std::nullopt;
  std::optional<std::string> title;
  if (auto t = text_of(*start, "title"); t && !is_generic_title(*t)) title = std::string(*t);
  if (!title) title = prompt;
  if (!title) return std::nullopt;
  return make(CLIAgent::Droid, std::string(*id), std::move(*title), owned(text_of(*start, "cwd")), std::nullopt,
              updated);
}

}  // namespace

// Only the head is parsed, so a prompt beyond it is not found.
std::optional<PastSession> read_droid(const Found& c, ScanStores*) {
  auto e = ends(c.path, c.len);
  if (!e) return std::nullopt;
  return parse_droid(e->first, updated_of(c));
}

}  // namespace wexo::host::history
