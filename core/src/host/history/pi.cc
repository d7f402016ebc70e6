// The session logs of pi and Oh My Pi, which share one format.

#include "host/history/readers_internal.h"

namespace wexo::host::history {

namespace {

// Goes forwards through the head for the id, directory, title and first prompt, then backwards for
// the latest name and compaction summary. Without an id, or with none of the four possible titles,
// there is no session.
std::optional<PastSession> parse_pi(std::string_view head, std::string_view tail, CLIAgent agent,
                                   std::uint64_t updated) {
  Lines l = parsed_ends(head, tail);
  std::optional<std::string> id, cwd, title, prompt;
  for (const json::Value& line : l.head) {
    auto type = text_of(line, "type");
    if (!type) continue;
    if (*type == "title") {
      // The first title that is not generic is kept, whether it stands on a title line or on the
      // session line.
      if (!title) {
        auto t = text_of(line, "title");
        if (t && !is_generic_title(*t)) title = std::string(*t);
      }
    } else if (*type == "session") {
      // Until an id is found, each session line overwrites both id and `cwd`, so the two come from
      // the same line.
      if (!id) {
        id = owned(text_of(line, "id"));
        cwd = owned(text_of(line, "cwd"));
        if (!title) {
          auto t = text_of(line, "title");
          if (t && !is_generic_title(*t)) title = std::string(*t);
        }
      }
    } else if (*type == "message") {
      const json::Value* msg = line.get("message");
      // `msg` is dereferenced only after its role has matched, which a line without a message
      // cannot do.
      if (!prompt && text_of(msg, "role") == "user") {
        const json::Value* content = msg->get("content");
        if (const auto t = content ? content_text(*content) : std::nullopt) prompt = prompt_title(*t);
      }
    }
  }
  std::optional<std::string> summary, name;
  backwards(l, [&](const json::Value& line) {
    auto type = text_of(line, "type");
    if (type == "compaction" && !summary) summary = owned(text_of(line, "shortSummary"));
    if (type == "session_info" && !name) name = owned(text_of(line, "name"));
    // Never asks to stop, because either of the two values may still be found further back.
    return false;
  });
  if (!id) return std::nullopt;
  // A name set for the session beats a recorded title, then comes the compaction summary, and the
  // first prompt is the last resort.
  std::optional<std::string> t = name ? name : title ? title : summary ? summary : prompt;
  if (!t) return std::nullopt;
  return make(agent, std::move(*id), std::move(*t), std::move(cwd), std::nullopt, updated);
}

}  // namespace

std::optional<PastSession> read_pi(const Found& c, ScanStores*) {
  auto e = ends(c.path, c.len);
  if (!e) return std::nullopt;
  return parse_pi(e->first, e->second, c.agent, updated_of(c));
}

}  // namespace wexo::host::history
