// What the format readers share: the files' ends and whole small files, prompt titles, the bounds
// of the side files read whole, the path and text helpers every format uses, and one reader per
// format. Each format lives in a file of its own (claude.cc, codex.cc, ...), and takes a
// candidate to its session or to none.
#pragma once

#include <limits.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/history/history.h"
#include "host/history/sources_internal.h"
#include "host/history/sqlite_internal.h"
#include "host/history/text_internal.h"
#include "json/value.h"

namespace wexo::host::history {

// The test seam's function (history.h), called by `before_read` ahead of every read.
inline std::atomic<ReadHook> read_hook{nullptr};
inline void before_read() {
  if (const ReadHook hook = read_hook.load(std::memory_order_relaxed)) hook();
}

// Every file below is opened without waiting and read only when it is a regular file: a FIFO,
// socket or device in an agent's folder gives no session rather than a scan that never ends.

// A whole small file; none when it cannot be read or holds more than `limit` bytes (the rest of
// such a file is not read, and a warning names it).
std::optional<std::string> read_whole(const std::string& path, std::size_t limit);

// How much of its start `opening_lines` reads of a file. A line is read whole when the lines
// before it hold less than `window`. A line of `keep` bytes or more has each of its JSON strings
// shortened to its first `keep` bytes, the 64 KiB of a head: a string that a head could hold is
// kept whole, and a prompt's title lies in its first characters. A line past a bound is passed
// over, with a warning: one that holds more than `line` bytes so shortened (4 MiB, as a
// session's own record, of which the JSON reader makes some 40 MB at worst), or one that runs
// past the first `read` bytes of the file (64 MiB, some tens of milliseconds of reading). An
// agent writes a screenshot pasted into a prompt as Base64 inside the prompt's line, a few
// megabytes at most (the models take no larger images): dozens of them fit within both.
struct OpeningBounds {
  std::size_t window;
  std::size_t keep = 64 << 10;
  std::size_t line = 4 << 20;
  std::uint64_t read = 64 << 20;
};
// Answers whether more lines are wanted.
using LineFn = std::function<bool(std::string_view line)>;
// Hands `take` the lines at the start of an open file (`path` names it in warnings), in order, each
// as text with invalid UTF-8 replaced and without its line feed, until the lines reach the window,
// `take` wants no more or the file ends. A line that a bound cuts, and one that is cut by the end
// of the file inside a string, is passed over.
Result<void> opening_lines(int fd, std::string_view path, const OpeningBounds& bounds, const LineFn& take);

// A file's two ends: the lines that begin in its first 64 KiB (`opening_lines`), joined by line
// feeds, and, for a file longer than 64 KiB, the last 128 KiB below `len` (the length the caller
// measured) as text with invalid UTF-8 replaced.
Result<std::pair<std::string, std::string>> ends(const std::string& path, std::uint64_t len);

// A bound as a user reads it: "4 MiB", "64 KiB", "100 bytes".
std::string amount(std::uint64_t bytes);

// A one-line title (at most 120 characters and an ellipsis) from a user prompt, after leading
// context blocks are stripped; none when the prompt is no usable title.
std::optional<std::string> prompt_title(std::string_view prompt);
// The text of a message content value: a string, or the first text element of an array.
std::optional<std::string_view> content_text(const json::Value& content);
// The value's "title" text, trimmed and non-empty.
std::optional<std::string_view> str_field(const json::Value& value);

// The format readers that take texts rather than files.
std::optional<PastSession> parse_qwen(std::string id, std::string_view head, std::string_view tail,
                                      std::uint64_t updated);
std::optional<PastSession> parse_codebuddy(std::string id, std::string_view head, std::string_view tail,
                                           std::uint64_t updated);
std::optional<PastSession> parse_kimi(std::string fallback_id, std::string_view document, std::uint64_t updated);
std::optional<PastSession> parse_cursor(std::string id, std::string hash, const json::Value& meta,
                                        std::optional<std::string> title, std::uint64_t updated);

// Lower-case hexadecimal MD5 of a directory's text, the key of Cursor's project directories;
// fails only where the digest cannot be computed.
Result<std::string> dir_key(std::string_view dir);

// The side files read whole, each within what it is for. A session's own record (Kimi's state,
// Cursor's metadata) is a handful of fields, a prompt and what an agent keeps beside them: it
// gets the 4 MiB that the hook inspection allows any agent's file (the JSON reader holds some
// 25 bytes per value, so the worst such file costs about 40 MB). A project-root file names one
// directory: a path, at most PATH_MAX bytes with its line feed. Copilot's workspace file is a few
// short fields; its bound is also what bounds the YAML parser, which holds about a kilobyte per
// node (64 KiB of the smallest keys cost some 15 MB, where 23 MB of them cost 1.9 GB).
inline constexpr std::size_t kRecordLimit = 4 << 20;
inline constexpr std::size_t kProjectRootLimit = PATH_MAX;
inline constexpr std::size_t kWorkspaceLimit = 64 << 10;

// The path without its last component; none when there is no parent.
std::optional<std::string_view> parent_of(std::string_view path);
// A plain name in valid UTF-8: the last component, not ".", ".." or empty.
std::optional<std::string> plain_name(std::string_view path);
// The last component without its extension, in valid UTF-8.
std::optional<std::string> file_stem(std::string_view path);
// `read_whole`, and none unless the text is valid UTF-8.
std::optional<std::string> read_whole_text(const std::string& path, std::size_t limit);

// The JSON objects of a file's two ends.
struct Lines {
  std::vector<json::Value> head, tail;
};
Lines parsed_ends(std::string_view head, std::string_view tail);

// Calls f for the tail's lines from last to first, then the head's, until f answers true.
template <class F>
void backwards(const Lines& l, F&& f) {
  for (auto it = l.tail.rbegin(); it != l.tail.rend(); ++it)
    if (f(*it)) return;
  for (auto it = l.head.rbegin(); it != l.head.rend(); ++it)
    if (f(*it)) return;
}

PastSession make(CLIAgent agent, std::string id, std::string title, std::optional<std::string> cwd,
                 std::optional<std::string> branch, std::uint64_t updated);

// The line's "gitBranch", unless it is empty or a detached "HEAD".
std::optional<std::string> branch_of(const json::Value& line);

// The candidate's time as a session's last activity: whole seconds, none before the epoch.
std::uint64_t updated_of(const Found& c);

// A transcript named after its session: the file's stem and its two ends.
struct Transcript {
  std::string id, head, tail;
};
std::optional<Transcript> transcript(const Found& c);

// The readers, one per format. `stores` is the scan's, for the formats that read SQLite stores.
std::optional<PastSession> read_claude(const Found& c, ScanStores* stores);
std::optional<PastSession> read_codex(const Found& c, ScanStores* stores);
std::optional<PastSession> read_qwen(const Found& c, ScanStores* stores);
std::optional<PastSession> read_codebuddy(const Found& c, ScanStores* stores);
std::optional<PastSession> read_gemini(const Found& c, ScanStores* stores);
std::optional<PastSession> read_pi(const Found& c, ScanStores* stores);
std::optional<PastSession> read_kimi(const Found& c, ScanStores* stores);
std::optional<PastSession> read_copilot(const Found& c, ScanStores* stores);
std::optional<PastSession> read_droid(const Found& c, ScanStores* stores);
std::optional<PastSession> read_cursor_chat(const Found& c, ScanStores* stores);

// The scan's steps after the files are read (see `Finish`).
// Gives the Codex sessions the names that Codex's own index holds for them.
void apply_codex_titles(const Roots& roots, const std::vector<std::string>& known_dirs, ScanStores& stores,
                        std::vector<PastSession>& out);
// Gives the Cursor chats without a directory their project's, found among the known directories
// and the other sessions' by its key; drops those whose project is not found.
void resolve_cursor_chats(const Roots& roots, const std::vector<std::string>& known_dirs, ScanStores& stores,
                          std::vector<PastSession>& out);

}  // namespace wexo::host::history
