// The verbs end to end against a regular file whose read would wait (a stream that calls itself a
// file, as /proc/kmsg and a trace pipe do) in place of each file they read: each reads it as a
// file it cannot read and goes on, where each used to wait for the kernel's next message for ever
// (a link that a clone plants held `worktree new` before it opened the new worktree's tab).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../core/tests/host/host_support.h"
#include "hook_home_support.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

namespace fs = std::filesystem;
using testing::Standin;

void git(const fs::path& dir, const std::string& args) {
  const std::string cmd = "git -C '" + dir.string() + "' -c user.name=t -c user.email=t@t " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(StreamingFile, EveryVerbReadsItAsAFileItCannotRead) {
  const std::optional<std::string>& stream = host::testing::stalling_file();
  if (!stream) GTEST_SKIP() << "no file whose read waits here: that takes root and a tracing file system";
  Standin s({"WEXO_STANDIN_PROTOCOL=6"});
  s.new_workspace("work");
  standin::testing::ScratchDir scratch;
  const fs::path repo = fs::canonical(scratch.path()) / "repo", home = fs::canonical(scratch.path()) / "home";
  fs::create_directories(repo / ".wexo");
  git(repo, "init -q -b main");
  git(repo, "commit -q --allow-empty -m init");
  const auto link = [&](const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::error_code ec;
    fs::remove(path, ec);
    fs::create_symlink(*stream, path);
  };
  const std::string log = (s.dir() / "wexo.log").string();
  testing::Env doctor_env{{"HOME", home.string()}, {"WEXO_APP", WEXO_BIN_DIR "/testing/wexo-app"},
                          {"WEXO_PANE", std::nullopt}, {"WEXO_WS", std::nullopt}};
  for (const char* v : testing::hooks::kOverrideVars) doctor_env[v] = std::nullopt;
  const struct {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> args;
    testing::Env env;
    std::string out;  // what its output holds
  } cases[] = {
      {"the server's log", [&] { link(log); }, {"server", "logs"}, {},
       log + "\nno log file yet — logging defaults to info; check the config directory, permissions, or "
             "WEXO_LOG=off\n"},
      {"the setup script and the include rules, committed as links",
       [&] {
         link(repo / ".wexo" / "setup");
         link(repo / ".worktreeinclude");
         git(repo, "add -f .wexo/setup .worktreeinclude");
         git(repo, "commit -q -m links");
       },
       {"--json", "worktree", "new", "w1", "--ws", "work", "--repo", repo.string()}, {},
       "\"setup\":false,"},
      {"the settings, under an agent's launch", [&] { link(s.dir() / "config.json"); },
       {"--json", "worktree", "new", "w2", "--no-setup", "--agent", "claude", "--ws", "work", "--repo", repo.string()},
       {}, "&& claude\"}\n"},
      {"an agent's hook file", [&] { link(home / ".claude" / "settings.json"); }, {"doctor", "--json"}, doctor_env,
       "\"hooks\":{\"installed\":[],\"outdated\":[],\"not_installed\":["},
  };
  for (const auto& c : cases) {
    c.make();
    testing::RunOptions options = testing::options_in(s.dir(), c.env);
    options.wrapper = testing::guarded(60, 1024);
    auto r = testing::run_wexo(c.args, options);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.name << ": " << r.out;
  }
}

}  // namespace
}  // namespace wexo::cli
