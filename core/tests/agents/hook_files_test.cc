// Hook checks against real files read through the local host: the JSON settings entries, the
// files the desktop application owns, Antigravity's hook set, TOML entries and Muse's listing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agents/hooks.h"
#include "agents/hooks_json.h"
#include "agents/hooks_muse_internal.h"
#include "agents_support.h"
#include "host/local_host.h"
#include "json/codec.h"
#include "json/reader.h"

namespace wexo::agents {
namespace {

using testing::EnvGuard;
using testing::put;
using testing::TempDir;
using S = HooksState;

// Writes hook files below a temporary home and checks whether hooks_state calls them installed,
// outdated or not installed. The fixture points HOME at that directory and clears the overrides,
// so state() looks at what file() has put there. The texts come from tables of events and hook
// names: current() turns a table into commands, and settings() wraps these in JSON. Copilot's file
// is compared as text and Antigravity's set as a JSON value. The tests without the fixture pin the
// generated documents and the results of read_json_object.
constexpr std::string_view kExe = "/opt/wexo/wexo-app";

// Builds the command expected in a current entry, for example "/opt/wexo/wexo-app" agent-hook
// claude stop, with the quotes around the path included. Another exe gives a command that carries
// the marker but counts as stale.
std::string cmd(std::string_view slug, std::string_view event, std::string_view exe = kExe) {
  return fmt::format("\"{}\" agent-hook {} {}", exe, slug, event);
}

// {"hooks": {event: [group or flat entry], ...}} with `extra` members added to each entry.
std::string settings(const std::vector<std::pair<std::string, std::string>>& commands, bool nested = true,
                     const json::Object& extra = {}) {
  json::Object events;
  for (const auto& [event, command] : commands) {
    json::Object entry;
    entry.insert("type", "command");
    entry.insert("command", command);
    for (const auto& [k, v] : extra) entry.insert(k, v);
    json::Array list;
    // The nested shape puts the entry into a group with a matcher; the flat one lists the entry
    // itself.
    if (nested) {
      json::Object group;
      group.insert("matcher", "*");
      group.insert("hooks", json::Array{json::Value(std::move(entry))});
      list.emplace_back(std::move(group));
    } else {
      list.emplace_back(std::move(entry));
    }
    events.insert(event, std::move(list));
  }
  json::Object top;
  top.insert("hooks", std::move(events));
  return json::to_string(json::Value(std::move(top)));
}

// Claude's events, each with the hook name its command must carry. The positions matter: the next
// test spoils entry 3, PreToolUse, and uses entry 0 alone as an incomplete installation.
const std::vector<std::pair<std::string, std::string>> kClaude = {
    {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
    {"PermissionRequest", "permission-request"}, {"PreToolUse", "tool-start"},
    {"Notification", "notification"}, {"PostToolUse", "tool-complete"},
    {"Stop", "stop"}, {"SessionEnd", "session-end"},
};

// Gives each event of the table its command for kExe, so the result stands for an up-to-date
// installation.
std::vector<std::pair<std::string, std::string>> current(std::string_view slug,
                                                         const std::vector<std::pair<std::string, std::string>>& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [event, hook] : table) out.emplace_back(event, cmd(slug, hook));
  return out;
}

class HookFiles : public ::testing::Test {
 protected:
  HookFiles()
      : env_({{"HOME", home_.str()}, {"XDG_CONFIG_HOME", std::nullopt}, {"CLAUDE_CONFIG_DIR", std::nullopt},
              {"GEMINI_CLI_HOME", std::nullopt}, {"CODEBUDDY_CONFIG_DIR", std::nullopt},
              {"QODER_CONFIG_DIR", std::nullopt}, {"CRUSH_GLOBAL_CONFIG", std::nullopt}}) {}

  // The executable is kExe, so an entry that names another path is stale for this target.
  HookTarget target() const { return HookTarget{home_.str(), std::string(kExe), host::LocalHost::make()}; }
  S state(HookAgent a) const { return hooks_state(target(), a); }
  void file(const std::string& rel, const std::string& text) const { put(home_ / rel, text); }

