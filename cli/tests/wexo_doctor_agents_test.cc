// `doctor` and `agents` against no server, the stand-in, a stand-in of another dialect and
// another machine, with the agent panes and states a test gives the stand-in.
#include <gtest/gtest.h>

#include <fstream>

#include "regex_support.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

namespace fs = std::filesystem;
using testing::Env;
using testing::Standin;

// The path is joined at compile time from the WEXO_BIN_DIR string literal. no_hooks hands it over
// as WEXO_APP, and the hook check depends on it: with that variable removed, doctor reports the
// hooks as unknown rather than missing.
const std::string kApp = WEXO_BIN_DIR "/testing/wexo-app";

// An empty home and a desktop application: every agent's hooks are missing.
Env no_hooks(const fs::path& home) {
  // HOME is the test's scratch directory and the nullopt entries take out variables that could
  // name another config directory, so the settings of whoever runs the tests do not change which
  // hooks are found. Tests copy this map and override single entries.
  return {{"HOME", home.string()}, {"WEXO_APP", kApp}, {"PATH", "/usr/bin:/bin"}, {"XDG_CONFIG_HOME", std::nullopt},
          {"CLAUDE_CONFIG_DIR", std::nullopt}, {"CODEX_HOME", std::nullopt}};
}

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Unknown hooks show as three empty lists, unlike kNoneInstalled, where the agents appear under
// not_installed. The fragment closes only its own object, so callers append the brace that ends
// the outer one.
const std::string kUnknownHooks =
    R"("hooks":{"installed":[],"outdated":[],"not_installed":[]})";
// The 23 names here are the "23 not installed" of the text table, so a new agent means changing
// both. The comparison is textual, which makes the order of the names matter too.
const std::string kNoneInstalled =
    R"("hooks":{"installed":[],"outdated":[],"not_installed":["claude","codex","traecli","copilot","opencode","pi",)"
    R"("grok","omp","gemini","droid","qwen","goose","kimi","qodercli","qoderclicn","crush","codebuddy","cursor",)"
    R"("prime-agent","antigravity","empryo","jcode","muse"]})";

TEST(Doctor, WithoutAServerItReportsWhatItCanAndEndsWithOne) {
  standin::testing::ScratchDir dir;
  const Env env = no_hooks(dir.path());
  // The directory given to wexo_in also becomes WEXO_CONFIG_DIR, as the first row of the expected
  // table shows, unless the environment map overrides it.
  auto text = testing::wexo_in(dir.path(), {"doctor"}, env);
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "wexo: doctor: the server is unreachable\n");
  // The expected text is a regular expression, hence the escaped parentheses. Only the closing
  // error detail is left open, with [^\n]+. The table must stop at the server row: nothing about
  // dialect, status, links or hooks follows it.
  EXPECT_TRUE(testing::matches(text.out, "CHECK            RESULT\n"
                                         "WEXO_CONFIG_DIR  set \\(" + dir.path().string() + "\\)\n"
                                         "WEXO_WS          missing\n"
                                         "WEXO_PANE        missing\n"
                                         "server           unreachable — could not reach the wexo server on "
                                         "this machine — `wexo server start` brings one up: [^\n]+\n"))
      << text.out;
  auto json = testing::wexo_in(dir.path(), {"doctor", "--json"}, env);
  EXPECT_EQ(json.status, 1);
  // The hooks come out as unknown although this environment has both an application and a home,
  // because they are not reported as missing when the server is unreachable.
  EXPECT_EQ(json.out, R"({"context":{"config_dir":true,"workspace":false,"pane":false},"server":{"reachable":false},)" +
                          kUnknownHooks + "}\n");
  // -q wins over --json and empties stdout, while the message on stderr and the exit status stay
  // the same for scripts.
  auto quiet = testing::wexo_in(dir.path(), {"doctor", "-q", "--json"}, env);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "wexo: doctor: the server is unreachable\n");
}

