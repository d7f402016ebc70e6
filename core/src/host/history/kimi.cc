// Kimi Code's session state: one JSON record per session directory.

#include "host/history/readers_internal.h"

namespace wexo::host::history {

// Gives no session for a document that is not a JSON object, for an archived record, or where
// neither the title nor the last prompt yields a usable title.
std::optional<PastSession> parse_kimi(std::string fallback_id, std::string_view document, std::uint64_t updated) {
  auto doc = json::parse_decoded(document);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (flag(&*doc, "archived")) return std::nullopt;
  std::optional<std::string> title;
  // A generic title counts as none, which lets the last prompt take its place.
  if (auto t = text_of(*doc, "title"); t && !is_generic_title(*t)) title = std::string(*t);
  if (!title) {
    if (auto p = text_of(*doc, "lastPrompt")) title = prompt_title(*p);
  }
  if (!title) return std::nullopt;
  // The record's own id wins over the directory name.
  std::string id = text_of(*doc, "id") ? std::string(*text_of(*doc, "id")) : std::move(fallback_id);
  std::optional<std::string> cwd = owned(text_of(*doc, "cwd"));
  if (!cwd) cwd = owned(text_of(*doc, "workDir"));
  return make(CLIAgent::Kimi, std::move(id), std::move(*title), std::move(cwd), std::nullopt, updated);
}

std::optional<PastSession> read_kimi(const Found& c, ScanStores*) {
  auto doc = read_whole_text(c.path, kRecordLimit);
  if (!doc) return std::nullopt;
  // For "/s/abc/state.json" the fallback id is "abc". A directory without a plain UTF-8 name ends
  // the read here, even if the record carries an id.
  auto dir = parent_of(c.path);
  auto fallback = dir ? plain_name(*dir) : std::nullopt;
  if (!fallback) return std::nullopt;
  return parse_kimi(std::move(*fallback), *doc, updated_of(c));
}

}  // namespace wexo::host::history