  // Must be declared before env_: members are built in this order, and the constructor passes the
  // path of home_ to env_. Destruction runs the other way, so the environment is restored before
  // home_ goes.
  TempDir home_;
  EnvGuard env_;
};

TEST_F(HookFiles, SettingsEntriesAreJudgedEventByEvent) {
  auto claude = current("claude", kClaude);
  json::Object named;
  named.insert("name", "wexo");
  auto with_blank = claude;
  // Makes the PreToolUse command differ from the expected one by a single trailing blank, which
  // shows that the commands are compared exactly.
  with_blank[3].second += " ";
  std::string two_in_one_list = settings(claude);
  // A stale entry in the same list before the current one decides alone.
  {
    auto doc = *json::parse(two_in_one_list);
    auto& list = *doc.as_object()->find("hooks")->as_object()->find("Stop")->as_array();
    json::Object stale;
    stale.insert("command", cmd("claude", "stop", "/old/wexo-app"));
    // The stale entry is flat and goes in front of the nested group, so this list mixes both
    // shapes.
    list.insert(list.begin(), json::Value(std::move(stale)));
    two_in_one_list = json::to_string(doc);
  }
  // The user's own entries, members and events around ours change nothing.
  std::string users_too;
  {
    auto doc = *json::parse(settings(claude));
    json::Object& events = *doc.as_object()->find("hooks")->as_object();
    auto& stop = *events.find("Stop")->as_array();
    // This group also stands before ours, but its command lacks our marker. It is therefore passed
    // over, where the stale entry above decides the result.
    stop.insert(stop.begin(), *json::parse(R"({"hooks": [{"type": "command", "command": "notify-send done"}]})"));
    events.insert("PreCompact", *json::parse(R"([{"command": "true"}])"));
    doc.as_object()->insert("model", "opus");
    users_too = json::to_string(doc);
  }
  // Text that isn't UTF-8 or JSON, has no object at the top or has a hooks member of another type
  // counts as not installed, even if our commands are in it. Once an entry of ours is found, the
  // events must all be current: one of the eight gives Outdated, and all eight give Installed in
  // either shape.
  struct Case {
    std::string name, text;
    S want;
  } cases[] = {
      {"no hooks at all", R"({"hooks": {}})", S::NotInstalled},
      {"one current event", settings({claude[0]}), S::Outdated},
      {"every event, nested", settings(claude), S::Installed},
      {"every event, flat", settings(claude, false), S::Installed},
      {"the user's own entries beside ours", users_too, S::Installed},
      {"a blank after one command", settings(with_blank), S::Outdated},
      {"named wexo (only Gemini's are)", settings(claude, true, named), S::Outdated},
      {"a stale entry before a current one", two_in_one_list, S::Outdated},
      {"not JSON", "{\"hooks\": ", S::NotInstalled},
      {"an array", "[" + settings(claude) + "]", S::NotInstalled},
      {"not UTF-8", settings(claude) + " \xff", S::NotInstalled},
      {"hooks not an object", R"({"hooks": []})", S::NotInstalled},
  };
  for (const Case& c : cases) {
    // Replaces the file of the case before, so each state comes from this text alone.
    file(".claude/settings.json", c.text);
    EXPECT_EQ(state(HookAgent::Claude), c.want) << c.name;
  }
}

TEST_F(HookFiles, GeminiEntriesMustBeNamedWexoAndCursorNeedsAVersion) {
  const std::vector<std::pair<std::string, std::string>> gemini_table = {
      {"SessionStart", "session-start"}, {"BeforeAgent", "prompt-submit"}, {"Notification", "notification"},
      {"AfterTool", "tool-complete"},    {"AfterAgent", "stop"},           {"SessionEnd", "session-end"}};
  json::Object named, other_case;
  named.insert("name", "wexo");
  other_case.insert("name", "Wexo");
  // The commands are current in all three cases and only the name differs. It is compared with its
  // case, so wexo passes while a missing name and Wexo give Outdated.
  for (const auto& [extra, want] : std::vector<std::pair<json::Object, S>>{
           {named, S::Installed}, {{}, S::Outdated}, {other_case, S::Outdated}}) {
    file(".gemini/settings.json", settings(current("gemini", gemini_table), true, extra));
    EXPECT_EQ(state(HookAgent::Gemini), want);
  }
  const auto cursor = current("cursor", {{"sessionStart", "session-start"},
                                         {"beforeSubmitPrompt", "prompt-submit"},
                                         {"postToolUse", "tool-complete"},
                                         {"stop", "stop"},
                                         {"sessionEnd", "session-end"}});
  const std::string flat = settings(cursor, false);
  // The entries are all current, but the top level has no version, and that alone makes Cursor's
  // file outdated.
  file(".cursor/hooks.json", flat);
  EXPECT_EQ(state(HookAgent::Cursor), S::Outdated);
  // Cuts the opening brace off flat and puts a new one with the version before the rest, so
  // {"hooks": ...} becomes {"version": 1, "hooks": ...}.
  file(".cursor/hooks.json", "{\"version\": 1, " + flat.substr(1));
  EXPECT_EQ(state(HookAgent::Cursor), S::Installed);
  // Crush's one event is its PreToolUse, reporting a finished tool.
  file(".config/crush/crush.json", settings({{"PreToolUse", cmd("crush", "tool-complete")}}));
  EXPECT_EQ(state(HookAgent::Crush), S::Installed);
  // Claude expects tool-start under PreToolUse. Crush expects tool-complete there, so this command
  // is recognised as ours but isn't current.
  file(".config/crush/crush.json", settings({{"PreToolUse", cmd("crush", "tool-start")}}));
  EXPECT_EQ(state(HookAgent::Crush), S::Outdated);
}

TEST_F(HookFiles, OverridesCountOnlyWhenSetAndOnlyOnThisMachine) {
  const std::vector<std::pair<std::string, std::string>> qoder = {
      {"SessionStart", "session-start"}, {"UserPromptSubmit", "prompt-submit"},
      {"PermissionRequest", "permission-request"}, {"Elicitation", "question-asked"},
      {"PostToolUse", "tool-complete"}, {"Stop", "stop"}, {"StopFailure", "stop"}, {"SessionEnd", "session-end"}};
  TempDir elsewhere;
  file(".codebuddy/settings.json", settings(current("codebuddy", qoder)));
  // The directory's name is two blanks. It holds a single CodeBuddy event for now and gets the
  // entries of qodercli before Qoder is checked below.
  put(elsewhere / "  /settings.json", settings({current("codebuddy", qoder)[0]}));
  file(".config/crush/crush.json", settings({{"PreToolUse", cmd("crush", "tool-complete")}}));
  // Crush's file below home is current and this one is stale, so the reported state tells which of
  // the two was read.
  put(elsewhere / "xdg/crush/crush.json", settings({{"PreToolUse", cmd("crush", "tool-start")}}));
  {
    // Only CodeBuddy's variable must hold more than blanks.
    EnvGuard env({{"CODEBUDDY_CONFIG_DIR", "   "}, {"QODER_CONFIG_DIR", elsewhere / "  "}, {"XDG_CONFIG_HOME", ""}});
    // Three blanks count as no override, so the file below home is used.
    EXPECT_EQ(state(HookAgent::CodeBuddy), S::Installed);
    put(elsewhere / "  /settings.json", settings(current("qodercli", qoder)));
    // The path in QODER_CONFIG_DIR ends in two blanks, and the file is found only if they are
    // kept.
    EXPECT_EQ(state(HookAgent::QoderCli), S::Installed);
    // An empty XDG_CONFIG_HOME falls back to .config below home.
    EXPECT_EQ(state(HookAgent::Crush), S::Installed);
  }
  // Taken after the inner guard has restored its variables. The CodeBuddy path ends in blanks but
  // doesn't consist of them, so this time it counts as set.
  EnvGuard env({{"CODEBUDDY_CONFIG_DIR", elsewhere / "  "}, {"XDG_CONFIG_HOME", elsewhere / "xdg"}});
  EXPECT_EQ(state(HookAgent::CodeBuddy), S::NotInstalled);  // holds qodercli's entries
  EXPECT_EQ(state(HookAgent::Crush), S::Outdated);
  // Another machine's files: its own home, whatever this process's variables say.
  struct Far : host::LocalHost {
    // Only the id is overridden. Files are still read from the local disk, so the far target can
    // find those written above.
    std::uint64_t id() const override { return 7; }
  };
  const HookTarget far{home_.str(), std::string(kExe), std::make_shared<Far>()};
  // The overrides are still in force and have just given NotInstalled and Outdated for these two
  // agents. The far target reads the files below its home instead and finds both current.
  EXPECT_EQ(hooks_state(far, HookAgent::CodeBuddy), S::Installed);
  EXPECT_EQ(hooks_state(far, HookAgent::Crush), S::Installed);
  EXPECT_EQ(far.xdg_config_dir(), home_ / ".config");
  EXPECT_EQ(hooks_state(far, HookAgent::Muse), S::NotInstalled);
}

// The exact text expected on disk, with two blanks per level and no newline at the end. In a raw
// string the backslash before a quote stays, as the JSON escape needs. The time limit is 10 for
// agentStop and 5 for the other events.
const std::string kCopilotText = R"({
  "version": 1,
  "hooks": {
    "sessionStart": [
      {
        "type": "command",
        "bash": "\"/opt/wexo/wexo-app\" agent-hook copilot session-start",
        "timeoutSec": 5
      }
    ],
    "userPromptSubmitted": [
      {
        "type": "command",
        "bash": "\"/opt/wexo/wexo-app\" agent-hook copilot prompt-submit",
        "timeoutSec": 5
      }
    ],
    "agentStop": [
      {
        "type": "command",
        "bash": "\"/opt/wexo/wexo-app\" agent-hook copilot stop",
        "timeoutSec": 10
      }
    ],
    "sessionEnd": [
      {
        "type": "command",
        "bash": "\"/opt/wexo/wexo-app\" agent-hook copilot session-end",
        "timeoutSec": 5
      }
    ],
    "notification": [
      {
        "type": "command",
        "bash": "\"/opt/wexo/wexo-app\" agent-hook copilot notification",
        "timeoutSec": 5
      }
    ]
  }
})";

