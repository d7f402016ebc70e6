// Gemini CLI's chat logs, with the project root recorded beside its chats.

#include "base/unicode.h"
#include "host/history/readers_internal.h"

namespace wexo::host::history {

namespace {

// Visits the head and then the tail, so a later line replaces an earlier id or summary, while the
// first usable user prompt is kept. A session needs an id and either a summary or a prompt; a
// missing project root only leaves `cwd` empty.
std::optional<PastSession> parse_gemini(const std::string& path, std::string_view head, std::string_view tail,
                                       std::uint64_t updated) {
  std::optional<std::string> cwd;
  auto chats = parent_of(path);
  auto project = chats ? parent_of(*chats) : std::nullopt;
  if (project) {
    // For "/p/chats/a.json" the two steps up give "/p", and the root is read from
    // "/p/.project_root". A blank file counts as no root.
    if (auto root = read_whole_text(join_path(*project, ".project_root"), kProjectRootLimit)) {
      std::string_view t = unicode::trim(*root);
      if (!t.empty()) cwd = std::string(t);
    }
  }
  std::optional<std::string> id, summary, prompt;
  auto visit = [&](const json::Value& line) {
    // An update line nests its fields under "$set", so the id is looked for there when that key is
    // present. A summary is taken from such an update only.
    const json::Value* set = line.get("$set");
    if (auto s = text_of(set ? set : &line, "sessionId")) id = std::string(*s);
    if (auto s = text_of(set, "summary")) summary = std::string(*s);
    if (!prompt && text_of(line, "type") == "user") {
      const json::Value* content = line.get("content");
      if (const auto t = content ? content_text(*content) : std::nullopt) {
        // Input that begins with '/' or '?' leaves `prompt` unset, so a later user line can still
        // give the title.
        std::string_view lead = unicode::trim_start(*t);
        if (!lead.starts_with('/') && !lead.starts_with('?')) prompt = prompt_title(*t);
      }
    }
  };
  Lines l = parsed_ends(head, tail);
  for (const json::Value& line : l.head) visit(line);
  for (const json::Value& line : l.tail) visit(line);
  if (!id) return std::nullopt;
  std::optional<std::string> t = summary ? summary : prompt;
  if (!t) return std::nullopt;
  return make(CLIAgent::Gemini, std::move(*id), std::move(*t), std::move(cwd), std::nullopt, updated);
}

}  // namespace

std::optional<PastSession> read_gemini(const Found& c, ScanStores*) {
  auto e = ends(c.path, c.len);
  if (!e) return std::nullopt;
  return parse_gemini(c.path, e->first, e->second, updated_of(c));
}

}  // namespace wexo::host::history
