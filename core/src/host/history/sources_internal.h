// The sources of past sessions, one row per agent: where below its directory its session files
// lie, the reader of their format, and what the scan does with its sessions once every file is
// read. Discovery, reading and the scan's later steps all go by this table, so that a new source
// is a row here and a file for its format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/history/history.h"

namespace wexo::host::history {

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

// What the scan does once the session files are read: the scan's sessions so far in `out`, the
// directories the caller knows, and the budget of the stores the scan reads.
using Finish = void (*)(const Roots& roots, const std::vector<std::string>& known_dirs, ScanStores& stores,
                        std::vector<PastSession>& out);

struct Source {
  CLIAgent agent;
  std::string Roots::* root;  // the agent's directory
  Layout layout;
  std::optional<PastSession> (*read)(const Found& candidate, ScanStores* stores) = nullptr;
  Finish finish = nullptr;
};

// Every source, in the order discovery lists them (the first found wins among equally new files)
// and their finishing steps run.
const std::vector<Source>& sources();
// The source of an agent's files; none for an agent without session files.
const Source* source_of(CLIAgent agent);

}  // namespace wexo::host::history
