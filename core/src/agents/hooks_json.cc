/*
 * Checks hooks kept in JSON and builds the documents to compare with. settings_hooks_state reads a
 * settings file, finds the marked entry for each event and judges its command and name, leaving
 * the user's other entries out of account. read_json_object serves the check of a single key, and
 * the builders share command_entry, so their commands have the form hook_command gives.
 * indented_text turns a built document into the text that a whole file is compared with.
 */
#include "agents/hooks_json.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "json/codec.h"
#include "json/reader.h"

namespace wexo::agents {
namespace {

// Null and values of other types count as no match, so callers can pass the result of find
// unchecked.
bool is_string_containing(const json::Value* v, std::string_view needle) {
  const std::optional<std::string_view> s = v != nullptr ? v->as_string() : std::nullopt;
  return s && s->find(needle) != std::string_view::npos;
}

// The first entry of an event's list that carries the marker: a flat entry, or one inside a
// group's "hooks" list.
const json::Object* matched_entry(const json::Array& list, std::string_view marker) {
  // Entries of unexpected types are skipped, not treated as the end of the search. The result
  // points into the list, so the parsed document must outlive it, and only the first match is
  // judged by the caller.
  for (const json::Value& g : list) {
    const json::Object* group = g.as_object();
    if (group == nullptr) continue;
    if (is_string_containing(group->find("command"), marker)) return group;
    const json::Value* inner = group->find("hooks");
    if (inner == nullptr || !inner->is_array()) continue;
    for (const json::Value& h : *inner->as_array()) {
      const json::Object* entry = h.as_object();
      if (entry != nullptr && is_string_containing(entry->find("command"), marker)) return entry;
    }
  }
  return nullptr;
}

// The key and the timeout's name vary by agent: Copilot's stop entry has its command under bash
// and timeoutSec 10, while Goose's has command and no timeout member.
json::Object command_entry(std::string_view exe, HookAgent agent, std::string_view event, std::string_view key,
                           std::optional<std::pair<std::string_view, std::uint64_t>> timeout) {
  json::Object o;
  o.insert("type", "command");
  o.insert(std::string(key), hook_command(exe, agent, event));
  if (timeout) o.insert(std::string(timeout->first), timeout->second);
  return o;
}

json::Array one(json::Value v) {
  json::Array a;
  a.push_back(std::move(v));
  return a;
}

json::Object group_of(json::Object entry) {
  json::Object g;
  g.insert("hooks", one(std::move(entry)));
  return g;
}

json::Value with_hooks(json::Object events) {
  json::Object doc;
  doc.insert("hooks", std::move(events));
  return doc;
}

}  // namespace

HooksState settings_hooks_state(const HookTarget& target, HookAgent agent, const std::string& path,
                                std::span<const EventPair> events) {
  auto text = read_hook_file(target, path);
  if (!text) return HooksState::NotInstalled;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return HooksState::NotInstalled;
  const json::Object& top = *parsed->as_object();
  const std::string marker = hook_marker(agent);
  // Cursor reads its hooks file only when it names a version.
  bool all_current = agent != HookAgent::Cursor || top.contains("version");
  // Tells a file with nothing of ours from one that is partly right: five good events out of
  // Codex's six give Outdated, none at all gives NotInstalled.
  bool found = false;
  for (const EventPair& pair : events) {
    const json::Value* hooks = top.find("hooks");
    const json::Value* list = hooks != nullptr && hooks->is_object() ? hooks->get(pair.agent_event) : nullptr;
    // The loop goes on after a gap, because a later event may still hold an entry and so turn
    // NotInstalled into Outdated.
    if (list == nullptr || !list->is_array() || list->as_array()->empty()) {
      all_current = false;
      continue;
    }
    const json::Object* entry = matched_entry(*list->as_array(), marker);
    if (entry == nullptr) {
      all_current = false;
      continue;
    }
    found = true;
    const json::Value* command = entry->find("command");
    const json::Value* name = entry->find("name");
    const bool named = name != nullptr && name->is_string();
    // Gemini's entry must be named "wexo"; elsewhere a string name makes the entry outdated, and a
    // name of another type counts as none. Type and timeout are not compared, so changing them
    // keeps the state.
    const bool name_ok = agent == HookAgent::Gemini ? named && *name->as_string() == "wexo" : !named;
    const bool current = command != nullptr && command->is_string() &&
                         *command->as_string() == hook_command(target.exe, agent, pair.hook_event) && name_ok;
    if (!current) all_current = false;
  }
  if (!found) return HooksState::NotInstalled;
  return all_current ? HooksState::Installed : HooksState::Outdated;
}

Result<std::optional<json::Object>> read_json_object(host::Host& host, const std::string& path) {
  auto bytes = host.read_file(path, kHookFileLimit);
  if (!bytes) {
    // Only a missing file gives the empty inner result; other read failures become errors, so a
    // caller can tell absent from unreadable.
    if (bytes.error().kind() == ErrorKind::NotFound) return std::nullopt;
    return fail(ErrorKind::Other, fmt::format("read {}: {}", path, bytes.error().to_string()));
  }
  if (!unicode::is_valid_utf8(*bytes))
    return fail(ErrorKind::InvalidData, fmt::format("read {}: stream did not contain valid UTF-8", path));
  // Empty text is not valid JSON, so a blank file has to be caught before the parser would reject
  // it.
  if (unicode::trim(*bytes).empty()) return json::Object{};
  auto value = json::parse(*bytes);
  if (!value)
    return fail(ErrorKind::InvalidData,
                fmt::format("{} is not valid JSON ({}); not touching it", path, value.error().to_string()));
  if (!value->is_object())
    return fail(ErrorKind::InvalidData, fmt::format("{} is not a JSON object; not touching it", path));
  // Copied: a part of a document lives only as long as the document.
  return json::Object(*value->as_object());
}

// Only PostToolUse wraps its entry in a group with a matcher; the other two events list the entry
// directly. The whole value is compared, so the timeout of 5 has to match too.
json::Value antigravity_hook_set(std::string_view exe) {
  constexpr HookAgent a = HookAgent::Antigravity;
  auto entry = [&](std::string_view event) { return command_entry(exe, a, event, "command", {{"timeout", 5}}); };
  json::Object tool;
  tool.insert("matcher", "*");
  tool.insert("hooks", one(entry("tool-complete")));
  json::Object set;
  set.insert("PreInvocation", one(entry("prompt-submit")));
  set.insert("PostToolUse", one(std::move(tool)));
  set.insert("Stop", one(entry("stop")));
  return set;
}

// The result is compared as text with the whole file, so changing a key or timeout here makes
// existing installs Outdated.
json::Value copilot_hooks_json(std::string_view exe) {
  constexpr HookAgent a = HookAgent::Copilot;
  auto entry = [&](std::string_view event, std::uint64_t secs) {
    return one(command_entry(exe, a, event, "bash", {{"timeoutSec", secs}}));
  };
  json::Object events;
  events.insert("sessionStart", entry("session-start", 5));
  events.insert("userPromptSubmitted", entry("prompt-submit", 5));
  events.insert("agentStop", entry("stop", 10));
  events.insert("sessionEnd", entry("session-end", 5));
  events.insert("notification", entry("notification", 5));
  json::Object doc;
  doc.insert("version", 1);
  doc.insert("hooks", std::move(events));
  return doc;
}

json::Value grok_hooks_json(std::string_view exe) {
  struct Row {
    std::string_view event, hook_event, matcher;
  };
  static constexpr Row kRows[] = {
      {"SessionStart", "session-start", ""},
      {"UserPromptSubmit", "prompt-submit", ""},
      {"Notification", "notification", "elicitation_dialog"},
      {"PostToolUse", "tool-complete", ""},
      {"Stop", "stop", ""},
      {"SessionEnd", "session-end", ""},
  };
  json::Object events;
  for (const Row& r : kRows) {
    json::Object group = group_of(command_entry(exe, HookAgent::Grok, r.hook_event, "command", {{"timeout", 10}}));
    // An empty matcher in the table means the group has no such member; only the Notification row
    // gets one.
    if (!r.matcher.empty()) group.insert("matcher", r.matcher);
    events.insert(std::string(r.event), one(std::move(group)));
  }
  return with_hooks(std::move(events));
}

json::Value goose_hooks_json(std::string_view exe) {
  static constexpr EventPair kRows[] = {
      {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"}, {"PostToolUse", "tool-complete"},
      {"Stop", "stop"},                  {"SessionEnd", "session-end"},
  };
  json::Object events;
  for (const EventPair& r : kRows)
    events.insert(std::string(r.agent_event),
                  one(group_of(command_entry(exe, HookAgent::Goose, r.hook_event, "command", std::nullopt))));
  return with_hooks(std::move(events));
}

// A change of layout here would make existing whole-file installs Outdated.
std::string indented_text(const json::Value& document) { return json::to_string_pretty(document); }

}  // namespace wexo::agents
