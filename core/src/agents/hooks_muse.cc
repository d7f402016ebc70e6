#include "agents/hooks_muse_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "agents/hooks_json.h"
#include "base/child.h"
#include "base/unicode.h"
#include "json/reader.h"

namespace wexo::agents {
namespace {

const json::Value kNull;

// A member, read as null when missing or when `v` is not an object.
const json::Value& at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.get(key) : nullptr;
  return m != nullptr ? *m : kNull;
}

bool is_text(const json::Value& v, std::string_view text) { return v.is_string() && *v.as_string() == text; }
bool is_true(const json::Value& v) { return v.as_bool() != nullptr && *v.as_bool(); }

struct MuseHook {
  std::string_view id, event, hook_event;
  bool async;
};

constexpr MuseHook kMuseHooks[] = {
    {"session-start", "SessionStart", "session-start", false},
    {"prompt-submit", "UserPromptSubmit", "prompt-submit", false},
    {"permission-request", "PermissionRequest", "permission-request", false},
    {"tool-complete", "PostToolUse", "tool-complete", false},
    {"stop", "Stop", "stop", false},
    {"stop-failure", "StopFailure", "stop", false},
    {"interrupt", "Interrupt", "stop", true},
    {"session-end", "SessionEnd", "session-end", false},
};

json::Object expected_hook(const MuseHook& h, std::string_view exe) {
  json::Array command;
  command.emplace_back(unicode::lossy(exe));
  command.emplace_back("agent-hook");
  command.emplace_back("muse");
  command.emplace_back(h.hook_event);
  json::Object o;
  o.insert("id", h.id);
  o.insert("event", h.event);
  o.insert("command", std::move(command));
  o.insert("timeoutMs", 5000);
  o.insert("async", h.async);
  return o;
}

bool declared(const json::Value& hooks, const json::Object& expected) {
  if (!hooks.is_array()) return false;
  for (const json::Value& h : *hooks.as_array()) {
    bool same = true;
    // The time limit is the user's to change.
    for (std::string_view key : {"id", "event", "command", "async"}) same = same && at(h, key) == *expected.find(key);
    if (same) return true;
  }
  return false;
}

bool trusted(const json::Value& capabilities, std::string_view id) {
  if (!capabilities.is_array()) return false;
  for (const json::Value& c : *capabilities.as_array()) {
    const json::Value& candidate = at(c, "candidate");
    if (is_text(at(candidate, "kind"), "hook") && is_text(at(candidate, "capability_id"), id) &&
        is_text(at(c, "status"), "trusted_enabled"))
      return true;
  }
  return false;
}

// Whether some PATH entry holds an executable "muse". Starting the probe tries every entry in
// turn with a process of its own, which costs far more than looking first on a machine
// without Muse, the common case.
bool muse_on_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return true;  // the child facility's own default search applies
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    const std::string candidate = dir.empty() ? "muse" : dir + "/muse";
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

HooksState muse_inspected_state(const json::Value& listing, std::string_view exe) {
  const json::Value& plugin = at(listing, "plugin");
  if (!is_text(at(plugin, "id"), "wexo-presence")) return HooksState::NotInstalled;
  if (!is_true(at(listing, "active")) || !is_true(at(listing, "valid"))) return HooksState::Outdated;
  const json::Value& hooks = at(at(plugin, "capabilities"), "hooks");
  const json::Value& capabilities = at(listing, "runtime_capabilities");
  for (const MuseHook& h : kMuseHooks) {
    if (!declared(hooks, expected_hook(h, exe)) || !trusted(capabilities, h.id)) return HooksState::Outdated;
  }
  return HooksState::Installed;
}

HooksState muse_probe(const HookTarget& target) {
  if (target.host->id() != 0 || !muse_on_path()) return HooksState::NotInstalled;
  proc::Command command("muse");
  command.arg("plugins").arg("inspect").arg("wexo-presence").arg("--json").set_env("MUSE_NO_AUTO_UPDATE", "1");
  // Only the listing on standard output is read: what Muse says on standard error, however
  // much, does not make a good listing count as none.
  auto output = proc::output_within(command, kMuseProbeLimit, kMuseOutputLimit, proc::ExcessError::Dropped);
  if (!output || !output->status.success()) return HooksState::NotInstalled;
  auto listing = json::parse(std::string_view(reinterpret_cast<const char*>(output->stdout_bytes.data()),
                                              output->stdout_bytes.size()));
  if (!listing) return HooksState::NotInstalled;
  return muse_inspected_state(*listing, target.exe);
}

}  // namespace wexo::agents
