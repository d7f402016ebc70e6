// Hooks that are TOML entries (Kimi, jcode), and Muse's own plug-in listing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agents/hooks_muse_internal.h"
#include "agents/hooks_toml_internal.h"
#include "agents_support.h"
#include "host/local_host.h"
#include "json/reader.h"

namespace wexo::agents {
namespace {

using S = HooksState;
// Checks three agents whose hooks aren't entries in a JSON settings file. For Kimi and jcode the
// tests hand TOML text straight to the state functions. For Muse they hand over a parsed listing,
// and the last test has hooks_state run a shell script named muse that it finds through PATH. The
// helpers build text that counts as installed, which the cases then alter or replace.
constexpr std::string_view kExe = "/opt/wexo/wexo-app";

// Stop, Interrupt and StopFailure all report the hook stop, so a row is told apart by its event
// and not by its command.
const std::vector<std::pair<std::string, std::string>> kKimiRows = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
    {"PermissionRequest", "permission-request"}, {"PostToolUse", "tool-complete"},
    {"Stop", "stop"}, {"Interrupt", "stop"}, {"StopFailure", "stop"}, {"SessionEnd", "session-end"}};
// The same eight rows in the type toml_hooks_state takes. The two tables have to stay alike, since
// sections built from the first are judged against this one.
constexpr EventPair kKimiEvents[] = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
    {"PermissionRequest", "permission-request"}, {"PostToolUse", "tool-complete"},
    {"Stop", "stop"}, {"Interrupt", "stop"}, {"StopFailure", "stop"}, {"SessionEnd", "session-end"}};

// A TOML literal string has no escapes and ends at the next single quote, so s must not contain
// one.
std::string toml_str(const std::string& s) {
  std::string out = "'";  // a literal string: the command's quotes need no escapes
  out += s;
  out += "'";
  return out;
}

std::string kimi_cmd(std::string_view event) { return fmt::format("\"{}\" agent-hook kimi {}", kExe, event); }

// Writes one [[hooks]] section per row. The argument is the index of a row whose event becomes
// Other while its command stays current; the default matches no row. Index 2, for example, spoils
// PermissionRequest.
std::string kimi_sections(std::size_t skip_wrong_event = SIZE_MAX) {
  std::string out = "model = \"k2\"\n\n";
  for (std::size_t i = 0; i < kKimiRows.size(); ++i) {
    const auto& [event, hook] = kKimiRows[i];
    out += fmt::format("[[hooks]]\nevent = \"{}\"\ncommand = {}\ntimeout = 5\n\n", i == skip_wrong_event ? "Other" : event,
                       toml_str(kimi_cmd(hook)));
  }
  return out;
}

HooksState kimi(const std::string& text) { return toml_hooks_state(text, HookAgent::Kimi, kExe, kKimiEvents); }

TEST(KimiHooks, OnlyHooksSectionsCountAndEveryRowMustBeCurrent) {
  // The same events and commands in valid TOML, but as an inline array, which isn't counted even
  // though the marker is in the text.
  std::string inline_array = "hooks = [\n";
  for (const auto& [event, hook] : kKimiRows)
    inline_array += fmt::format("  {{ event = \"{}\", command = {} }},\n", event, toml_str(kimi_cmd(hook)));
  inline_array += "]\n";
  std::string command_as_array = kimi_sections();
  // Turns the first section's command = '...' into command = ['...']. The replaced text is 11
  // characters long, and the closing bracket goes in just before the end of that line.
  command_as_array.replace(command_as_array.find("command = '"), 11, "command = ['");
  command_as_array.insert(command_as_array.find('\n', command_as_array.find("command = [")), "]");
  // The ninth section leaves the eight current ones untouched, yet one more command with the
  // marker is enough for Outdated. A syntax error at the very end voids the whole text, including
  // the good sections before it.
  struct Case {
    std::string name, text;
    S want;
  } cases[] = {
      {"eight current sections", kimi_sections(), S::Installed},
      {"an inline array", inline_array, S::NotInstalled},
      {"a ninth section naming kimi",
       kimi_sections() + "[[hooks]]\nevent = \"Notification\"\ncommand = \"agent-hook kimi x\"\n", S::Outdated},
      {"one with the wrong event", kimi_sections(2), S::Outdated},
      {"a command in an array is not kept", command_as_array, S::Outdated},
      {"no hooks", "model = 1\n", S::NotInstalled},
      {"not TOML", kimi_sections() + "[[hooks\n", S::NotInstalled},
      {"hooks of another kind", "hooks = \"agent-hook kimi stop\"\n", S::NotInstalled},
  };
  for (const Case& c : cases) EXPECT_EQ(kimi(c.text), c.want) << c.name << "\n" << c.text;
}

