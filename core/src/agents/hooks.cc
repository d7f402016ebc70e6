/*
 * Answers whether one agent's hooks are in place by choosing a file and a way to compare it.
 * hooks_state works out the path and hands it on: settings_hooks_state looks for entries among the
 * user's own in JSON, owned_file_state compares a whole file byte for byte, and Antigravity, Kimi,
 * Jcode and Muse have checks of their own. Directory variables are read through override_var,
 * which yields nothing for other hosts, so those fall back to paths below the target's home. No
 * state is kept between calls.
 */
#include "agents/hooks.h"

#include <cstdlib>

#include <fmt/format.h>

#include "agents/hook_texts.h"
#include "agents/hooks_json.h"
#include "agents/hooks_muse_internal.h"
#include "agents/hooks_toml_internal.h"
#include "base/unicode.h"
#include "host/history/roots.h"
#include "json/writer.h"

namespace wexo::agents {
namespace {

using A = HookAgent;
using host::history::join_path;

// In these tables the left name is the key looked up in the agent's file and the right one ends
// the expected command. settings_hooks_state wants every row current for Installed, so a row added
// here turns installs without it into Outdated.
constexpr EventPair kClaudeEvents[] = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
    {"PermissionRequest", "permission-request"}, {"PreToolUse", "tool-start"},
    {"Notification", "notification"}, {"PostToolUse", "tool-complete"},
    {"Stop", "stop"}, {"SessionEnd", "session-end"},
};
constexpr EventPair kCodexEvents[] = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
    {"PermissionRequest", "permission-request"}, {"PreToolUse", "tool-start"},
    {"PostToolUse", "tool-complete"}, {"Stop", "stop"},
};
// Used for both TraeCli and Qwen, so a change here affects the state of both.
constexpr EventPair kTraeEvents[] = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
    {"PermissionRequest", "permission-request"}, {"PostToolUse", "tool-complete"},
    {"Stop", "stop"}, {"SessionEnd", "session-end"},
};
constexpr EventPair kGeminiEvents[] = {
    {"SessionStart", "session-start"}, {"BeforeAgent", "prompt-submit"}, {"Notification", "notification"},
    {"AfterTool", "tool-complete"},    {"AfterAgent", "stop"},           {"SessionEnd", "session-end"},
};
constexpr EventPair kDroidEvents[] = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"}, {"Notification", "notification"},
    {"PostToolUse", "tool-complete"},  {"Stop", "stop"},                      {"SessionEnd", "session-end"},
};
// Crush reports a finished tool from its PreToolUse event.
constexpr EventPair kCrushEvents[] = {{"PreToolUse", "tool-complete"}};
// Shared by CodeBuddy, QoderCli and QoderCliCn. Stop and StopFailure expect the same command, and
// each must be present on its own.
constexpr EventPair kQoderEvents[] = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
    {"PermissionRequest", "permission-request"}, {"Elicitation", "question-asked"},
    {"PostToolUse", "tool-complete"}, {"Stop", "stop"},
    {"StopFailure", "stop"}, {"SessionEnd", "session-end"},
};
constexpr EventPair kCursorEvents[] = {
    {"sessionStart", "session-start"}, {"beforeSubmitPrompt", "prompt-submit"}, {"postToolUse", "tool-complete"},
    {"stop", "stop"},                  {"sessionEnd", "session-end"},
};
constexpr EventPair kEmpryoEvents[] = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"}, {"PostToolUse", "tool-complete"},
    {"Stop", "stop"},                  {"StopFailure", "stop"},               {"SessionEnd", "session-end"},
};
constexpr EventPair kKimiEvents[] = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
    {"PermissionRequest", "permission-request"}, {"PostToolUse", "tool-complete"},
    {"Stop", "stop"}, {"Interrupt", "stop"},
    {"StopFailure", "stop"}, {"SessionEnd", "session-end"},
};

// The settings file of an agent with an optional directory variable: $VAR/file, else the
// default below home.
std::string settings_path(const HookTarget& t, const char* var, std::initializer_list<std::string_view> below,
                          const char* file) {
  // The variable replaces the whole default directory, not only the home part: CODEX_HOME=/x gives
  // /x/hooks.json, while without it the path is .codex/hooks.json below home.
  if (auto dir = t.override_var(var)) return join_path(*dir, file);
  std::string path = t.below_home(below);
  return t.host->join(path, file);
}

