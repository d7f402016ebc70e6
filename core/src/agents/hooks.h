// Read-only inspection of the status hooks that the desktop application installs into coding
// agents: for one agent on one machine, whether everything the desktop application would write
// for its current executable is there (installed), something of it is there but differs
// (outdated), or nothing of it can be found (not installed). Nothing is written, cached or
// reported as an error: every file that cannot be read or understood counts as not installed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "agents/hook_agent.h"
#include "host/host.h"

namespace wexo::agents {

// Files bigger than this are not read.
inline constexpr std::uint64_t kHookFileLimit = 4 * 1024 * 1024;

// The place of one inspection.
struct HookTarget {
  std::string home;  // the user's home directory on the inspected machine
  std::string exe;   // the desktop application's executable, which installed hooks run
  host::HostHandle host;

  // This machine's target, the home from HOME (used as given, even empty); none when HOME is
  // not set.
  static std::optional<HookTarget> local_for_exe(host::HostHandle host, std::string exe);

  // XDG_CONFIG_HOME when this is the local host and it is set and not empty, else ~/.config.
  std::string xdg_config_dir() const;
  // `home` joined with each component in turn by the host.
  std::string below_home(std::initializer_list<std::string_view> components) const;
  // The value of an agent's directory variable: consulted on the local host only, and only when
  // set and not empty.
  std::optional<std::string> override_var(const char* name) const;
};

// One lifecycle event of an agent and the hook event name its hook passes.
struct EventPair {
  std::string_view agent_event;
  std::string_view hook_event;
};

HooksState hooks_state(const HookTarget& target, HookAgent agent);

// "\"{exe}\" agent-hook {slug} {event}", the executable shown lossily and not escaped.
std::string hook_command(std::string_view exe, HookAgent agent, std::string_view event);
// "agent-hook {slug}": a text containing it is taken to be the desktop application's.
std::string hook_marker(HookAgent agent);
// The executable as a JSON string literal, for the plug-in and extension sources.
std::string exe_literal(std::string_view exe);

// The file's text when it can be read within the limit and is UTF-8.
std::optional<std::string> read_hook_file(const HookTarget& target, const std::string& path);

// A file the desktop application writes whole: equal to `expected` → installed; holding the
// agent's marker → outdated; else (or unreadable) → not installed.
HooksState owned_file_state(const HookTarget& target, const std::string& path, std::string_view expected,
                            HookAgent agent);

}  // namespace wexo::agents
