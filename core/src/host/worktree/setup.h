// A new worktree's setup script (".wexo/setup"), its environment and port, and the line that the
// new tab's shell runs: change into the worktree, run the script, then start the agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "json/ordered_map.h"
#include "records/cli_agent.h"

namespace wexo::host::worktree {

struct Setup {
  Path path;
  std::string sha256;  // lower-case hexadecimal digest of the script
  bool operator==(const Setup&) const = default;
};

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// The script in `dir` (at most 1 MiB); none when it cannot be read. Fails only where its digest
// cannot be computed.
Result<std::optional<Setup>> find_setup(Host& host, const Path& dir);
// The install command that `dir`'s lock file suggests, if any.
std::optional<std::string> hint(Host& host, const Path& dir);
// The first of ten ports a worktree of that name has to itself: 20000 to 29990 in steps of 10.
std::uint16_t port_base(std::string_view name);
// WEXO_ROOT_PATH, WEXO_WORKTREE_PATH, WEXO_WORKTREE_NAME and WEXO_PORT; none unless both paths
// are absolute and the worktree path ends in a name.
std::optional<EnvEntries> env(Host& host, const Path& root, const Path& worktree);
// The agent's launch command with the trimmed prompt as its first message, when it takes one.
std::string agent_line(records::CLIAgent agent, std::string_view prompt, const json::OrderedMap<std::string>& commands);
// "cd {cwd} && {setup} && {agent}" with every word from a path or value shell-quoted; none when
// there is neither a setup nor an agent.
std::optional<std::string> launch_line(const Path& cwd, const std::optional<std::pair<Path, EnvEntries>>& setup,
                                       const std::optional<std::string>& agent);

}  // namespace wexo::host::worktree
