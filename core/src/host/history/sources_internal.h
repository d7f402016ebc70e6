// The sources of past sessions, one row per agent: where below its directory its session files
// lie, the reader of their format, and what the scan does with its sessions once every file is
// read. Discovery, reading and the scan's later steps all go by this table, so that a new source
// is a row here, a file for its format, and its directory: a field of `Roots` with its row in
// roots.cc (the default below home and the variable that replaces it).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/history/roots.h"
#include "records/host_records.h"
#include "records/session_state.h"

namespace wexo::host::history {

using records::CLIAgent;
using records::PastSession;

struct ScanStores;

// The most sessions a scan returns, and so the most candidate files it reads.
inline constexpr std::size_t kMaxSessions = 500;

// A candidate session file before it is read: its metadata as the directory listing saw it
// (without following a symbolic link) and the agent whose format it is in.
struct Found {
  std::string path;
  MTime mtime;
  std::uint64_t len = 0;
  CLIAgent agent = CLIAgent::Claude;
  bool operator==(const Found&) const = default;
};

// Whether `a` is later than `b`.
inline bool newer(const MTime& a, const MTime& b) { return a.secs != b.secs ? a.secs > b.secs : a.nanos > b.nanos; }

// How a source's session files lie below its directory.
struct Layout {
  enum class Walk {
    None,      // no session files: the source has a step of its own (a database, say)
    Projects,  // <dir>/<any entry, links followed>/<regular file with the extension "jsonl">
    Tree,      // <dir> at every depth, never through a link: any non-directory with that extension
    Files,     // <dir>: the regular files (not links) whose UTF-8 names pass `name`
  } walk = Walk::None;
  // The directories below the agent's, walked in this order: components joined by "/", where
  // "*" stands for each sub-directory (never a link) of the directory so far.
  std::vector<std::string_view> dirs;
  bool (*name)(std::string_view) = nullptr;
};

// What the scan does once the session files and stores are read: the scan's sessions so far in
// `out`, the directories the caller knows, and the scan's budget.
using Finish = void (*)(const Roots& roots, const std::vector<std::string>& known_dirs, ScanStores& stores,
                        std::vector<PastSession>& out);

struct Source {
  CLIAgent agent;
  std::string Roots::* root;  // the agent's directory
  Layout layout;
  std::optional<PastSession> (*read)(const Found& candidate, ScanStores* stores) = nullptr;
  Finish finish = nullptr;
  // The sessions of a source that keeps them in stores of its own (OpenCode's databases), read
  // with the scan's budget; they follow the files' sessions, and the finishing steps see them.
  std::vector<PastSession> (*pass)(const Roots& roots, ScanStores* stores) = nullptr;
};

// The candidate files of the agents that keep one file per session, source by source: of them all,
// the kMaxSessions newest (the first found among equally new ones), in the order they were found.
std::vector<Found> discover(const Roots& roots);
// The regular files (not symbolic links) directly in a directory whose UTF-8 names pass the test.
void files_in_dir(const std::string& dir, const std::function<bool(std::string_view)>& test, std::vector<Found>& out);

struct ScanStores;
// A candidate's session; `stores`, when given, is the scan's, whose budget and memory of stores
// already read any SQLite store of the candidate's shares.
std::optional<PastSession> read(const Found& candidate, ScanStores* stores = nullptr);

// `scan` held to a budget of `steps` and `time` of its own in place of the usual one.
std::vector<PastSession> scan(const Roots& roots, const std::vector<std::string>& known_dirs, std::uint64_t steps,
                              std::chrono::milliseconds time);

// Every source, in the order discovery lists them (the first found wins among equally new files),
// the scan reads them and their finishing steps run.
const std::vector<Source>& sources();
// The source of an agent's files; none for an agent without session files.
const Source* source_of(CLIAgent agent);

}  // namespace wexo::host::history
