/*
 * Fills a home directory with the hook files of many agents, each in the form a test asks for. A
 * table, built once, pairs every agent with its location and a function that renders its file for
 * a given executable; `spots` and `spot_of` hand out its entries. `write_home` takes each entry
 * through `write`, which renders the text and stores it with `put`, and then has `write_muse` add
 * a shell script that stands in for the one agent asked through a program. A stale file mostly
 * differs from a current one only in the executable its commands name.
 */
#include "hook_home_support.h"

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "agents/hook_texts.h"
#include "agents/hooks.h"
#include "agents/hooks_json.h"
#include "json/codec.h"

namespace wexo::cli::testing::hooks {

// `TRAE_HOME` is the one name that no entry of the table lists as its variable, so this list
// cannot be derived from the table. An entry with a new variable needs its name added here as
// well.
const std::vector<const char*> kOverrideVars = {
    "CLAUDE_CONFIG_DIR", "CODEX_HOME",       "TRAECLI_HOME",   "TRAE_HOME",  "GEMINI_CLI_HOME",   "CRUSH_GLOBAL_CONFIG",
    "CODEBUDDY_CONFIG_DIR", "QODER_CONFIG_DIR", "QODERCN_CONFIG_DIR", "KIMI_CODE_HOME", "JCODE_HOME", "XDG_CONFIG_HOME"};

using Events = std::vector<std::pair<std::string, std::string>>;

namespace {

// Stale content names this path. It must differ from the executable a test passes in, or the stale
// and current files would be identical.
constexpr std::string_view kOldApp = "/old/wexo-app";

// The executable is put in double quotes so that a path with spaces remains one word: `/a b/app`
// with `claude` and `stop` gives `"/a b/app" agent-hook claude stop`.
std::string command(std::string_view exe, std::string_view slug, std::string_view event) {
  return fmt::format("\"{}\" agent-hook {} {}", exe, slug, event);
}

// An agent's own settings file with the desktop application's entries for `events`, the last
// one written for another executable when `stale`.
std::string settings_file(std::string_view exe, std::string_view slug, const Events& events, bool stale,
                          std::string_view top = "", std::string_view entry_extra = "") {
  // `top` lands straight after the opening brace and must bring its own trailing comma, as
  // Cursor's `"version": 1, ` does. The doubled braces are fmt's escape for a single one.
  std::string out = fmt::format("{{{}\"hooks\": {{", top);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Only the last event gets the old path. With the eight entries of `kClaude` that is
    // `SessionEnd` at index 7, so a stale file is a mixed one and a check of its first entry alone
    // would miss it.
    const std::string c = command(stale && i + 1 == events.size() ? kOldApp : exe, slug, events[i].second);
    // `json::to_string` escapes the quotes that `command` puts around the path. `entry_extra`
    // follows the command value, so it has to start with a comma.
    out += fmt::format("{}\"{}\": [{{\"matcher\": \"\", \"hooks\": [{{\"type\": \"command\", \"command\": {}{}}}]}}]",
                       i ? ", " : "", events[i].first, json::to_string(c), entry_extra);
  }
  return out + "}}";
}

// In these tables the first word is the agent's own event name and the second is the argument
// passed to `agent-hook`. The order matters, because `settings_file` makes the last pair the stale
// one.
const Events kClaude = {{"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
                        {"PermissionRequest", "permission-request"}, {"PreToolUse", "tool-start"},
                        {"Notification", "notification"}, {"PostToolUse", "tool-complete"},
                        {"Stop", "stop"}, {"SessionEnd", "session-end"}};
const Events kCodex = {{"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
                       {"PermissionRequest", "permission-request"}, {"PreToolUse", "tool-start"},
                       {"PostToolUse", "tool-complete"}, {"Stop", "stop"}};
// Serves both TraeCli and Qwen, so a change for one changes the expected file of the other.
const Events kTrae = {{"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
                      {"PermissionRequest", "permission-request"}, {"PostToolUse", "tool-complete"},
                      {"Stop", "stop"}, {"SessionEnd", "session-end"}};
const Events kGemini = {{"SessionStart", "session-start"}, {"BeforeAgent", "prompt-submit"},
                        {"Notification", "notification"}, {"AfterTool", "tool-complete"},
                        {"AfterAgent", "stop"}, {"SessionEnd", "session-end"}};
const Events kDroid = {{"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
                       {"Notification", "notification"}, {"PostToolUse", "tool-complete"},
                       {"Stop", "stop"}, {"SessionEnd", "session-end"}};
// Shared by QoderCli, QoderCliCn and CodeBuddy. `Stop` and `StopFailure` both report `stop`, so
// the second words are not unique.
const Events kQoder = {{"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
                       {"PermissionRequest", "permission-request"}, {"Elicitation", "question-asked"},
                       {"PostToolUse", "tool-complete"}, {"Stop", "stop"},
                       {"StopFailure", "stop"}, {"SessionEnd", "session-end"}};
const Events kCursor = {{"sessionStart", "session-start"}, {"beforeSubmitPrompt", "prompt-submit"},
                        {"postToolUse", "tool-complete"}, {"stop", "stop"}, {"sessionEnd", "session-end"}};
const Events kEmpryo = {{"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
                        {"PostToolUse", "tool-complete"}, {"Stop", "stop"},
                        {"StopFailure", "stop"}, {"SessionEnd", "session-end"}};
const Events kKimi = {{"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
                      {"PermissionRequest", "permission-request"}, {"PostToolUse", "tool-complete"},
                      {"Stop", "stop"}, {"Interrupt", "stop"}, {"StopFailure", "stop"}, {"SessionEnd", "session-end"}};

// The command sits in a TOML literal string, whose single quotes let the double quotes around the
// path stand unescaped; a path containing a single quote would end the string early. The stale
// entry is the first one here, not the last.
std::string kimi_file(std::string_view exe, bool stale) {
  std::string out;
  for (std::size_t i = 0; i < kKimi.size(); ++i)
    out += fmt::format("[[hooks]]\nevent = \"{}\"\ncommand = '{}'\n\n", kKimi[i].first,
                       command(stale && i == 0 ? kOldApp : exe, "kimi", kKimi[i].second));
  return out;
}

// Each event is a key of one `[hooks]` table holding a list with a single command. When stale,
// only the second row, `turn_end`, names the old path.
std::string jcode_file(std::string_view exe, bool stale) {
  const Events rows = {{"turn_start", "prompt-submit"}, {"turn_end", "stop"}, {"session_start", "session-start"},
                       {"session_end", "session-end"}, {"post_tool", "tool-complete"}};
  std::string out = "[hooks]\n";
  for (std::size_t i = 0; i < rows.size(); ++i)
    out += fmt::format("{} = ['{}']\n", rows[i].first, command(stale && i == 1 ? kOldApp : exe, "jcode", rows[i].second));
  return out;
}

// Muse's listing of the plug-in, as a fake `muse` on PATH prints it.
std::string muse_listing(std::string_view exe, bool active) {
  const Events rows = {{"session-start", "SessionStart"}, {"prompt-submit", "UserPromptSubmit"},
                       {"permission-request", "PermissionRequest"}, {"tool-complete", "PostToolUse"},
                       {"stop", "Stop"}, {"stop-failure", "StopFailure"}, {"interrupt", "Interrupt"},
                       {"session-end", "SessionEnd"}};
  std::string hooks, trust;
  for (const auto& [id, event] : rows) {
    // Three ids report the same argument: `stop-failure` and `interrupt` both call the hook as
    // `stop`, while the remaining ids are passed on as they are. The listing still shows each
    // under its own id, and only `interrupt` is marked async.
    const std::string hook = id == "stop-failure" || id == "interrupt" ? "stop" : id;
    hooks += fmt::format(R"({}{{"id":"{}","event":"{}","command":["{}","agent-hook","muse","{}"],"async":{}}})",
                         hooks.empty() ? "" : ",", id, event, exe, hook, id == "interrupt");
    // Each hook gets a matching trust record under the same id, so the two arrays have to be built
    // from the same rows.
    trust += fmt::format(R"({}{{"candidate":{{"kind":"hook","capability_id":"{}"}},"status":"trusted_enabled"}})",
                         trust.empty() ? "" : ",", id);
  }
  // `active` is the only part that differs between the current and the outdated listing; the hooks
  // and their trust records are the same in both.
  return fmt::format(R"({{"plugin":{{"id":"wexo-presence","capabilities":{{"hooks":[{}]}}}},"active":{},"valid":true,)"
                     R"("runtime_capabilities":[{}]}})",
                     hooks, active, trust);
}

std::vector<Spot> make_spots() {
  // The returned function outlives this call, so it keeps copies: `slug` becomes a string, and `e`
  // is copied although it is passed by reference. Crush depends on this, as its event list is a
  // temporary.
  auto settings = [](std::string_view slug, const Events& e, std::string top = "", std::string extra = "") {
    return [=, slug = std::string(slug)](std::string_view exe, bool stale) {
      return settings_file(exe, slug, e, stale, top, extra);
    };
  };
  // For files that belong wholly to the application: stale means the entire text rendered for the
  // old path, rather than one outdated entry among current ones.
  auto owned = [](std::function<std::string(std::string_view)> make) {
    return [=](std::string_view exe, bool stale) { return make(stale ? kOldApp : exe); };
  };
  // `slug` and `package` are kept as views, which works because the callers pass string literals;
  // a temporary string would leave them dangling.
  auto pi = [](std::string_view slug, std::string_view package) {
    return [=](std::string_view exe) { return agents::pi_extension_text(slug, package, agents::exe_literal(exe)); };
  };
  // JSON cut off inside an array, so it cannot be parsed. The TOML files get an unclosed header
  // instead, and the script files a valid module without any hooks.
  const std::string bad_json = "{\"hooks\": {\"Stop\": [";
  // The fields run: agent, path below home, variable, path below that variable, renderer,
  // malformed text. The two paths differ by what the variable replaces: Claude's stands for the
  // `.claude` directory and leaves `settings.json`, while Gemini's stands for the home and keeps
  // `.gemini/settings.json`. Agents without a variable have `nullptr` and an empty path.
  return {
      {HookAgent::Claude, ".claude/settings.json", "CLAUDE_CONFIG_DIR", "settings.json", settings("claude", kClaude), bad_json},
      {HookAgent::Codex, ".codex/hooks.json", "CODEX_HOME", "hooks.json", settings("codex", kCodex), bad_json},
      {HookAgent::TraeCli, ".trae/cli/hooks.json", "TRAECLI_HOME", "hooks.json", settings("traecli", kTrae), bad_json},
      {HookAgent::Copilot, ".copilot/hooks/wexo.json", nullptr, "",
       owned([](std::string_view exe) { return agents::indented_text(agents::copilot_hooks_json(exe)); }), bad_json},
      {HookAgent::OpenCode, ".config/opencode/plugins/wexo.js", "XDG_CONFIG_HOME", "opencode/plugins/wexo.js",
       owned([](std::string_view exe) { return agents::opencode_plugin_text(agents::exe_literal(exe)); }),
       "export default {};\n"},
      {HookAgent::Pi, ".pi/agent/extensions/wexo/index.ts", nullptr, "",
       owned(pi("pi", "@earendil-works/pi-coding-agent")), "export default function () {}\n"},
      {HookAgent::Grok, ".grok/hooks/wexo.json", nullptr, "",
       owned([](std::string_view exe) { return agents::indented_text(agents::grok_hooks_json(exe)); }), bad_json},
      {HookAgent::Omp, ".omp/agent/extensions/wexo/index.ts", nullptr, "", owned(pi("omp", "@oh-my-pi/pi-coding-agent")),
       "export default function () {}\n"},
      {HookAgent::Gemini, ".gemini/settings.json", "GEMINI_CLI_HOME", ".gemini/settings.json",
       settings("gemini", kGemini, "", ", \"name\": \"wexo\""), bad_json},
      {HookAgent::Droid, ".factory/settings.json", nullptr, "", settings("droid", kDroid), bad_json},
      {HookAgent::Qwen, ".qwen/settings.json", nullptr, "", settings("qwen", kTrae), bad_json},
      {HookAgent::Goose, ".agents/plugins/wexo/hooks/hooks.json", nullptr, "",
       owned([](std::string_view exe) { return agents::indented_text(agents::goose_hooks_json(exe)); }), bad_json},
      {HookAgent::Kimi, ".kimi-code/config.toml", "KIMI_CODE_HOME", "config.toml", kimi_file, "[[hooks]\n"},
      {HookAgent::QoderCli, ".qoder/settings.json", "QODER_CONFIG_DIR", "settings.json", settings("qodercli", kQoder),
       bad_json},
      {HookAgent::QoderCliCn, ".qoder-cn/settings.json", "QODERCN_CONFIG_DIR", "settings.json",
       settings("qoderclicn", kQoder), bad_json},
      {HookAgent::Crush, ".config/crush/crush.json", "CRUSH_GLOBAL_CONFIG", "crush.json",
       settings("crush", {{"PreToolUse", "tool-complete"}}), bad_json},
      {HookAgent::CodeBuddy, ".codebuddy/settings.json", "CODEBUDDY_CONFIG_DIR", "settings.json",
       settings("codebuddy", kQoder), bad_json},
      {HookAgent::Cursor, ".cursor/hooks.json", nullptr, "", settings("cursor", kCursor, "\"version\": 1, "), bad_json},
      {HookAgent::PrimeAgent, ".prime/agent/extensions/wexo/index.ts", nullptr, "",
       owned(pi("prime-agent", "@earendil-works/pi-coding-agent")), "export default function () {}\n"},
      {HookAgent::Antigravity, ".gemini/config/hooks.json", nullptr, "",
       [](std::string_view exe, bool stale) {
         // The stale form does not use the old path: it keeps the `wexo` key but leaves its hook
         // set empty.
         return stale ? std::string(R"({"wexo": {}})")
                      : "{\"wexo\": " + json::to_string(agents::antigravity_hook_set(exe)) + "}";
       },
       "{\"wexo\": "},
      {HookAgent::Empryo, ".empryo/hooks.json", nullptr, "", settings("empryo", kEmpryo), bad_json},
      {HookAgent::Jcode, ".jcode/config.toml", "JCODE_HOME", "config.toml", jcode_file, "[hooks\n"},
  };
}

void put(const fs::path& path, const std::string& text) {
  // The locations are several directories deep and a new home has none of them; opening the stream
  // would not create them.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

const std::vector<Spot>& spots() {
  // Built on the first call and kept until the program ends, so references to entries stay valid.
  // Waiting for a call also lets the event tables above be initialised first.
  static const std::vector<Spot> all = make_spots();
  return all;
}

const Spot& spot_of(HookAgent agent) {
  for (const Spot& s : spots())
    if (s.agent == agent) return s;
  // Reached for an agent without a file, such as Muse. Aborting makes the mistaken call visible at
  // once, as there is no entry to return a reference to.
  std::abort();
}

void write(const Spot& s, const fs::path& path, Form form, std::string_view exe) {
  switch (form) {
    case Form::Installed: put(path, s.content(exe, false)); break;
    case Form::Outdated: put(path, s.content(exe, true)); break;
    case Form::Malformed: put(path, s.malformed); break;
    // The directory takes the file's own name, so the path exists but cannot be read as a file.
    case Form::Directory: fs::create_directories(path); break;
    case Form::Unreadable:
      // The text is the current one, so that only the permissions stand between a reader and valid
      // hooks. They do not stop root, for whom this form reads like an installed one.
      put(path, s.content(exe, false));
      fs::permissions(path, fs::perms::none);
      break;
  }
}

void write_muse(const fs::path& bin, Form form, std::string_view exe) {
  std::string body;
  // The listing holds no single quote; printf is the shell's own, so nothing more is started.
  if (form == Form::Installed) body = "printf '%s\\n' '" + muse_listing(exe, true) + "'\n";
  // The listing is an argument to `printf` and not its format, so a percent sign in the
  // executable's path is printed unchanged.
  if (form == Form::Outdated) body = "printf '%s\\n' '" + muse_listing(exe, false) + "'\n";
  // Prints JSON that ends before its value, and the script still exits with success, so only
  // parsing can reveal the fault.
  if (form == Form::Malformed) body = "echo '{\"plugin\": '\n";
  // `Directory` and `Unreadable` have no counterpart for a program, so they leave `body` empty and
  // no script is written.
  if (body.empty()) return;  // no muse on this machine
  put(bin / "muse", "#!/bin/sh\n" + body);
  // A newly written file is not executable, and without this bit a search of PATH would pass over
  // the script.
  fs::permissions(bin / "muse", fs::perms::owner_all);
}

void write_home(const fs::path& home, const fs::path& bin, Form form, std::string_view exe) {
  fs::create_directories(home);
  // Made even for the forms that put no `muse` in it, so the caller can name `bin` in PATH either
  // way.
  fs::create_directories(bin);
  // Uses the default locations only; a test of a moved directory calls `write` itself with a path
  // made from `below_var`.
  for (const Spot& s : spots()) write(s, home / s.below_home, form, exe);
  write_muse(bin, form, exe);
}

}  // namespace wexo::cli::testing::hooks
