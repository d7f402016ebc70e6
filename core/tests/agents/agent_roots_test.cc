// Where the agents keep their files: home defaults and the agents' own variables.
#include <gtest/gtest.h>

#include "host/history/roots.h"
#include "agents_support.h"

namespace wexo::agents {
namespace {

using testing::EnvGuard;
using host::history::Roots;

// Checks how the agents' directories follow from a home path and the environment. Each test copies
// this map, sets the variables it is about and installs the copy through an EnvGuard before it
// asks Roots, because the variables are read during that call. The entries without a value remove
// variables, so settings in the shell that runs the tests can't change the results. The guard puts
// the old values back at the end of its scope, which keeps cases and tests apart.
const std::map<std::string, std::optional<std::string>> kNoOverrides = {
    {"CLAUDE_CONFIG_DIR", std::nullopt},  {"CODEX_HOME", std::nullopt},          {"GEMINI_CLI_HOME", std::nullopt},
    {"FACTORY_HOME_OVERRIDE", std::nullopt}, {"QWEN_HOME", std::nullopt},        {"PI_CODING_AGENT_DIR", std::nullopt},
    {"KIMI_CODE_HOME", std::nullopt},     {"COPILOT_HOME", std::nullopt},        {"QODER_CONFIG_DIR", std::nullopt},
    {"QODERCN_CONFIG_DIR", std::nullopt}, {"CODEBUDDY_CONFIG_DIR", std::nullopt}, {"CURSOR_CONFIG_DIR", std::nullopt},
    {"XDG_DATA_HOME", std::nullopt},      {"OPENCODE_DB", std::nullopt},
};

TEST(Roots, DefaultsLieBelowHome) {
  EnvGuard env(kNoOverrides);
  const Roots r = Roots::from_env("/home/u");
  // With the variables removed, from_env must agree with under, which the next test takes as its
  // baseline. The literal paths below pin that baseline itself.
  EXPECT_EQ(r, Roots::under("/home/u"));
  EXPECT_EQ(r.claude, "/home/u/.claude");
  EXPECT_EQ(r.codex, "/home/u/.codex");
  EXPECT_EQ(r.gemini, "/home/u/.gemini");
  EXPECT_EQ(r.qwen, "/home/u/.qwen");
  EXPECT_EQ(r.pi, "/home/u/.pi/agent");
  EXPECT_EQ(r.omp, "/home/u/.omp/agent");
  EXPECT_EQ(r.kimi_code, "/home/u/.kimi-code");
  EXPECT_EQ(r.copilot, "/home/u/.copilot");
  EXPECT_EQ(r.factory, "/home/u/.factory");
  EXPECT_EQ(r.qoder, "/home/u/.qoder");
  EXPECT_EQ(r.qoder_cn, "/home/u/.qoder-cn");
  EXPECT_EQ(r.codebuddy, "/home/u/.codebuddy");
  EXPECT_EQ(r.cursor, "/home/u/.cursor");
  EXPECT_EQ(r.opencode, "/home/u/.local/share/opencode");
  EXPECT_EQ(r.opencode_db, std::nullopt);
  // A home with a trailing separator gets no second one.
  EXPECT_EQ(Roots::under("/home/u/").claude, "/home/u/.claude");
}

TEST(Roots, EachVariableReplacesOnlyItsOwnField) {
  struct Case {
    const char* var;
    std::string value;
    // A pointer to the member the variable should change, which lets one loop serve all the
    // fields.
    std::string Roots::*field;
    std::string want;
  } cases[] = {
      {"CLAUDE_CONFIG_DIR", "/x", &Roots::claude, "/x"},
      {"CODEX_HOME", "/x", &Roots::codex, "/x"},
      {"GEMINI_CLI_HOME", "/x", &Roots::gemini, "/x/.gemini"},
      {"FACTORY_HOME_OVERRIDE", "/x/", &Roots::factory, "/x/.factory"},
      {"QWEN_HOME", "/x", &Roots::qwen, "/x"},
      {"PI_CODING_AGENT_DIR", "/x", &Roots::pi, "/x"},
      {"KIMI_CODE_HOME", "/x", &Roots::kimi_code, "/x"},
      {"COPILOT_HOME", "/x", &Roots::copilot, "/x"},
      {"QODER_CONFIG_DIR", "/x", &Roots::qoder, "/x"},
      {"QODERCN_CONFIG_DIR", "/x", &Roots::qoder_cn, "/x"},
      {"CODEBUDDY_CONFIG_DIR", "   ", &Roots::codebuddy, "   "},
      {"CURSOR_CONFIG_DIR", "rel/dir", &Roots::cursor, "rel/dir"},  // used as given: relative
      {"XDG_DATA_HOME", "/x", &Roots::opencode, "/x/opencode"},
      {"CODEX_HOME", "~/$HOME/\xff", &Roots::codex, "~/$HOME/\xff"},  // no expansion, raw bytes
      {"CODEX_HOME", "", &Roots::codex, "/h/.codex"},               // empty: unset
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so the variable of the case before is removed again.
    auto vars = kNoOverrides;
    vars[c.var] = c.value;
    EnvGuard env(vars);
    // Starts from the defaults and changes one field, so the comparison also fails when a variable
    // leaks into another field. For GEMINI_CLI_HOME=/x the expectation is the defaults below /h
    // with gemini alone replaced by /x/.gemini.
    Roots want = Roots::under("/h");
    want.*c.field = c.want;
    EXPECT_EQ(Roots::from_env("/h"), want) << c.var << "=" << c.value;
  }
}

TEST(Roots, OpencodeDatabaseOnlyFromItsVariable) {
  // An empty value counts like an unset variable: neither gives a database path.
  for (const auto& [value, want] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {"/db/opencode.db", "/db/opencode.db"}, {"", std::nullopt}, {std::nullopt, std::nullopt}}) {
    auto vars = kNoOverrides;
    vars["OPENCODE_DB"] = value;
    EnvGuard env(vars);
    EXPECT_EQ(Roots::from_env("/h").opencode_db, want);
  }
}

TEST(Roots, LocalHomeComesFromHomeThenUserProfile) {
  struct Case {
    std::optional<std::string> home, profile;
    std::optional<std::string> want_claude;
  } cases[] = {
      {"/home/u", "/p", "/home/u/.claude"},
      {std::nullopt, "/p", "/p/.claude"},
      {"", "/p", std::nullopt},  // an empty HOME is no home, even with USERPROFILE
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    // The map has no entry for HOME or USERPROFILE, so both are added here; a case without a value
    // removes the variable.
    auto vars = kNoOverrides;
    vars["HOME"] = c.home;
    vars["USERPROFILE"] = c.profile;
    EnvGuard env(vars);
    auto roots = Roots::local();
    // Ends the test on a mismatch, so want_claude is dereferenced below only when it holds a
    // value.
    ASSERT_EQ(roots.has_value(), c.want_claude.has_value()) << c.home.value_or("(unset)");
    if (roots) {
      EXPECT_EQ(roots->claude, *c.want_claude);
    }
  }
}

}  // namespace
}  // namespace wexo::agents
