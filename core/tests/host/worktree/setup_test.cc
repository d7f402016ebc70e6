/*
 * Checks the pieces that make up the command line a new worktree starts with. The environment
 * entries are built from the root and worktree paths, the agent command from an agent, a task and
 * a map of custom commands; launch_line then joins directory, script, entries and agent into one
 * shell line. The script and hint tests read real files in a temporary directory, while the last
 * two tests only compare strings.
 */
#include "host/worktree/setup.h"

#include <gtest/gtest.h>

#include "host/local_host.h"
#include "../host_support.h"

namespace wexo::host {
namespace {

using testing::put;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(Setup, FindsTheScriptUpToOneMebibyte) {
  TempDir t;
  auto host = LocalHost::make();
  EXPECT_EQ(worktree::find_setup(*host, t.str()).value(), std::nullopt);
  put(t / ".wexo/setup", "abc");
  // The second field is the SHA-256 of the file's bytes in hex, here the standard digest of "abc".
  EXPECT_EQ(worktree::find_setup(*host, t.str()).value(),
            (worktree::Setup{t / ".wexo/setup", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));
  put(t / ".wexo/setup", std::string(1'048'576, 'x'));
  EXPECT_TRUE(worktree::find_setup(*host, t.str()).value());
  // One byte over 1,048,576 still gives a successful result, but an empty one, just as for a
  // missing script. The directory of the same name below is treated alike.
  put(t / ".wexo/setup", std::string(1'048'577, 'x'));
  EXPECT_FALSE(worktree::find_setup(*host, t.str()).value());
  fs::remove(t / ".wexo/setup");
  fs::create_directories(t / ".wexo/setup");
  EXPECT_FALSE(worktree::find_setup(*host, t.str()).value());
}

TEST(Setup, HintFollowsTheLockFileOrder) {
  TempDir t;
  auto host = LocalHost::make();
  EXPECT_EQ(worktree::hint(*host, t.str()), std::nullopt);
  put(t / "bun.lockb", "");
  EXPECT_EQ(worktree::hint(*host, t.str()), "bun install");
  put(t / "package-lock.json", "");
  put(t / "yarn.lock", "");
  // Two lock files are now left side by side, and yarn.lock outranks package-lock.json.
  fs::remove(t / "bun.lockb");
  EXPECT_EQ(worktree::hint(*host, t.str()), "yarn install");
}

TEST(Setup, PortBaseAndEnvironment) {
  EXPECT_EQ(worktree::port_base(""), 20370);
  EXPECT_EQ(worktree::port_base("abc"), 29310);
  // Bases are multiples of ten from 20000 to 29990, so two names either share a base or lie at
  // least ten ports apart.
  for (std::string name : {"a", "quiet-otter", "x y", "\xff"}) {
    const auto p = worktree::port_base(name);
    EXPECT_TRUE(p >= 20000 && p <= 29990 && p % 10 == 0) << name;
    EXPECT_EQ(p, worktree::port_base(name));
  }
  auto host = LocalHost::make();
  EXPECT_EQ(worktree::env(*host, "/r", "/r/.wexo/worktrees/abc"),
            (worktree::EnvEntries{{"WEXO_ROOT_PATH", "/r"},
                               {"WEXO_WORKTREE_PATH", "/r/.wexo/worktrees/abc"},
                               {"WEXO_WORKTREE_NAME", "abc"},
                               {"WEXO_PORT", "29310"}}));
  // Both paths must be absolute, and the worktree path must end in a real name, which ".." and "/"
  // do not.
  EXPECT_EQ(worktree::env(*host, "r", "/r/w"), std::nullopt);
  EXPECT_EQ(worktree::env(*host, "/r", "w"), std::nullopt);
  EXPECT_EQ(worktree::env(*host, "/r", "/r/.."), std::nullopt);
  EXPECT_EQ(worktree::env(*host, "/r", "/"), std::nullopt);
  EXPECT_EQ(worktree::env(*host, "/r", "/r/w\xff")->at(2).second, "w\uFFFD");
}

TEST(Setup, AgentLine) {
  using records::CLIAgent;
  json::OrderedMap<std::string> none, custom, spellings;
  // Padding on both sides shows that key and command are trimmed.
  custom.insert(" Claude ", "  claude --fast  ");
  // One agent named several ways: the first in the map's order decides.
  for (const char* key : {"CLAUDE", " claude", "claude"}) spellings.insert(key, std::string(key) + "-cmd");
  EXPECT_EQ(worktree::agent_line(CLIAgent::Claude, "", spellings), "CLAUDE-cmd");
  EXPECT_EQ(worktree::agent_line(CLIAgent::Claude, "  fix it  ", none), "claude 'fix it'");
  EXPECT_EQ(worktree::agent_line(CLIAgent::Claude, "go", custom), "claude --fast go");
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added, and the quoting reopened.
  EXPECT_EQ(worktree::agent_line(CLIAgent::Gemini, "it's", none), "gemini -i 'it'\\''s'");
  EXPECT_EQ(worktree::agent_line(CLIAgent::Aider, "dropped", none), "aider");
  EXPECT_EQ(worktree::agent_line(CLIAgent::Codex, " \t\n", none), "codex");
}

TEST(Setup, LaunchLineByteForByte) {
  const worktree::EnvEntries env{{"WEXO_ROOT_PATH", "/home/me/repo"},
                              {"WEXO_WORKTREE_PATH", "/home/me/repo/.wexo/worktrees/a b"},
                              {"WEXO_WORKTREE_NAME", "a b"},
                              {"WEXO_PORT", "20370"}};
  const std::string cwd = "/home/me/repo/.wexo/worktrees/a b";
  const std::pair<Path, worktree::EnvEntries> script{cwd + "/.wexo/setup", env};
  // Only words that need quotes get them: 'a b' does, 20370 does not. The && keeps the agent from
  // starting when the script fails.
  EXPECT_EQ(worktree::launch_line(cwd, script, "claude 'go'"),
            "cd '/home/me/repo/.wexo/worktrees/a b' && env WEXO_ROOT_PATH=/home/me/repo "
            "WEXO_WORKTREE_PATH='/home/me/repo/.wexo/worktrees/a b' WEXO_WORKTREE_NAME='a b' WEXO_PORT=20370 "
            "'/home/me/repo/.wexo/worktrees/a b/.wexo/setup' && claude 'go'");
  EXPECT_EQ(worktree::launch_line("/r/w", std::pair<Path, worktree::EnvEntries>{"/r/w/.wexo/setup", {}}, std::nullopt),
            "cd /r/w && env /r/w/.wexo/setup");
  EXPECT_EQ(worktree::launch_line("/r/w", std::nullopt, "codex"), "cd /r/w && codex");
  // With neither script nor agent there is no line at all, rather than a bare cd.
  EXPECT_EQ(worktree::launch_line("/r/w", std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace wexo::host
