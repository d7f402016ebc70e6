// Cursor's chats: a metadata file per chat, the chat's name in its store when the metadata has none.

#include "host/history/readers_internal.h"

namespace wexo::host::history {

std::optional<PastSession> parse_cursor(std::string id, std::string hash, const json::Value& meta,
                                        std::optional<std::string> title, std::uint64_t updated) {
  std::optional<std::string> cwd;
  if (meta.is_object()) {
    if (flag(&meta, "isSubagent")) return std::nullopt;
    const json::Value* conv = meta.get("hasConversation");
    if (conv && conv->as_bool() && !*conv->as_bool()) return std::nullopt;
    cwd = owned(text_of(meta, "cwd"));
    const json::Value* ms = meta.get("updatedAtMs");
    if (auto v = ms ? ms->as_u64() : std::nullopt) updated = *v / 1000;
  }
  if (!title || is_generic_title(*title)) return std::nullopt;
  std::optional<std::string> branch;
  if (!cwd) branch = std::move(hash);
  return make(CLIAgent::Cursor, std::move(id), std::move(*title), std::move(cwd), std::move(branch), updated);
}

namespace {

std::optional<PastSession> cursor_session(const std::string& path, std::uint64_t updated, ScanStores* stores) {
  auto chat = parent_of(path);
  if (!chat) return std::nullopt;
  auto id = plain_name(*chat);
  auto project = parent_of(*chat);
  auto hash = project ? plain_name(*project) : std::nullopt;
  if (!id || !hash) return std::nullopt;
  auto text = read_whole_text(path, kRecordLimit);
  if (!text) return std::nullopt;
  auto meta = json::parse_decoded(*text);
  if (!meta) return std::nullopt;
  std::optional<std::string> title = owned(str_field(*meta));
  if (!title) title = read_cursor(std::string(*chat), stores);
  return parse_cursor(std::move(*id), std::move(*hash), *meta, std::move(title), updated);
}

}  // namespace

std::optional<PastSession> read_cursor_chat(const Found& c, ScanStores* stores) {
  return cursor_session(c.path, updated_of(c), stores);
}

}  // namespace wexo::host::history
