/*
 * Judges from TOML text alone whether an agent's hook commands are absent, stale or current. Both
 * checks parse the text, pick out the commands that contain the agent's marker, and compare them
 * exactly with what hook_command builds for the given exe and each event. Text that does not parse
 * gives NotInstalled, the same answer as a file without a marked command. Nothing is written and
 * no state is kept between calls.
 */
#include "agents/hooks_toml_internal.h"

#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "base/error.h"

namespace wexo::agents {
namespace {

std::optional<toml::table> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// Null covers both a missing key and a value that is not a string. The result points into `t`, so
// it must not outlive the parsed document.
const std::string* string_at(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  const toml::value<std::string>* s = n != nullptr ? n->as_string() : nullptr;
  return s != nullptr ? &s->get() : nullptr;
}

bool contains(const std::string* s, std::string_view needle) {
  return s != nullptr && s->find(needle) != std::string::npos;
}

// One event's commands in jcode's [hooks] table: a string, or an array of strings; anything
// else is refused (the desktop application leaves such an entry alone).
Result<std::vector<std::string>> jcode_commands(const toml::node& item) {
  if (const auto* s = item.as_string()) return std::vector<std::string>{s->get()};
  if (const toml::array* a = item.as_array()) {
    std::vector<std::string> out;
    for (const toml::node& e : *a) {
      const auto* s = e.as_string();
      if (s == nullptr) return fail(ErrorKind::InvalidData, "jcode hook commands must be strings; not touching it");
      out.push_back(s->get());
    }
    return out;
  }
  return fail(ErrorKind::InvalidData, "jcode hook must be a string or an array of strings; not touching it");
}

}  // namespace

HooksState toml_hooks_state(std::string_view text, HookAgent agent, std::string_view exe,
                            std::span<const EventPair> events) {
  auto doc = parse_toml(text);
  if (!doc) return HooksState::NotInstalled;
  const std::string marker = hook_marker(agent);
  // Only [[hooks]] sections hold entries: an inline array of tables is not the agent's form.
  std::vector<const toml::table*> kept;
  if (const toml::array* hooks = doc->get_as<toml::array>("hooks")) {
    for (const toml::node& e : *hooks) {
      const toml::table* t = e.as_table();
      // One such element voids the whole array: marked tables already kept are dropped too, and
      // the answer becomes NotInstalled.
      if (t == nullptr || t->is_inline()) {
        kept.clear();
        break;
      }
      if (contains(string_at(*t, "command"), marker)) kept.push_back(t);
    }
  }
  if (kept.empty()) return HooksState::NotInstalled;
  // The loop below only looks for expected pairs, so a surplus has to be caught here: with five
  // events, six marked tables are Outdated even if five of them match.
  if (kept.size() != events.size()) return HooksState::Outdated;
  for (const EventPair& pair : events) {
    const std::string command = hook_command(exe, agent, pair.hook_event);
    bool found = false;
    for (const toml::table* t : kept) {
      const std::string* event = string_at(*t, "event");
      const std::string* cmd = string_at(*t, "command");
      if (event != nullptr && *event == pair.agent_event && cmd != nullptr && *cmd == command) {
        found = true;
        break;
      }
    }
    if (!found) return HooksState::Outdated;
  }
  return HooksState::Installed;
}

HooksState jcode_hooks_state(std::string_view text, std::string_view exe) {
  static constexpr EventPair kEvents[] = {
      {"turn_start", "prompt-submit"}, {"turn_end", "stop"},         {"session_start", "session-start"},
      {"session_end", "session-end"},  {"post_tool", "tool-complete"},
  };
  auto doc = parse_toml(text);
  if (!doc) return HooksState::NotInstalled;
  const toml::table* hooks = doc->get_as<toml::table>("hooks");
  if (hooks == nullptr || hooks->is_inline()) return HooksState::NotInstalled;
  const std::string marker = hook_marker(HookAgent::Jcode);
  bool found = false, all_current = true;
  for (const EventPair& pair : kEvents) {
    std::vector<std::string> commands;
    // A refused entry falls back to the empty list, so a marked string that shares its array with
    // a number is not counted as found.
    if (const toml::node* item = hooks->get(pair.agent_event)) commands = jcode_commands(*item).value_or(commands);
    const std::string* ours = nullptr;
    std::size_t marked = 0;
    for (const std::string& c : commands) {
      if (c.find(marker) == std::string::npos) continue;
      ++marked;
      // Holds the last marked command, which is the only one whenever the comparison below reads
      // it.
      ours = &c;
    }
    if (marked > 0) found = true;
    // The count is tested first because `ours` is null when nothing was marked. Unmarked commands
    // beside ours do not matter, but a second marked one makes the event stale.
    if (marked != 1 || *ours != hook_command(exe, HookAgent::Jcode, pair.hook_event)) all_current = false;
  }
  if (all_current) return HooksState::Installed;
  return found ? HooksState::Outdated : HooksState::NotInstalled;
}

}  // namespace wexo::agents
