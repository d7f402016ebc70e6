// The hook checks of agents whose hooks live in JSON files: entries in the agent's own settings
// file, Antigravity's hook set under one key, and the files the desktop application writes whole.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agents/hooks.h"
#include "json/value.h"

namespace wexo::agents {

// The agent's entries among the user's in a settings or hooks file, one event at a time.
HooksState settings_hooks_state(const HookTarget& target, HookAgent agent, const std::string& path,
                                std::span<const EventPair> events);

// The file's top-level object: none when the file does not exist, an empty object for a blank
// file, an error for anything unreadable or not a JSON object.
Result<std::optional<json::Object>> read_json_object(host::Host& host, const std::string& path);

// What the desktop application writes, for its executable `exe`.
json::Value antigravity_hook_set(std::string_view exe);
json::Value copilot_hooks_json(std::string_view exe);
json::Value grok_hooks_json(std::string_view exe);
json::Value goose_hooks_json(std::string_view exe);

// The document as the desktop application writes it: indented by two spaces, no final newline.
std::string indented_text(const json::Value& document);

}  // namespace wexo::agents