std::string jcode_cmd(std::string_view event) { return toml_str(fmt::format("\"{}\" agent-hook jcode {}", kExe, event)); }

TEST(JcodeHooks, EachEventNeedsExactlyOneCurrentCommand) {
  const std::string rest = fmt::format("session_start = [{}]\nsession_end = [{}]\npost_tool = [{}]\n",
                                       jcode_cmd("session-start"), jcode_cmd("session-end"), jcode_cmd("tool-complete"));
  // Only the two turn events vary between cases; the three in rest stay current.
  auto with = [&](const std::string& turn_start, const std::string& turn_end) {
    return "[hooks]\nturn_start = " + turn_start + "\nturn_end = " + turn_end + "\n" + rest;
  };
  const std::string start = jcode_cmd("prompt-submit"), end = jcode_cmd("stop");
  // Commands without our marker are passed over, but two of ours under one event are one too many.
  // A list such as [ours, 3] counts as empty for turn_end only: the other events still hold our
  // commands, so the result is Outdated and not NotInstalled. Dotted keys count like a [hooks]
  // header, while an inline table doesn't.
  struct Case {
    std::string name, text;
    S want;
  } cases[] = {
      {"a string and one-element arrays", with(start, "[" + end + "]"), S::Installed},
      {"the user's command beside ours", with(start, "['notify-send done', " + end + "]"), S::Installed},
      {"ours twice", with(start, "[" + end + ", " + end + "]"), S::Outdated},
      {"a non-string element empties only that event", with(start, "[" + end + ", 3]"), S::Outdated},
      {"a number", with(start, "3"), S::Outdated},
      {"dotted keys form the table",
       fmt::format("hooks.turn_start = {}\nhooks.turn_end = {}\nhooks.session_start = {}\nhooks.session_end = {}\n"
                   "hooks.post_tool = {}\n",
                   start, end, jcode_cmd("session-start"), jcode_cmd("session-end"), jcode_cmd("tool-complete")),
       S::Installed},
      {"an inline table", "hooks = { turn_start = " + start + " }\n", S::NotInstalled},
      {"no [hooks] table", "model = 1\n", S::NotInstalled},
      {"not TOML", "[hooks\n", S::NotInstalled},
  };
  for (const Case& c : cases) EXPECT_EQ(jcode_hooks_state(c.text, kExe), c.want) << c.name << "\n" << c.text;
  // The marker only under turn_end, with a stale command.
  EXPECT_EQ(jcode_hooks_state("[hooks]\nturn_end = '\"/old\" agent-hook jcode stop'\n", kExe), S::Outdated);
  // Here the table exists but nothing in it carries the marker, so it isn't ours at all, unlike
  // the stale command above.
  EXPECT_EQ(jcode_hooks_state("[hooks]\nturn_end = 'notify-send'\n", kExe), S::NotInstalled);
}

// Muse's listing of an installed, trusted plug-in, as the probe prints it.
std::string muse_listing(std::string_view exe = kExe) {
  // The id links a hook's declaration to its trust entry. It differs from the hook name for
  // stop-failure and interrupt, which both report stop, and interrupt is the only async row.
  struct Row {
    const char *id, *event, *hook;
    bool async;
  } rows[] = {{"session-start", "SessionStart", "session-start", false},
              {"prompt-submit", "UserPromptSubmit", "prompt-submit", false},
              {"permission-request", "PermissionRequest", "permission-request", false},
              {"tool-complete", "PostToolUse", "tool-complete", false},
              {"stop", "Stop", "stop", false},
              {"stop-failure", "StopFailure", "stop", false},
              {"interrupt", "Interrupt", "stop", true},
              {"session-end", "SessionEnd", "session-end", false}};
  std::string hooks, trust;
  for (const Row& r : rows) {
    // Doubled braces stand for single ones in the format string. The comma goes before each item
    // but the first, when hooks is still empty, and the bool prints as true or false, as JSON
    // needs.
    hooks += fmt::format(R"({}{{"id":"{}","event":"{}","command":["{}","agent-hook","muse","{}"],"timeoutMs":5000,"async":{}}})",
                         hooks.empty() ? "" : ",", r.id, r.event, exe, r.hook, r.async);
    trust += fmt::format(R"({}{{"candidate":{{"kind":"hook","capability_id":"{}"}},"status":"trusted_enabled"}})",
                         trust.empty() ? "" : ",", r.id);
  }
  return fmt::format(R"({{"plugin":{{"id":"wexo-presence","capabilities":{{"hooks":[{}]}}}},"active":true,"valid":true,)"
                     R"("runtime_capabilities":[{}]}})",
                     hooks, trust);
}