TEST(Doctor, OutsideAWexoShellItSaysSo) {
  standin::testing::ScratchDir dir;
  const std::string sentence = "\nnot inside a wexo shell — address commands need an explicit %pane/@tab/workspace\n";
  // Each case is laid over no_hooks, and sentence tells whether the hint must close the output.
  // The last two cases show that either WEXO_PANE or the config directory set by wexo_in is enough
  // to count as inside a shell.
  struct Case {
    Env env;
    bool sentence;
  } cases[] = {
      {{{"WEXO_CONFIG_DIR", std::nullopt}}, true},
      {{{"WEXO_CONFIG_DIR", ""}, {"WEXO_WS", "work"}}, true},  // empty counts as unset; WEXO_WS does not help
      {{{"WEXO_CONFIG_DIR", std::nullopt}, {"WEXO_PANE", "%3"}}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    Env env = no_hooks(dir.path());
    for (const auto& [k, v] : c.env) env[k] = v;
    auto r = testing::wexo_in(dir.path(), {"doctor"}, env);
    EXPECT_EQ(r.status, 1);
    // Comparing the two booleans checks absence as well as presence. The leading newline in the
    // sentence makes it a line of its own, not the tail of a table row.
    EXPECT_EQ(r.out.ends_with(sentence), c.sentence) << r.out;
    // Only the second case sets WEXO_WS. Its value must still be shown in the table even though it
    // does not stop the hint.
    if (c.env.contains("WEXO_WS")) {
      EXPECT_NE(r.out.find("WEXO_WS          set (work)\n"), std::string::npos) << r.out;
    }
  }
}

TEST(Doctor, AgainstTheStandinEveryCheckHasItsRow) {
  // Protocol 6 is what this build speaks, so the dialect row reads ok. The mismatch test below
  // uses 7 for the opposite result.
  Standin s({"WEXO_STANDIN_PROTOCOL=6"});
  // One of the two links is connected, which gives "2 known, 1 connected" in the text. The JSON
  // lists the same two entries as routes inside the server object.
  s.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true},{"key":"ubuntu","kind":"wsl","connected":false}])");
  standin::testing::ScratchDir home;
  Env env = no_hooks(home.path());
  env["WEXO_PANE"] = "%4";
  const std::string pid = std::to_string(s.pid());
  auto text = s.wexo({"doctor"}, env);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_TRUE(testing::matches(text.out, "CHECK            RESULT\n"
                                         "WEXO_CONFIG_DIR  set \\(" + s.dir().string() + "\\)\n"
                                         "WEXO_WS          missing\n"
                                         "WEXO_PANE        set \\(%4\\)\n"
                                         "server           ok \\(build standin-26\\.10\\.0\\)\n"
                                         "dialect          ok \\(control v12, protocol v6\\)\n"
                                         "status           pid " + pid + ", up [0-9]+s, 0 panes\n"
                                         "machine links    2 known, 1 connected\n"
                                         "agent hooks      none up to date; 23 not installed "
                                         "\\(Settings → Integrations\\)\n"))
      << text.out;
  auto json = s.wexo({"--json", "doctor"}, env);
  // kNoneInstalled is plain JSON, so its brackets and braces are escaped before it joins the
  // pattern: "$&" is the matched character, turning [ into \[. Without this they would be read as
  // regular expression syntax.
  EXPECT_TRUE(testing::matches(
      json.out,
      R"(\{"context":\{"config_dir":true,"workspace":false,"pane":true\},)"
      R"("server":\{"reachable":true,"dialect_ok":true,"build":"standin-26\.10\.0",)"
      R"("status":\{"pid":)" + pid + R"(,"uptime_secs":[0-9]+,"panes":0,"control_version":12,)"
      R"("protocol_version":6,"build":"standin-26\.10\.0","socket":"[^"]+"\},)"
      R"("routes":\[\{"key":"me@box:22","kind":"ssh","connected":true\},)"
      R"(\{"key":"ubuntu","kind":"wsl","connected":false\}\]\},)" +
      testing::replace_all(kNoneInstalled, R"([\[\]\{\}])", "\\$&") + "\\}\n"))
      << json.out;
}

