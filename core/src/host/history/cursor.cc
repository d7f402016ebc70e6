// Cursor's chats: a metadata file per chat, the chat's name in its store when the metadata has none.

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/digest.h"
#include "base/keyed_hash.h"
#include "base/log.h"
#include "base/unicode.h"
#include "host/history/readers_internal.h"

namespace wexo::host::history {

// Turns a chat's metadata file into a session in two stages. While one chat is read, its title
// comes from the metadata or else from its SQLite store, and a chat without a working directory
// carries its project folder's name in the branch field. Once all sessions are gathered,
// resolve_cursor_chats must run to swap that name for a directory whose key equals it, or to drop
// the chat.
std::optional<PastSession> parse_cursor(std::string id, std::string hash, const json::Value& meta,
                                        std::optional<std::string> title, std::uint64_t updated) {
  std::optional<std::string> cwd;
  if (meta.is_object()) {
    if (flag(&meta, "isSubagent")) return std::nullopt;
    const json::Value* conv = meta.get("hasConversation");
    // Only an explicit false drops the chat; a missing or non-boolean value lets it through.
    if (conv && conv->as_bool() && !*conv->as_bool()) return std::nullopt;
    cwd = owned(text_of(meta, "cwd"));
    const json::Value* ms = meta.get("updatedAtMs");
    // Milliseconds become whole seconds, rounded down: 1700000000999 gives 1700000000. Without the
    // field the caller's time stands.
    if (auto v = ms ? ms->as_u64() : std::nullopt) updated = *v / 1000;
  }
  if (!title || is_generic_title(*title)) return std::nullopt;
  std::optional<std::string> branch;
  if (!cwd) branch = std::move(hash);
  return make(CLIAgent::Cursor, std::move(id), std::move(*title), std::move(cwd), std::move(branch), updated);
}

namespace {

// Keeps a Cursor session with a working directory; gives one without its project's directory
// from the index, or drops it.
bool resolve_cursor(PastSession& s, const TextMap<std::string>& dirs) {
  if (s.agent != CLIAgent::Cursor || s.cwd) return true;
  // Taking the hash out also clears the field, so it never shows as a branch name.
  std::optional<std::string> hash = std::exchange(s.branch, std::nullopt);
  if (!hash) return false;
  auto it = dirs.find(*hash);
  if (it == dirs.end()) return false;
  s.cwd = it->second;
  return true;
}

// The path itself names the chat: for h/c/file the id is c and the project hash is h.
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
  // The store is opened only when the metadata gave no title, which spares a database read for the
  // other chats.
  if (!title) title = read_cursor(std::string(*chat), stores);
  return parse_cursor(std::move(*id), std::move(*hash), *meta, std::move(title), updated);
}

std::optional<std::string> cursor_name(const std::string& store, ScanStores* stores) {
  Db db = open_read_only(store, kCursorLimits, stores);
  if (!db || !plain_tables(db, {"meta"})) return std::nullopt;
  Stmt s = prepare(db.get(), "SELECT value FROM meta WHERE key = '0'");
  if (!s || ::sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  auto value = text_column(s.get(), 0);
  if (!value || !*value) return std::nullopt;
  std::string_view hex = unicode::trim(**value);
  // Two digits make a byte, so an odd length is refused; this also keeps hex[i + 1] within the
  // text.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "7B" gives 7 * 16 + 11 = 123, the opening brace of a JSON object.
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  auto doc = json::parse_decoded(bytes);
  if (!doc) return std::nullopt;
  return owned(text_of(*doc, "name"));
}

}  // namespace

std::optional<std::string> read_cursor(const std::string& chat_dir, ScanStores* stores) {
  const std::string store = join_path(chat_dir, "store.db");
  if (stores == nullptr) return cursor_name(store, nullptr);
  struct stat st {};
  if (::stat(store.c_str(), &st) != 0) return std::nullopt;
  // The key comes from the file's metadata, not its path, and is taken before the store is opened.
  const FileId key = file_id(st);
  if (auto it = stores->cursor_names.find(key); it != stores->cursor_names.end()) return it->second;
  const std::uint64_t cuts = stores->cuts;
  auto name = cursor_name(store, stores);
  // A name is remembered only if the count of cuts did not move during the read; otherwise a later
  // call reads the store again. A missing name is remembered too.
  if (stores->cuts == cuts) stores->cursor_names.emplace(key, name);
  return name;
}

std::optional<PastSession> read_cursor_chat(const Found& c, ScanStores* stores) {
  return cursor_session(c.path, updated_of(c), stores);
}

// The key is matched exactly against the folder name, so the path's spelling counts: "/a" and
// "/a/" give different keys.
Result<std::string> dir_key(std::string_view dir) {
  return digest::hex(digest::Algorithm::Md5, unicode::lossy(dir));
}

void resolve_cursor_chats(const Roots&, const std::vector<std::string>& known_dirs, ScanStores&,
                          std::vector<PastSession>& out) {
  // Without a Cursor session there is nothing to resolve, and no directory needs hashing.
  if (std::none_of(out.begin(), out.end(), [](const PastSession& s) { return s.agent == CLIAgent::Cursor; })) return;
  // A directory whose key cannot be computed resolves no chat: its sessions are left out, as
  // those of a directory nobody knows.
  TextMap<std::string> dirs;
  const auto add = [&](const std::string& dir) {
    auto key = dir_key(dir);
    // The first directory added under a key stays, so the known directories come before those of
    // the sessions.
    if (key) dirs.try_emplace(std::move(*key), dir);
    else log::warn("wexo_core::core::agent_history", "resolving Cursor chats: {}", key.error().to_string());
  };
  for (const std::string& d : known_dirs) add(d);
  // Sessions of every agent lend their directories, so a chat can be resolved through another
  // agent's work in the same project.
  for (const PastSession& s : out)
    if (s.cwd) add(*s.cwd);
  std::vector<PastSession> kept;
  kept.reserve(out.size());
  for (PastSession& s : out)
    if (resolve_cursor(s, dirs)) kept.push_back(std::move(s));
  out = std::move(kept);
}

}  // namespace wexo::host::history