TEST(MuseHooks, ThePluginMustBeActiveValidDeclaredAndTrusted) {
  const std::string good = muse_listing();
  // Replaces the first occurrence only, so editing trusted_enabled affects session-start alone.
  // The text must occur in the listing: otherwise find gives npos and replace throws.
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A listing without the id wexo-presence means not installed; with it, a failed condition means
  // outdated. The member active has to be the boolean true, so the number 1 isn't enough.
  struct Case {
    std::string name, listing;
    S want;
  } cases[] = {
      {"installed", good, S::Installed},
      {"another time limit still counts", edit("\"timeoutMs\":5000", "\"timeoutMs\":1"), S::Installed},
      {"invalid", R"({"plugin": {"id": "wexo-presence"}, "active": true, "valid": false})", S::Outdated},
      {"inactive", edit("\"active\":true", "\"active\":1"), S::Outdated},
      {"another plug-in", edit("wexo-presence", "other"), S::NotInstalled},
      {"no plug-in", "[]", S::NotInstalled},
      {"a hook for another executable", muse_listing("/old/wexo-app"), S::Outdated},
      {"interrupt not async", edit("\"async\":true", "\"async\":false"), S::Outdated},
      {"one hook not trusted", edit("\"trusted_enabled\"", "\"pending\""), S::Outdated},
  };
  for (const Case& c : cases) EXPECT_EQ(muse_inspected_state(*json::parse(c.listing), kExe), c.want) << c.name;
}

TEST(MuseHooks, TheProbeRunsMuseFromPath) {
  testing::TempDir bin;
  const HookTarget target{bin.str(), std::string(kExe), host::LocalHost::make()};
  // The second script prints the listing only when its arguments and MUSE_NO_AUTO_UPDATE are as
  // tested, so Installed also proves how the probe calls muse. The listing holds no single quotes
  // and can therefore stand between them in the shell. The padding is 4194304 bytes less the
  // listing's own length, and blanks after a JSON value don't spoil it.
  struct Case {
    std::optional<std::string> script;
    S want;
  } cases[] = {
      {std::nullopt, S::NotInstalled},  // no muse at all
      {"[ \"$*\" = 'plugins inspect wexo-presence --json' ] && [ \"$MUSE_NO_AUTO_UPDATE\" = 1 ] && cat <<'EOF'\n" +
           muse_listing() + "\nEOF",
       S::Installed},
      {"cat <<'EOF'\n" + muse_listing() + "\nEOF\nexit 3", S::NotInstalled},  // a failed run
      {"echo '{not json'", S::NotInstalled},
      // What is kept of the listing is bounded: a listing padded with blanks to exactly 4 MiB
      // still counts; one byte more, and Muse is stopped and counts as not installed.
      {"printf '%s' '" + muse_listing() + "'; head -c " + std::to_string((4 << 20) - muse_listing().size()) +
           " /dev/zero | tr '\\0' ' '",
       S::Installed},
      {"printf '%s' '" + muse_listing() + "'; head -c " + std::to_string((4 << 20) + 1 - muse_listing().size()) +
           " /dev/zero | tr '\\0' ' '",
       S::NotInstalled},
      // Its standard error is not read: however much it writes there, a good listing counts.
      {"head -c " + std::to_string(8 << 20) + " /dev/zero >&2; printf '%s' '" + muse_listing() + "'", S::Installed},
  };
  for (const Case& c : cases) {
    // Takes away the script of the case before, so that the case without one doesn't find it.
    std::filesystem::remove(bin / "muse");
    if (c.script) {
      testing::put(bin / "muse", "#!/bin/sh\n" + *c.script + "\n");
      // The script needs the execute permission to be run through PATH.
      std::filesystem::permissions(bin / "muse", std::filesystem::perms::owner_all);
    }
    // The directory comes first so that its script is found before any other muse; the two system
    // directories supply cat, head and tr.
    testing::EnvGuard env({{"PATH", bin.str() + ":/usr/bin:/bin"}});
    EXPECT_EQ(hooks_state(target, HookAgent::Muse), c.want) << c.script.value_or("(none)");
  }
}

}  // namespace
}  // namespace wexo::agents
