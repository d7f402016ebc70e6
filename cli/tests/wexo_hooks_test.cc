// `doctor` and `agents` end to end: the real `wexo` against the stand-in, reading the hook files
// of every agent from a home directory built per case.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include <fmt/format.h>

#include "agents/hook_agent.h"
#include "hook_home_support.h"
#include "json/codec.h"
#include "json/reader.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

namespace fs = std::filesystem;
using agents::HookAgent;
using testing::Env;
using testing::Standin;
using testing::hooks::Form;
using testing::hooks::kOverrideVars;
using testing::hooks::Spot;
using testing::hooks::spot_of;
using testing::hooks::spots;

const std::string kApp = WEXO_BIN_DIR "/testing/wexo-app";

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A home directory with every agent's hooks in one form, a bin directory for the fake `muse`,
// and the environment that points `wexo` at them.
class Home {
 public:
  explicit Home(std::optional<Form> form) {
    fs::create_directories(bin());
    if (form) testing::hooks::write_home(home(), bin(), *form, kApp);
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path root() const { return dir_.path(); }

  static void write(const Spot& s, const fs::path& path, Form form) { testing::hooks::write(s, path, form, kApp); }

  Env env() const {
    Env e{{"HOME", home().string()}, {"WEXO_APP", kApp}, {"PATH", bin().string() + ":/usr/bin:/bin"}};
    for (const char* v : kOverrideVars) e[v] = std::nullopt;
    return e;
  }

 private:
  standin::testing::ScratchDir dir_;
};

json::Value parse(const testing::RunResult& r) {
  auto v = json::parse(r.out);
  EXPECT_TRUE(v.has_value()) << r.out << r.err;
  return v ? *v : json::Value();
}

// The doctor's "hooks" object for agents in the given states (the rest not installed).
std::string hooks_json(const std::set<HookAgent>& installed, const std::set<HookAgent>& outdated) {
  std::vector<std::string> lists[3];
  for (HookAgent a : agents::ALL)
    lists[installed.contains(a) ? 0 : outdated.contains(a) ? 1 : 2].push_back(fmt::format("\"{}\"", agents::slug(a)));
  auto list = [](const std::vector<std::string>& l) { return "[" + fmt::format("{}", fmt::join(l, ",")) + "]"; };
  return fmt::format(R"({{"installed":{},"outdated":{},"not_installed":{}}})", list(lists[0]), list(lists[1]),
                     list(lists[2]));
}

std::string doctor_hooks(const Standin& s, const Env& env, const testing::RunOptions& extra = {}) {
  testing::RunOptions options = extra;
  options.env = {{"WEXO_CONFIG_DIR", s.dir().string()}, {"WEXO_PANE", std::nullopt}, {"WEXO_WS", std::nullopt},
                 {"WEXO_CONTROL_SOCK", std::nullopt}};
  for (const auto& [k, v] : env) options.env[k] = v;
  auto r = testing::run_wexo({"doctor", "--json"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  const json::Value v = parse(r);
  const json::Value* hooks = v.get("hooks");
  return hooks ? json::to_string(*hooks) : r.out;
}

// A live pane for each of the 28 agents, none of them reporting its status.
std::string every_agent_silent() {
  std::string panes;
  for (std::size_t i = 0; i < records::AGENTS.size(); ++i)
    panes += fmt::format(R"({}{{"id":{},"live":true,"agent":{{"agent":"{}"}}}})", i ? "," : "", 100 + i,
                         records::AGENTS[i].wire_name);
  return R"({"panes":[)" + panes + "]}";
}


TEST(HookStates, EveryAgentInEveryFormThroughDoctorAndAgents) {
  Standin s({"WEXO_STANDIN_PROTOCOL=6"});
  put(s.dir() / "standin-agents.json", every_agent_silent());
  const std::set<HookAgent> everyone(agents::ALL.begin(), agents::ALL.end());
  // Unreadable files need a `wexo` that the file modes bind: root without its override.
  const std::vector<std::string> no_override = {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
  struct Case {
    std::string name;
    std::optional<Form> form;
    std::set<HookAgent> installed, outdated;
    std::string agents_action;  // "install", "update", or "" for no diagnostics
  } cases[] = {
      {"absent", std::nullopt, {}, {}, "install"},
      {"installed", Form::Installed, everyone, {}, ""},
      {"outdated", Form::Outdated, {}, everyone, "update"},
      {"malformed", Form::Malformed, {}, {}, "install"},
      {"a directory in place of the file", Form::Directory, {}, {}, "install"},
      {"unreadable", Form::Unreadable, {}, {}, "install"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home(c.form);
    testing::RunOptions options;
    if (c.form == Form::Unreadable) options.wrapper = no_override;
    EXPECT_EQ(doctor_hooks(s, home.env(), options), hooks_json(c.installed, c.outdated));

    options.env = {{"WEXO_CONFIG_DIR", s.dir().string()}};
    for (const auto& [k, v] : home.env()) options.env[k] = v;
    auto r = testing::run_wexo({"agents", "--json"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string diagnostics;
    for (HookAgent a : agents::ALL) {
      if (c.agents_action.empty()) break;
      diagnostics += fmt::format(R"({}{{"kind":"agent_status_hooks_unavailable","agent":"{}","hooks_state":"{}","action":"{}"}})",
                                 diagnostics.empty() ? "" : ",", agents::slug(a),
                                 c.agents_action == "install" ? "not_installed" : "outdated", c.agents_action);
    }
    EXPECT_EQ(r.out, diagnostics.empty() ? "{\"agents\":[]}\n" : "{\"agents\":[],\"diagnostics\":[" + diagnostics + "]}\n");
  }
}

TEST(HookStates, DoctorNamesTheAgentsByStateInItsRow) {
  Standin s({"WEXO_STANDIN_PROTOCOL=6"});
  Home home(Form::Installed);
  // Claude outdated, Codex and Muse gone, the rest current.
  Home::write(spot_of(HookAgent::Claude), home.home() / ".claude/settings.json", Form::Outdated);
  fs::remove(home.home() / ".codex/hooks.json");
  fs::remove(home.bin() / "muse");
  auto r = s.wexo({"doctor"}, home.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("agent hooks      TraeCode, Copilot CLI, OpenCode, Pi, Grok Build, Oh My Pi, Gemini, Droid, "
                       "Qwen Code, Goose, Kimi Code, Qoder CLI, Qoder CN CLI, Crush, CodeBuddy, Cursor CLI, Prime Agent, "
                       "Antigravity, Empryo, jcode up to date; Claude Code OUTDATED; 2 not installed "
                       "(Settings → Integrations)\n"),
            std::string::npos)
      << r.out;
  Home everything(Form::Installed);
  r = s.wexo({"doctor"}, everything.env());
  EXPECT_NE(r.out.find("Empryo, jcode, Muse Code up to date\n"), std::string::npos) << r.out;
  Home nothing(std::nullopt);
  r = s.wexo({"doctor"}, nothing.env());
  EXPECT_NE(r.out.find("agent hooks      none up to date; 23 not installed (Settings → Integrations)\n"),
            std::string::npos)
      << r.out;
}

// A `muse` that writes without end is stopped once it has written more than it may (any listing
// on standard output, 16 times that on standard error), and counts as not installed: `doctor`
// ends long before the probe's 30 s, in little memory.
TEST(HookStates, AMuseThatFloodsItsOutputIsStoppedAtOnce) {
  Standin s({"WEXO_STANDIN_PROTOCOL=6"});
  std::set<HookAgent> installed(agents::ALL.begin(), agents::ALL.end());
  installed.erase(HookAgent::Muse);
  // Each writer goes on after its reader has gone (a broken pipe only ends one `cat`), so only
  // being stopped ends it. One `cat` writes the whole bound: what the run costs does not grow
  // with the time a machine takes to start a process, which a writer of small pieces, one
  // program each, would spend a thousand times over on standard error.
  for (const char* to : {"", " >&2"}) {
    SCOPED_TRACE(to);
    Home home(Form::Installed);
    put(home.bin() / "muse", std::string("#!/bin/sh\ntrap '' PIPE\nwhile :; do cat /dev/zero") + to + "; done\n");
    fs::permissions(home.bin() / "muse", fs::perms::owner_all);
    testing::RunOptions options;
    // Short of the probe's 30 s, which a `doctor` that let the writer run would wait out, and
    // far beyond what stopping it takes on a loaded machine or under the sanitizers.
    options.wrapper = testing::guarded(25, 256);
    EXPECT_EQ(doctor_hooks(s, home.env(), options), hooks_json(installed, {}));
  }
}

// A `muse` that leaves a child running with its output (a helper started in the background) is
// read when it ends: neither `doctor` nor `agents` waits for that child, nor for the probe's 30 s.
TEST(HookStates, AMuseThatLeavesAChildRunningIsReadWhenItEnds) {
  Standin s({"WEXO_STANDIN_PROTOCOL=6"});
  put(s.dir() / "standin-agents.json", every_agent_silent());
  Home home(Form::Installed);
  const fs::path jobs = home.root() / "jobs";
  fs::rename(home.bin() / "muse", home.bin() / "muse-listing");
  put(home.bin() / "muse", "#!/bin/sh\nsleep 3600 & echo $! >> '" + jobs.string() + "'\nexec \"$0-listing\" \"$@\"\n");
  fs::permissions(home.bin() / "muse", fs::perms::owner_all);
  testing::RunOptions options;
  // Short of the probe's 30 s, which a `wexo` that waited for the child would wait out, and far
  // beyond what the run takes on a loaded machine or under the sanitizers.
  options.wrapper = testing::guarded(25, 256);
  EXPECT_EQ(doctor_hooks(s, home.env(), options), hooks_json({agents::ALL.begin(), agents::ALL.end()}, {}));
  options.env = {{"WEXO_CONFIG_DIR", s.dir().string()}};
  for (const auto& [k, v] : home.env()) options.env[k] = v;
  auto r = testing::run_wexo({"agents", "--json"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"agents\":[]}\n");
  // The children were left to run.
  std::ifstream listed(jobs);
  int left = 0;
  for (pid_t pid; listed >> pid; ++left) {
    EXPECT_EQ(::kill(pid, SIGKILL), 0) << "the child was ended";
  }
  EXPECT_EQ(left, 2);
}

TEST(HookStates, AgentsVariablesMoveTheirFiles) {
  Standin s({"WEXO_STANDIN_PROTOCOL=6"});
  // Home holds stale hooks everywhere; the variables point at current ones.
  Home home(Form::Outdated);
  const fs::path moved = home.root() / "moved";
  std::set<HookAgent> movable;
  Env set_all = home.env();
  for (const Spot& spot : spots()) {
    if (spot.var == nullptr) continue;
    movable.insert(spot.agent);
    const fs::path dir = moved / spot.var;
    Home::write(spot, dir / spot.below_var, Form::Installed);
    set_all[spot.var] = dir.string();
  }
  // OpenCode and Crush share the XDG directory; Crush's own variable wins over it.
  const fs::path xdg = moved / "XDG_CONFIG_HOME";
  Home::write(spot_of(HookAgent::Crush), xdg / "crush/crush.json", Form::Outdated);
  Env empty = home.env();
  for (const char* v : kOverrideVars) empty[v] = "";
  Env trae_home = home.env();
  Home::write(spot_of(HookAgent::TraeCli), moved / "trae" / "cli/hooks.json", Form::Installed);
  trae_home["TRAE_HOME"] = (moved / "trae").string();
  trae_home["XDG_CONFIG_HOME"] = xdg.string();
  struct Case {
    std::string name;
    Env env;
    std::set<HookAgent> installed;
  } cases[] = {
      {"every variable set", set_all, movable},
      {"every variable empty", empty, {}},
      {"TRAE_HOME, and the XDG directory without Crush's own", trae_home,
       {HookAgent::TraeCli, HookAgent::OpenCode}},
  };
  const std::set<HookAgent> everyone(agents::ALL.begin(), agents::ALL.end());
  for (const Case& c : cases) {
    std::set<HookAgent> outdated;
    for (HookAgent a : everyone)
      if (!c.installed.contains(a)) outdated.insert(a);
    EXPECT_EQ(doctor_hooks(s, c.env), hooks_json(c.installed, outdated)) << c.name;
  }
}

}  // namespace
}  // namespace wexo::cli