TEST_F(HookFiles, OwnedFilesMustMatchByteForByte) {
  // Ties the literal to the generator first, so a change in the generated document shows up here
  // and not just as a wrong state below.
  EXPECT_EQ(indented_text(copilot_hooks_json(kExe)), kCopilotText);
  const std::string compact = json::to_string(copilot_hooks_json(kExe));
  // The compact text holds the same JSON value and is outdated all the same, because the text
  // itself is compared. A file without our marker belongs to someone else and gives NotInstalled.
  struct Case {
    std::string name, text;
    S want;
  } cases[] = {
      {"the current document", kCopilotText, S::Installed},
      {"with a final newline", kCopilotText + "\n", S::Outdated},
      {"written compactly", compact, S::Outdated},
      {"someone else's file", R"({"hooks": {}})", S::NotInstalled},
  };
  for (const Case& c : cases) {
    file(".copilot/hooks/wexo.json", c.text);
    EXPECT_EQ(state(HookAgent::Copilot), c.want) << c.name;
  }
  // Missing, a directory in its place, and a file just over the limit: not installed.
  std::filesystem::remove(home_ / ".copilot/hooks/wexo.json");
  EXPECT_EQ(state(HookAgent::Copilot), S::NotInstalled);
  std::filesystem::create_directories(home_ / ".copilot/hooks/wexo.json");
  EXPECT_EQ(state(HookAgent::Copilot), S::NotInstalled);
  // The directory has to go before a file can be written under the same name.
  std::filesystem::remove(home_ / ".copilot/hooks/wexo.json");
  // The marker at the start makes this text count as ours whenever it is read, and resize pads it
  // to exactly kHookFileLimit bytes. At that size the result is Outdated; with one more blank the
  // file is over the limit and counts as not installed.
  std::string big = "agent-hook copilot";
  big.resize(kHookFileLimit, ' ');
  file(".copilot/hooks/wexo.json", big);
  EXPECT_EQ(state(HookAgent::Copilot), S::Outdated);
  file(".copilot/hooks/wexo.json", big + " ");
  EXPECT_EQ(state(HookAgent::Copilot), S::NotInstalled);
}

