// The reading conventions of the format readers: the small files they read whole, the texts they
// take apart, and `read`, which hands a candidate to its format's reader. The ends of the
// line-oriented files are read in ends.cc.
#include <fmt/format.h>

#include "base/log.h"
#include "base/unicode.h"
#include "host/history/readers_internal.h"
#include "host/history/sources_internal.h"
#include "settings/atomic_write.h"

namespace wexo::host::history {

namespace {

// The last component of a path.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b/" gives "b", and "/" gives an empty name.
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The path without its last component; none when there is no parent.
std::optional<std::string_view> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  // A bare name such as "a" has the empty path as its parent; an empty path has none.
  if (slash == std::string_view::npos) return path.empty() ? std::nullopt : std::optional<std::string_view>("");
  if (path == "/") return std::nullopt;
  // The root's slash is kept, so "/a" gives "/" while "/a/b" gives "/a".
  return path.substr(0, slash == 0 ? 1 : slash);
}

// A plain name in valid UTF-8: the last component, not ".", ".." or empty.
std::optional<std::string> plain_name(std::string_view path) {
  std::string_view n = last_component(path);
  if (n.empty() || n == "." || n == ".." || n == "/" || !unicode::is_valid_utf8(n)) return std::nullopt;
  return std::string(n);
}

// Drops only the last extension: "a.tar.gz" gives "a.tar". A leading dot starts no extension, so
// ".env" stays whole, and ".." is kept from being cut to ".".
std::optional<std::string> file_stem(std::string_view path) {
  std::string_view n = last_component(path);
  if (n.empty() || n == "/" || n == ".") return std::nullopt;
  std::size_t dot = n.rfind('.');
  if (n != ".." && dot != std::string_view::npos && dot != 0) n = n.substr(0, dot);
  if (!unicode::is_valid_utf8(n)) return std::nullopt;
  return std::string(n);
}

// Text that is not valid UTF-8 is refused as a whole, not repaired, so callers can treat the
// result as text without checking again.
std::optional<std::string> read_whole_text(const std::string& path, std::size_t limit) {
  auto s = read_whole(path, limit);
  if (!s || !unicode::is_valid_utf8(*s)) return std::nullopt;
  return s;
}

Lines parsed_ends(std::string_view head, std::string_view tail) { return {json_lines(head), json_lines(tail)}; }

PastSession make(CLIAgent agent, std::string id, std::string title, std::optional<std::string> cwd,
                 std::optional<std::string> branch, std::uint64_t updated) {
  return PastSession{agent, std::move(id), std::move(cwd), std::move(title), std::move(branch), updated};
}

// "HEAD" is what git reports for a detached checkout, so it is not taken as a branch name.
std::optional<std::string> branch_of(const json::Value& line) {
  auto b = text_of(line, "gitBranch");
  if (!b || *b == "HEAD") return std::nullopt;
  return std::string(*b);
}

// A time before 1970 becomes 0; cast directly, -1 would turn into the largest 64-bit value and
// sort as the newest session.
std::uint64_t updated_of(const Found& c) { return c.mtime.secs < 0 ? 0 : static_cast<std::uint64_t>(c.mtime.secs); }

// The id is worked out first, so a file whose name gives none is never opened for its ends.
std::optional<Transcript> transcript(const Found& c) {
  auto id = file_stem(c.path);
  if (!id) return std::nullopt;
  auto e = ends(c.path, c.len);
  if (!e) return std::nullopt;
  return Transcript{std::move(*id), std::move(e->first), std::move(e->second)};
}

std::optional<std::string> read_whole(const std::string& path, std::size_t limit) {
  before_read();
  auto bytes = settings::read_file(path, limit);
  if (!bytes) {
    // Only an oversized file is logged. Other failures just return none, so a project without a
    // ".project_root" file causes no warning.
    if (bytes.error().kind() == ErrorKind::FileTooLarge)
      log::warn("wexo_core::core::agent_history",
                "listing past sessions: {} is larger than {}, which is all that is read of it; it is passed over",
                unicode::lossy(path), amount(limit));
    return std::nullopt;
  }
  return std::move(*bytes);
}

// Uses the largest unit that divides the amount exactly and never rounds: 2097152 gives "2 MiB",
// 2048 gives "2 KiB" and 1536 gives "1536 bytes".
std::string amount(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes % (1 << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

// Strips leading context blocks, then takes the first line that is not blank, cut to 120
// characters. None means the text holds nothing fit for a title, and the readers that walk a log
// then go on to a later prompt.
std::optional<std::string> prompt_title(std::string_view prompt) {
  static constexpr std::string_view kBlocks[] = {"system-reminder", "system_reminder", "hook_context",
                                                 "loaded_context", "session_context"};
  std::string_view t = unicode::trim(prompt);
  // Starts over with all names after each block removed, so blocks may come in any order and
  // number: "<hook_context>x</hook_context><system-reminder>y</system-reminder>Fix it" becomes
  // "Fix it". Each round shortens `t`, so the loop ends.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view name : kBlocks) {
      std::string open = "<" + std::string(name) + ">";
      std::string close = "</" + std::string(name) + ">";
      if (!t.starts_with(open)) continue;
      std::size_t end = t.find(close, open.size());
      if (end == std::string_view::npos) continue;
      t = unicode::trim_start(t.substr(end + close.size()));
      again = true;
      break;
    }
  }
  // A block that was never closed is still there and is rejected by the '<' test, as is text that
  // opens with any other tag.
  if (t.empty() || t.starts_with('<') || t.starts_with("Caveat:")) return std::nullopt;
  std::string_view line, rest = t;
  while (true) {
    std::size_t nl = rest.find('\n');
    // With no newline left, `nl` is npos and substr takes all the rest, so the last line is looked
    // at before the loop ends.
    line = unicode::trim(rest.substr(0, nl));
    if (!line.empty() || nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (line.empty()) return std::nullopt;
  std::string out;
  std::size_t count = 0;
  bool cut = false;
  unicode::for_each_scalar(line, [&](char32_t c) {
    // Counts Unicode scalars, not bytes, so no character is split. A line of exactly 120 stays as
    // it is; one of 121 keeps 120 and gains the ellipsis.
    if (count == 120) {
      cut = true;
      return;
    }
    unicode::append_utf8(out, c);
    ++count;
  });
  if (cut) out += "\u2026";
  return out;
}

// Takes a plain string as it is, or the first text element of an array. The result is a view into
// `content`, which must outlive it.
std::optional<std::string_view> content_text(const json::Value& content) {
  if (const auto s = content.as_string()) return s;
  if (const json::Array* a = content.as_array()) {
    for (const json::Value& e : *a) {
      if (!e.is_object()) continue;
      const json::Value* text = e.get("text");
      if (text == nullptr || !text->is_string()) continue;
      const json::Value* type = e.get("type");
      const std::optional<std::string_view> ts = type ? type->as_string() : std::nullopt;
      // An element with no type, or one that is not a string, is accepted as text; any other named
      // type is passed over.
      if (!ts || *ts == "text" || *ts == "input_text") return text->as_string();
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> str_field(const json::Value& value) { return text_of(value, "title"); }

ReadHook set_read_hook_for_testing(ReadHook hook) {
  const ReadHook before = read_hook.exchange(hook);
  // Store reads are switched along with the hook, so passing nullptr turns off both.
  hook_store_reads(hook != nullptr);
  return before;
}

std::optional<PastSession> read(const Found& c, ScanStores* stores) {
  const Source* source = source_of(c.agent);
  // An agent without a source, or whose source has no per-file reader, gives no session.
  if (source == nullptr || source->read == nullptr) return std::nullopt;
  return source->read(c, stores);
}

}  // namespace wexo::host::history