// The comparison is on serialised text, so a file holding the same JSON with other spacing is
// Outdated if the marker is still in it.
HooksState owned_json(const HookTarget& t, HookAgent a, const std::string& path, const json::Value& document) {
  return owned_file_state(t, path, indented_text(document), a);
}

// The file may hold other keys; only the value under "wexo" is judged, and as a parsed value, so
// spacing does not matter but a changed timeout does. A read error fails the outer test and a
// missing file the inner one, and both end as NotInstalled.
HooksState antigravity(const HookTarget& t) {
  auto object = read_json_object(*t.host, t.below_home({".gemini", "config", "hooks.json"}));
  if (!object || !*object) return HooksState::NotInstalled;
  const json::Value* ours = (*object)->find("wexo");
  if (ours == nullptr) return HooksState::NotInstalled;
  return *ours == antigravity_hook_set(t.exe) ? HooksState::Installed : HooksState::Outdated;
}

HooksState kimi(const HookTarget& t) {
  const std::string path = settings_path(t, "KIMI_CODE_HOME", {".kimi-code"}, "config.toml");
  auto text = read_hook_file(t, path);
  if (!text) return HooksState::NotInstalled;
  return toml_hooks_state(*text, A::Kimi, t.exe, kKimiEvents);
}

HooksState jcode(const HookTarget& t) {
  const std::string path = settings_path(t, "JCODE_HOME", {".jcode"}, "config.toml");
  auto text = read_hook_file(t, path);
  if (!text) return HooksState::NotInstalled;
  return jcode_hooks_state(*text, t.exe);
}

// The slug fills the extension's slots and also picks the marker that owned_file_state searches
// for; the package changes only the expected text.
HooksState pi_family(const HookTarget& t, HookAgent a, std::string_view dir, std::string_view package) {
  const std::string path = t.below_home({dir, "agent", "extensions", "wexo", "index.ts"});
  return owned_file_state(t, path, pi_extension_text(slug(a), package, exe_literal(t.exe)), a);
}

}  // namespace

std::optional<HookTarget> HookTarget::local_for_exe(host::HostHandle host, std::string exe) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return HookTarget{home, std::move(exe), std::move(host)};
}

std::string HookTarget::xdg_config_dir() const {
  if (auto xdg = override_var("XDG_CONFIG_HOME")) return *xdg;
  return host->join(home, ".config");
}

std::string HookTarget::below_home(std::initializer_list<std::string_view> components) const {
  std::string path = home;
  for (std::string_view c : components) path = host->join(path, c);
  return path;
}