// The documents are compared as text, so the order of members matters as well. In Grok's
// Notification group hooks comes before matcher, while in Antigravity's PostToolUse group it comes
// after.
TEST(HookDocuments, GrokGooseAndAntigravityHoldTheirTables) {
  const std::string grok = json::to_string(grok_hooks_json("/x"));
  EXPECT_TRUE(grok.starts_with(
      R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"\"/x\" agent-hook grok session-start","timeout":10}]}],)"))
      << grok;
  EXPECT_NE(grok.find(R"("Notification":[{"hooks":[{"type":"command","command":"\"/x\" agent-hook grok notification","timeout":10}],"matcher":"elicitation_dialog"}])"),
            std::string::npos);
  // For these events only the start of the list is checked, not the command in it.
  for (std::string_view e : {"UserPromptSubmit", "PostToolUse", "Stop", "SessionEnd"})
    EXPECT_NE(grok.find(fmt::format("\"{}\":[{{\"hooks\"", e)), std::string::npos) << e;
  EXPECT_EQ(json::to_string(goose_hooks_json("/x")),
            R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"\"/x\" agent-hook goose session-start"}]}],)"
            R"("UserPromptSubmit":[{"hooks":[{"type":"command","command":"\"/x\" agent-hook goose prompt-submit"}]}],)"
            R"("PostToolUse":[{"hooks":[{"type":"command","command":"\"/x\" agent-hook goose tool-complete"}]}],)"
            R"("Stop":[{"hooks":[{"type":"command","command":"\"/x\" agent-hook goose stop"}]}],)"
            R"("SessionEnd":[{"hooks":[{"type":"command","command":"\"/x\" agent-hook goose session-end"}]}]}})");
  // PreInvocation and Stop list their entries directly; only PostToolUse wraps its entry in a
  // group with a matcher.
  EXPECT_EQ(json::to_string(antigravity_hook_set("/x")),
            R"({"PreInvocation":[{"type":"command","command":"\"/x\" agent-hook antigravity prompt-submit","timeout":5}],)"
            R"("PostToolUse":[{"matcher":"*","hooks":[{"type":"command","command":"\"/x\" agent-hook antigravity tool-complete","timeout":5}]}],)"
            R"("Stop":[{"type":"command","command":"\"/x\" agent-hook antigravity stop","timeout":5}]})");
}

