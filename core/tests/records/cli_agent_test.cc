/*
 * Checks the table of known agents and the lookups built on it. An agent has two spellings that
 * must not be mixed: the slug, matched leniently in settings keys, and the wire name, matched
 * exactly in JSON. The launch command and prompt arguments are then chosen per agent, with the
 * user's commands taking precedence over the defaults.
 */
#include <unordered_map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/codec.h"
#include "records/cli_agent.h"
#include "records_support.h"

namespace wexo::records {
namespace {

using Commands = std::vector<std::pair<std::string, std::string>>;  // keeps the given order

// An entry's position must equal its enumerator's value, so a new agent goes to the same place in
// both. insert().second is false for a repeated slug, which would make from_slug ambiguous.
TEST(AgentCatalogue, TableIsInDeclarationOrderWithUniqueSlugs) {
  std::set<std::string_view> slugs;
  for (std::size_t i = 0; i < AGENTS.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(AGENTS[i].agent), i);
    EXPECT_TRUE(slugs.insert(AGENTS[i].slug).second) << AGENTS[i].slug;
    EXPECT_EQ(from_slug(AGENTS[i].slug), AGENTS[i].agent);
  }
  EXPECT_EQ(wire_name(CLIAgent::QoderCLICn), "QoderCLICn");
  EXPECT_EQ(static_cast<int>(CLIAgent::QoderCLICn), 25);
}

// A slug is not derived from the enumerator's name: "omp" finds OhMyPi, while "ohmypi" finds
// nothing.
TEST(AgentCatalogue, FromSlugTrimsAndLowerCasesAsciiOnly) {
  struct Case {
    std::string text;
    std::optional<CLIAgent> want;
  } cases[] = {
      {" Claude\n", CLIAgent::Claude},
      {"OMP", CLIAgent::OhMyPi},
      {"ohmypi", std::nullopt},
      {"prime-agent", CLIAgent::PrimeAgent},
      {"primeagent", std::nullopt},
      {"prime agent", std::nullopt},
      {"QODERCLI", CLIAgent::QoderCLI},
      {"QoderCLICn", CLIAgent::QoderCLICn},
      {"TraeCode", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\u3000gemini\u00a0", CLIAgent::Gemini},  // Unicode white space is trimmed too
      {"\u212aimi", std::nullopt},  // KELVIN SIGN lower-cases to k in Unicode, not here
  };
  for (const auto& c : cases) EXPECT_EQ(from_slug(c.text), c.want) << "'" << c.text << "'";
}

// Keys are matched as slugs, trimmed and lower-cased, and the first match settles the answer. With
// {"claude", " "} before {"CLAUDE", "y"} the blank value selects the default "claude", and "y" is
// not consulted. Commands is a vector so that this order is fixed in the rows.
TEST(AgentCatalogue, LaunchCommand) {
  struct Case {
    const char* what;
    Commands commands;
    CLIAgent agent;
    std::string want;
  } cases[] = {
      {"default", {}, CLIAgent::Cursor, "cursor-agent"},
      {"default", {}, CLIAgent::Antigravity, "agy"},
      {"default", {}, CLIAgent::QoderCLI, "qoder"},
      {"default", {}, CLIAgent::QoderCLICn, "qodercn"},
      {"trimmed value", {{"claude", "  my-claude --fast  "}}, CLIAgent::Claude, "my-claude --fast"},
      {"other agents keep defaults", {{"claude", "x"}}, CLIAgent::Codex, "codex"},
      {"key trimmed and lower-cased", {{" Claude ", "x"}}, CLIAgent::Claude, "x"},
      {"blank value", {{"claude", "   "}}, CLIAgent::Claude, "claude"},
      {"key naming no agent", {{"ohmypi", "x"}}, CLIAgent::OhMyPi, "omp"},
      {"first key decides, even blank", {{"claude", " "}, {"CLAUDE", "y"}}, CLIAgent::Claude,
       "claude"},
      {"first key decides", {{"CLAUDE", "y"}, {"claude", "z"}}, CLIAgent::Claude, "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_command(c.agent, c.commands), c.want) << c.what;
  // The settings keep these commands in a hash map.
  EXPECT_EQ(launch_command(CLIAgent::Gemini, std::unordered_map<std::string, std::string>{{"gemini", "g"}}),
            "g");
}

// The prompt stays one argument, spaces included, so it needs no shell quoting. Gemini takes it
// behind a flag; nullopt means that no arguments are offered for the agent, which differs from an
// empty list.
TEST(AgentCatalogue, PromptArgs) {
  using Args = std::optional<std::vector<std::string>>;
  EXPECT_EQ(prompt_args(CLIAgent::Gemini, "fix the build"), (Args{{"-i", "fix the build"}}));
  EXPECT_EQ(prompt_args(CLIAgent::Codex, "fix the build"), (Args{{"fix the build"}}));
  EXPECT_EQ(prompt_args(CLIAgent::Claude, "x"), (Args{{"x"}}));
  EXPECT_EQ(prompt_args(CLIAgent::Aider, "fix the build"), std::nullopt);
}

using testing::error_of;

TEST(AgentEnumerations, ReadWireNamesOnly) {
  EXPECT_EQ(json::from_str<CLIAgent>(R"("QoderCLICn")"), CLIAgent::QoderCLICn);
  // A variant without data may also be spelled as an object whose value is null.
  EXPECT_EQ(json::from_str<CLIAgent>(R"({"Claude": null})"), CLIAgent::Claude);
  EXPECT_EQ(json::from_str<AgentStatus>(R"({"working":null})"), AgentStatus::Working);
  EXPECT_EQ(json::from_str<std::optional<CLIAgent>>(" null"), std::nullopt);
  EXPECT_EQ(json::from_str<std::optional<AgentStatus>>(R"("done")"), AgentStatus::Done);

  EXPECT_EQ(error_of<AgentStatus>(R"("Idle")"),
            "unknown variant `Idle`, expected one of `idle`, `working`, `waiting`, `done` at line "
            "1 column 6");
  // Builds the expected list from the table, so a new agent changes both sides together and only
  // the wording and order are pinned.
  std::string all;
  for (const auto& a : AGENTS) all += (all.empty() ? "`" : ", `") + std::string(a.wire_name) + "`";
  EXPECT_EQ(error_of<CLIAgent>(R"("QoderCLICN")"),
            "unknown variant `QoderCLICN`, expected one of " + all + " at line 1 column 12");
  // The slug is no wire name, and null is accepted only where the type is optional.
  EXPECT_NE(error_of<CLIAgent>(R"("claude")"), "ok");
  EXPECT_NE(error_of<CLIAgent>("null"), "ok");
  // The leading "nu" commits the optional to null, and the error falls on the fourth byte, where
  // the word goes wrong.
  EXPECT_EQ(error_of<std::optional<CLIAgent>>("nulx"), "expected ident at line 1 column 4");
  EXPECT_NE(error_of<AgentStatus>("3"), "ok");

  EXPECT_EQ(json::to_string(CLIAgent::OhMyPi), R"("OhMyPi")");
  EXPECT_EQ(json::to_string(std::optional<AgentStatus>()), "null");
  EXPECT_EQ(debug(AgentStatus::Waiting), "Waiting");
  EXPECT_EQ(debug(CLIAgent::QoderCLICn), "QoderCLICn");
}

}  // namespace
}  // namespace wexo::records