std::optional<std::string> HookTarget::override_var(const char* name) const {
  // Id 0 is the local host. getenv reads this process's environment, which says nothing about
  // another machine, so a remote target must not get past this line.
  if (host->id() != 0) return std::nullopt;
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Stored commands are compared with this for equality, so even a changed space makes installs
// Outdated. The quotes keep a path with spaces in one piece. The words after the path must keep
// matching hook_marker, or existing entries would no longer be recognised.
std::string hook_command(std::string_view exe, HookAgent agent, std::string_view event) {
  return fmt::format("\"{}\" agent-hook {} {}", unicode::lossy(exe), slug(agent), event);
}

// Holds neither executable nor event, so a command with an old path is still recognised and ends
// as Outdated instead of NotInstalled.
std::string hook_marker(HookAgent agent) { return fmt::format("agent-hook {}", slug(agent)); }

std::string exe_literal(std::string_view exe) {
  std::string out;
  // Converted first because a path can hold bytes that are not UTF-8, which a JSON text cannot
  // carry.
  json::append_quoted(out, unicode::lossy(exe));
  return out;
}

std::optional<std::string> read_hook_file(const HookTarget& target, const std::string& path) {
  auto bytes = target.host->read_file(path, kHookFileLimit);
  // A failed read and invalid UTF-8 give the same empty result; an empty file passes and comes
  // back as empty text.
  if (!bytes || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

HooksState owned_file_state(const HookTarget& target, const std::string& path, std::string_view expected,
                            HookAgent agent) {
  auto text = read_hook_file(target, path);
  if (!text) return HooksState::NotInstalled;
  if (*text == expected) return HooksState::Installed;
  // The bytes differ here. The marker tells a stale copy, such as one with a former executable
  // path, from a file that is not the desktop application's.
  return text->find(hook_marker(agent)) != std::string::npos ? HooksState::Outdated : HooksState::NotInstalled;
}

HooksState hooks_state(const HookTarget& t, HookAgent agent) {
  switch (agent) {
    case A::Claude: return settings_hooks_state(t, agent, settings_path(t, "CLAUDE_CONFIG_DIR", {".claude"}, "settings.json"), kClaudeEvents);
    case A::Codex: return settings_hooks_state(t, agent, settings_path(t, "CODEX_HOME", {".codex"}, "hooks.json"), kCodexEvents);
    case A::TraeCli: {
      std::string path;
      // TRAECLI_HOME is the directory that holds the file, TRAE_HOME its parent: /x gives
      // /x/hooks.json for the first and /x/cli/hooks.json for the second. The first wins when both
      // are set.
      if (auto dir = t.override_var("TRAECLI_HOME")) {
        path = join_path(*dir, "hooks.json");
      } else if (auto trae = t.override_var("TRAE_HOME")) {
        path = join_path(join_path(*trae, "cli"), "hooks.json");
      } else {
        path = t.below_home({".trae", "cli", "hooks.json"});
      }
      return settings_hooks_state(t, agent, path, kTraeEvents);
    }
    case A::Qwen: return settings_hooks_state(t, agent, t.below_home({".qwen", "settings.json"}), kTraeEvents);
    case A::Gemini: {
      std::string path = t.below_home({".gemini", "settings.json"});
      if (auto dir = t.override_var("GEMINI_CLI_HOME")) path = join_path(join_path(*dir, ".gemini"), "settings.json");
      return settings_hooks_state(t, agent, path, kGeminiEvents);
    }
    case A::Droid: return settings_hooks_state(t, agent, t.below_home({".factory", "settings.json"}), kDroidEvents);
    case A::Crush: {
      std::string path;
      if (auto dir = t.override_var("CRUSH_GLOBAL_CONFIG")) {
        path = join_path(*dir, "crush.json");
      } else {
        path = t.host->join(t.host->join(t.xdg_config_dir(), "crush"), "crush.json");
      }
      return settings_hooks_state(t, agent, path, kCrushEvents);
    }
    case A::CodeBuddy: {
      // Only this agent's variable must hold more than white space; the untrimmed value is used.
      auto dir = t.override_var("CODEBUDDY_CONFIG_DIR");
      // A value of blanks only falls back to the default directory, while " /x" keeps its leading
      // space in the path.
      if (dir && unicode::trim(unicode::lossy(*dir)).empty()) dir.reset();
      const std::string path = dir ? join_path(*dir, "settings.json") : t.below_home({".codebuddy", "settings.json"});
      return settings_hooks_state(t, agent, path, kQoderEvents);
    }
    case A::QoderCli: return settings_hooks_state(t, agent, settings_path(t, "QODER_CONFIG_DIR", {".qoder"}, "settings.json"), kQoderEvents);
    case A::QoderCliCn:
      return settings_hooks_state(t, agent, settings_path(t, "QODERCN_CONFIG_DIR", {".qoder-cn"}, "settings.json"), kQoderEvents);
    case A::Cursor: return settings_hooks_state(t, agent, t.below_home({".cursor", "hooks.json"}), kCursorEvents);
    case A::Empryo: return settings_hooks_state(t, agent, t.below_home({".empryo", "hooks.json"}), kEmpryoEvents);
    case A::Copilot: return owned_json(t, agent, t.below_home({".copilot", "hooks", "wexo.json"}), copilot_hooks_json(t.exe));
    case A::Grok: return owned_json(t, agent, t.below_home({".grok", "hooks", "wexo.json"}), grok_hooks_json(t.exe));
    case A::Goose:
      return owned_json(t, agent, t.below_home({".agents", "plugins", "wexo", "hooks", "hooks.json"}),
                        goose_hooks_json(t.exe));
    case A::Antigravity: return antigravity(t);
    case A::Kimi: return kimi(t);
    case A::Jcode: return jcode(t);
    case A::OpenCode: {
      const std::string path =
          t.host->join(t.host->join(t.host->join(t.xdg_config_dir(), "opencode"), "plugins"), "wexo.js");
      return owned_file_state(t, path, opencode_plugin_text(exe_literal(t.exe)), agent);
    }
    case A::Pi: return pi_family(t, agent, ".pi", "@earendil-works/pi-coding-agent");
    case A::Omp: return pi_family(t, agent, ".omp", "@oh-my-pi/pi-coding-agent");
    case A::PrimeAgent: return pi_family(t, agent, ".prime", "@earendil-works/pi-coding-agent");
    case A::Muse: return muse_probe(t);
  }
  // The cases above return, so only a value without a case gets here.
  return HooksState::NotInstalled;
}

}  // namespace wexo::agents