TEST_F(HookFiles, AntigravityComparesItsHookSetAsAValue) {
  const std::string set = json::to_string(antigravity_hook_set(kExe));
  // The same members in another order.
  auto reordered = *json::parse(set);
  json::Object backwards;
  // Steps back before it reads, because end() refers to no member. The members are thus inserted
  // last to first, and an empty object would end the loop at once.
  for (auto it = reordered.as_object()->end(); it != reordered.as_object()->begin();) {
    --it;
    backwards.insert(it->first, it->second);
  }
  std::string with_float = set;
  // The replaced text is 11 characters long and only its first occurrence changes. The comparison
  // tells 5.0 from 5, so this one limit makes the set outdated.
  with_float.replace(with_float.find("\"timeout\":5"), 11, "\"timeout\":5.0");
  // Only the member wexo is looked at. Without it the hooks aren't installed, with an empty object
  // there they are outdated, and other members such as mine don't matter.
  struct Case {
    std::optional<std::string> text;
    S want;
  } cases[] = {
      {std::nullopt, S::NotInstalled},
      {"", S::NotInstalled},
      {" \n", S::NotInstalled},
      {"{}", S::NotInstalled},
      {R"({"wexo": {}})", S::Outdated},
      {R"({"mine": 1, "wexo": )" + json::to_string(json::Value(backwards)) + "}\n", S::Installed},
      {R"({"wexo": )" + with_float + "}", S::Outdated},
      {"{\"wexo\": ", S::NotInstalled},
  };
  for (const Case& c : cases) {
    // Lets the case without text find no file. Removing a path that doesn't exist is no error, so
    // the first round passes too.
    std::filesystem::remove(home_ / ".gemini/config/hooks.json");
    if (c.text) file(".gemini/config/hooks.json", *c.text);
    EXPECT_EQ(state(HookAgent::Antigravity), c.want) << c.text.value_or("(missing)");
  }
}

TEST(ReadJsonObject, TellsMissingFromBroken) {
  TempDir dir;
  auto host = host::LocalHost::make();
  auto none = read_json_object(*host, dir / "none.json");
  ASSERT_TRUE(none.has_value());
  // The result has two layers: the outer one is an error if the file can't be read or used, and
  // the inner one is empty if there is no file.
  EXPECT_FALSE(none->has_value());
  put(dir / "blank.json", "  \n");
  auto blank = read_json_object(*host, dir / "blank.json");
  ASSERT_TRUE(blank.has_value() && blank->has_value());
  // A file of blanks gives an empty object, not the missing result above.
  EXPECT_TRUE((*blank)->empty());
  put(dir / "bad.json", "{");
  auto bad = read_json_object(*host, dir / "bad.json");
  ASSERT_FALSE(bad.has_value());
  // Only the two ends of the message are pinned; the text between the parentheses is left open.
  EXPECT_TRUE(bad.error().to_string().starts_with(dir / "bad.json is not valid JSON (")) << bad.error().to_string();
  EXPECT_TRUE(bad.error().to_string().ends_with("); not touching it"));
  put(dir / "list.json", "[]");
  EXPECT_EQ(read_json_object(*host, dir / "list.json").error().to_string(),
            dir / "list.json is not a JSON object; not touching it");
  // Reading the directory itself fails, and this must be reported as an error and not taken for a
  // missing file.
  EXPECT_TRUE(read_json_object(*host, dir.str()).error().to_string().starts_with("read " + dir.str() + ": "));
}

}  // namespace
}  // namespace wexo::agents
