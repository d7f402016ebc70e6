// The hook agents' table, the target of an inspection and the fixed plug-in texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "agents/hook_texts.h"
#include "agents/hooks.h"
#include "agents_support.h"
#include "host/local_host.h"

namespace wexo::agents {
namespace {

using testing::EnvGuard;

// Pins the fixed data behind the agents' hooks: their order and slugs, the command and marker
// built for an agent, and the plug-in texts with their slots filled. The slug ties these together,
// since the lookup from a pane agent, the command, the marker and the extension text are all
// checked against it. Only the target test depends on the environment, which it changes through
// EnvGuard.
TEST(HookAgents, InspectionOrderMovesQoderCnAfterQoder) {
  std::vector<std::string_view> order;
  for (HookAgent a : ALL) order.push_back(slug(a));
  EXPECT_EQ(order, (std::vector<std::string_view>{"claude", "codex", "traecli", "copilot", "opencode", "pi", "grok",
                                                  "omp", "gemini", "droid", "qwen", "goose", "kimi", "qodercli",
                                                  "qoderclicn", "crush", "codebuddy", "cursor", "prime-agent",
                                                  "antigravity", "empryo", "jcode", "muse"}));
  // The set drops duplicates, so its size equals that of kHookAgents only if ALL holds that many
  // different agents.
  std::set<HookAgent> unique(ALL.begin(), ALL.end());
  EXPECT_EQ(unique.size(), kHookAgents.size());
}

TEST(HookAgents, EachPaneAgentMapsToTheHookAgentOfItsSlug) {
  for (const records::AgentInfo& a : records::AGENTS) {
    auto hook = for_cli_agent(a.agent);
    // The pane agents without a hook agent. Another one of that kind has to be added here, or the
    // assertion below fails for it.
    const bool none = a.slug == "aider" || a.slug == "amp" || a.slug == "auggie" || a.slug == "hermes" || a.slug == "vibe";
    ASSERT_EQ(hook.has_value(), !none) << a.slug;
    if (hook) {
      EXPECT_EQ(slug(*hook), a.slug);
    }
  }
  EXPECT_EQ(display_name(HookAgent::QoderCliCn), "Qoder CN CLI");
  EXPECT_EQ(display_name(HookAgent::Jcode), "jcode");
}

TEST(HookTarget, HomeComesFromHomeAsGiven) {
  auto host = host::LocalHost::make();
  {
    // An unset HOME gives no target, whereas the empty one further down is accepted as it is.
    EnvGuard env({{"HOME", std::nullopt}});
    EXPECT_FALSE(HookTarget::local_for_exe(host, "/app").has_value());
  }
  EnvGuard env({{"HOME", ""}, {"XDG_CONFIG_HOME", ""}});
  auto target = HookTarget::local_for_exe(host, "/app");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->home, "");
  EXPECT_EQ(target->exe, "/app");
  // An empty home leaves the paths below it relative.
  EXPECT_EQ(target->xdg_config_dir(), ".config");
}

TEST(HookCommand, QuotesTheExecutableWithoutEscapingAndShowsBadBytesReplaced) {
  EXPECT_EQ(hook_command("/opt/wexo app/wexo-app", HookAgent::PrimeAgent, "stop"),
            "\"/opt/wexo app/wexo-app\" agent-hook prime-agent stop");
  // The quote and the backslash pass through unchanged. The byte FF can't occur in UTF-8 and
  // becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(hook_command("/a\"b\\c/\xff", HookAgent::Claude, "stop"), "\"/a\"b\\c/\xEF\xBF\xBD\" agent-hook claude stop");
  EXPECT_EQ(hook_marker(HookAgent::QoderCli), "agent-hook qodercli");
  // Unlike hook_command, exe_literal escapes the quote and the backslash, so the path can stand as
  // a string literal in the plug-in sources.
  EXPECT_EQ(exe_literal("/a\"b\\c/\xff"), "\"/a\\\"b\\\\c/\xEF\xBF\xBD\"");
}

TEST(HookTexts, SizesAndSlotsAreFixed) {
  // An edit that changes the text's length or its number of lines fails here, so these numbers
  // have to change with it.
  EXPECT_EQ(kOpencodePluginText.size(), 4729u);
  EXPECT_EQ(std::ranges::count(kOpencodePluginText, '\n'), 126);
  EXPECT_EQ(kOpencodePluginText.back(), '\n');
  // Equal results from the two searches mean that the placeholder doesn't occur twice.
  EXPECT_EQ(kOpencodePluginText.find(kExePlaceholder), kOpencodePluginText.rfind(kExePlaceholder));
  const auto first_line = kOpencodePluginText.substr(0, kOpencodePluginText.find('\n'));
  EXPECT_NE(first_line.find(hook_marker(HookAgent::OpenCode)), std::string_view::npos) << first_line;

  std::size_t fixed = 0;
  // Adds up the fixed pieces alone, without the values that pi_extension_text puts between them.
  for (std::string_view piece : kPiExtensionPieces) fixed += piece.size();
  EXPECT_EQ(fixed, 3990u);
  for (HookAgent a : {HookAgent::Pi, HookAgent::Omp, HookAgent::PrimeAgent}) {
    const std::string text = pi_extension_text(slug(a), "@pkg/x", exe_literal("/opt/a\"b"));
    EXPECT_NE(text.substr(0, text.find('\n')).find(hook_marker(a)), std::string::npos) << slug(a);
    EXPECT_NE(text.find("\"/opt/a\\\"b\""), std::string::npos);
    EXPECT_NE(text.find("from \"@pkg/x\""), std::string::npos);
    EXPECT_NE(text.find(fmt::format("[\"agent-hook\", \"{}\", event]", slug(a))), std::string::npos);
  }
  const std::string plugin = opencode_plugin_text(exe_literal("C:\\wexo\\app"));
  // The path C:\wexo\app was escaped before it was inserted, so each backslash is doubled in the
  // source.
  EXPECT_NE(plugin.find("const EXE = \"C:\\\\wexo\\\\app\";"), std::string::npos);
  EXPECT_EQ(plugin.find(kExePlaceholder), std::string::npos);
}

}  // namespace
}  // namespace wexo::agents