TEST(Doctor, ADialectMismatchIsShownAndAControlMismatchIsUnreachable) {
  standin::testing::ScratchDir home;
  const Env env = no_hooks(home.path());
  {
    Standin newer({"WEXO_STANDIN_PROTOCOL=7"});
    // A protocol mismatch, v7 against v6, is a finding and not a failure: the server still
    // answers, so the status stays 0 and only dialect_ok turns false.
    auto r = newer.wexo({"doctor"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\ndialect          MISMATCH (server speaks control v12 protocol v7, this build v12/v6)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(newer.wexo({"doctor", "--json"}, env).out.find(R"("reachable":true,"dialect_ok":false,)"),
              std::string::npos);
  }
  // A control version of 11 against 12 stops the exchange earlier. Doctor then takes the
  // unreachable path with status 1, and no dialect row may appear.
  Standin older({"WEXO_STANDIN_CONTROL=11"});
  auto r = older.wexo({"doctor"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("server           unreachable — could not reach the wexo server on this machine — `wexo "
                       "server start` brings one up: control peer (build standin-26.10.0) speaks control v11, this "
                       "build speaks v12\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("dialect"), std::string::npos);
}

TEST(Doctor, HooksAreUnknownWithoutADesktopAppAHomeOrOnAnotherMachine) {
  Standin local, far;
  local.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true,"config_dir":")" + far.dir().string() + "\"}]");
  standin::testing::ScratchDir home;
  const std::string row = "agent hooks      unknown — hooks are a local install, and this check could not read them\n";
  // Each case takes away one thing the hook check needs: the application, the home, or being on
  // the local machine. Unknown hooks do not make doctor fail, so the status stays 0.
  Env no_app = no_hooks(home.path());
  no_app["WEXO_APP"] = std::nullopt;
  Env no_home = no_hooks(home.path());
  no_home["HOME"] = std::nullopt;
  struct Case {
    std::vector<std::string> args;
    Env env;
  } cases[] = {
      {{"doctor"}, no_app},
      {{"doctor"}, no_home},
      {{"-m", "box", "doctor"}, no_hooks(home.path())},
  };
  for (const Case& c : cases) {
    auto r = local.wexo(c.args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(row)) << r.out;
    auto args = c.args;
    args.push_back("--json");
    EXPECT_TRUE(local.wexo(args, c.env).out.ends_with(kUnknownHooks + "}\n"));
  }
  // With -m the server checks concern the far server.
  EXPECT_NE(local.wexo({"-m", "box", "doctor"}, no_hooks(home.path())).out.find("pid " + std::to_string(far.pid())),
            std::string::npos);
}

TEST(Doctor, AFailedStatusRequestIsTheVerbsError) {
  // The server is reachable here but replies to Status with the wrong kind of message. Unlike the
  // unreachable case, no partial table is printed; stdout stays empty.
  Standin s({"WEXO_STANDIN_FAULT=wrong-kind"});
  standin::testing::ScratchDir home;
  auto r = s.wexo({"doctor"}, no_hooks(home.path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wexo: the server answered Status with Pong\n");
}

TEST(Agents, StatesAreListedAndSilentAgentsDiagnosedOncePerAgent) {
  Standin s;
  standin::testing::ScratchDir home;
  const Env env = no_hooks(home.path());
  // No agents file exists yet, so there are neither states nor panes. The JSON then leaves out the
  // diagnostics key instead of giving an empty list.
  EXPECT_EQ(s.wexo({"agents"}, env).out, "no agents running\n");
  EXPECT_EQ(s.wexo({"agents", "--json"}, env).out, "{\"agents\":[]}\n");

  // Oh My Pi's hooks are stale; Claude's and Codex's are not there.
  put(home.path() / ".omp/agent/extensions/wexo/index.ts", "// wexo agent-hook omp bridge (an old one)\n");
  // A hooks file that exists but has no wexo entry still counts as not installed, as the last
  // check of this test shows for Codex.
  put(home.path() / ".codex/hooks.json", "{\"hooks\": {}}");
  // Only panes 10, 11 and 14 lead to a diagnosis, and the two Claude panes share one. Pane 7
  // reports a state, 12 is not live, 13 runs an agent outside the hook list and 15 has no agent.
  put(s.dir() / "standin-agents.json", R"({
    "states": [{"pane_id": 7, "agent": "Codex", "state": {"status": "working", "message": "building"}},
               {"pane_id": 8, "agent": null, "state": {"status": "done", "launch_argv": ["x"]}}],
    "panes": [{"id": 7, "live": true, "agent": {"agent": "Codex"}},
              {"id": 10, "live": true, "agent": {"agent": "OhMyPi"}},
              {"id": 11, "live": true, "agent": {"agent": "Claude"}},
              {"id": 14, "live": true, "agent": {"agent": "Claude"}},
              {"id": 12, "live": false, "agent": {"agent": "Gemini"}},
              {"id": 13, "live": true, "agent": {"agent": "Aider"}},
              {"id": 15, "live": true}]})");
  auto text = s.wexo({"agents"}, env);
  EXPECT_EQ(text.status, 0) << text.err;
  // Claude Code comes before Oh My Pi although pane 10 precedes pane 11, so the diagnoses do not
  // follow pane order. A null agent or message prints as a dash.
  EXPECT_EQ(text.out,
            "PANE  AGENT  STATUS   MESSAGE\n"
            "%7    codex  working  building\n"
            "%8    -      done     -\n"
            "Claude Code is running, but its wexo agent-status hooks are not installed. Open Settings → Integrations "
            "to install the hooks, then start a new Claude Code session.\n"
            "Oh My Pi is running, but its wexo agent-status hooks are outdated. Open Settings → Integrations to update "
            "the hooks, then start a new Oh My Pi session.\n");
  EXPECT_EQ(s.wexo({"agents", "--json"}, env).out,
            R"({"agents":[{"pane_id":7,"agent":"Codex","state":{"status":"working","message":"building",)"
            R"("session_id":null,"launch_argv":null,"rich":false,"cwd":null,"activity":0,"turns":0,"inferred":false,)"
            R"("readout":{"permission_mode":null,"model":null,"effort":null}}},)"
            R"({"pane_id":8,"agent":null,"state":{"status":"done","message":null,"session_id":null,)"
            R"("launch_argv":["x"],"rich":false,"cwd":null,"activity":0,"turns":0,"inferred":false,)"
            R"("readout":{"permission_mode":null,"model":null,"effort":null}}}],)"
            R"("diagnostics":[{"kind":"agent_status_hooks_unavailable","agent":"claude","hooks_state":"not_installed","action":"install"},)"
            R"({"kind":"agent_status_hooks_unavailable","agent":"omp","hooks_state":"outdated","action":"update"}]})"
            "\n");

  // Without states every live agent pane is silent: Codex's missing hooks show too.
  put(s.dir() / "standin-agents.json",
      R"({"panes": [{"id": 9, "live": true, "agent": {"agent": "Codex"}}, {"id": 5, "live": true, "agent": {"agent": "Claude"}}]})");
  // The first line differs from the "no agents running" above: live agent panes exist, but none
  // has a state.
  EXPECT_EQ(s.wexo({"agents"}, env).out,
            "no agents reporting status\n"
            "Claude Code is running, but its wexo agent-status hooks are not installed. Open Settings → Integrations "
            "to install the hooks, then start a new Claude Code session.\n"
            "Codex is running, but its wexo agent-status hooks are not installed. Open Settings → Integrations to "
            "install the hooks, then start a new Codex session.\n");
}

TEST(Agents, AnotherMachineGetsNoDiagnosticsAndAWrongReplyIsAnError) {
  Standin local, far;
  local.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true,"config_dir":")" + far.dir().string() + "\"}]");
  // Both machines get the same silent Claude pane, so the only difference between the two runs
  // below is -m. The local run must produce diagnostics, which shows that their absence for box is
  // not due to the data.
  put(far.dir() / "standin-agents.json", R"({"panes": [{"id": 3, "live": true, "agent": {"agent": "Claude"}}]})");
  put(local.dir() / "standin-agents.json", R"({"panes": [{"id": 3, "live": true, "agent": {"agent": "Claude"}}]})");
  standin::testing::ScratchDir home;
  const Env env = no_hooks(home.path());
  EXPECT_EQ(local.wexo({"-m", "box", "agents", "--json"}, env).out, "{\"agents\":[]}\n");
  EXPECT_NE(local.wexo({"agents", "--json"}, env).out.find("\"diagnostics\""), std::string::npos);

  Standin wrong({"WEXO_STANDIN_FAULT=wrong-kind"});
  auto r = wrong.wexo({"agents"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message names the request, AgentStates, as doctor's does with Status, and nothing is
  // printed to stdout before the failure.
  EXPECT_EQ(r.err, "wexo: the server answered AgentStates with Pong\n");
}

}  // namespace
}  // namespace wexo::cli
