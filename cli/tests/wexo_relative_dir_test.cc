// A directory that a verb names for the server, given as a relative path, is the caller's: on
// this machine it is read against the directory `wexo` runs in before it is sent; to another
// machine it goes as typed, for that machine to read. End to end, with the stand-in's real shells
// and commands, whose working directories the tests read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/pane_client.h"
#include "records/pane_info.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

namespace fs = std::filesystem;
using testing::Standin;

// Checks repeated every 5 ms give up after this many (half a minute, in the plain build).
constexpr int kGuard = hang_guard(std::chrono::seconds(30)) / std::chrono::milliseconds(5);

// `wexo` against `s`, run in the directory `dir`, with HOME at `home` when one is given.
testing::RunResult wexo_from(const Standin& s, const fs::path& dir, const std::vector<std::string>& args,
                             const std::optional<fs::path>& home = std::nullopt) {
  testing::RunOptions options = testing::options_in(s.dir());
  options.cwd = dir.string();
  if (home) options.env["HOME"] = home->string();
  return testing::run_wexo(args, options);
}

// The pane's working directory as the server sees it (its program's own, while it runs); empty
// when the server does not list the pane.
std::string cwd_of(const Standin& s, std::uint64_t pane) {
  auto panes = clients::PaneClient::at(s.dir() / "daemon.sock").list();
  EXPECT_TRUE(panes) << panes.error().to_string();
  if (!panes) return "";
  auto p = std::ranges::find(*panes, pane, &records::PaneInfo::pane_id);
  return p != panes->end() && p->cwd ? p->cwd->string() : "";
}

// The number after `key` in a JSON text.
std::uint64_t number_after(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << key << " in " << json;
    return 0;
  }
  return std::stoull(json.substr(at + key.size() + 3));
}

TEST(RelativeDirs, AreReadAgainstTheCallersDirectory) {
  Standin s;
  s.new_workspace("work");
  standin::testing::ScratchDir caller;
  const fs::path here = fs::canonical(caller.path());
  fs::create_directory(here / "sub");
  const std::string sub = (here / "sub").string();

  // A command run directly: its own idea of where it runs (a line of its terminal's).
  struct Printed {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Printed> printed = {
      {{"run", "--cwd", ".", "--", "pwd"}, here.string()},
      {{"run", "--cwd", "sub", "--", "pwd"}, sub},
      // Nothing is normalised: ".." means what it meant here.
      {{"run", "--cwd", "sub/..", "--", "pwd"}, here.string()},
      {{"run", "--keep", "--ws", "work", "--cwd", "sub", "--", "pwd"}, sub},
      {{"run", "--cwd", sub, "--", "pwd"}, sub},
  };
  for (const Printed& c : printed) {
    auto r = wexo_from(s, here, c.args);
    EXPECT_EQ(r.status, 0) << c.args[2] << ": " << r.err;
    EXPECT_EQ(r.out, c.out + "\r\n") << c.args[2];
  }
  // A leading "~" that the caller's shell left alone (it expands none after "=") is the caller's
  // home, as for the bare `wexo PATH`.
  auto home = wexo_from(s, "/", {"run", "--cwd=~/sub", "--", "pwd"}, here);
  EXPECT_EQ(home.status, 0) << home.err;
  EXPECT_EQ(home.out, sub + "\r\n");

  // A shell in a new pane: where the server started it.
  struct Shell {
    std::vector<std::string> args;
    std::string cwd;
  };
  const std::vector<Shell> shells = {
      {{"--json", "new", "sub"}, sub},
      {{"--json", "new", "."}, here.string()},
      {{"--json", "tab", "new", "work", "--cwd", "sub"}, sub},
      {{"--json", "tab", "new", "work", "--cwd", "."}, here.string()},
  };
  for (const Shell& c : shells) {
    auto r = wexo_from(s, here, c.args);
    ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(cwd_of(s, number_after(r.out, "pane")), c.cwd) << c.args[1];
  }

  // A running pane re-homed into a tab keeps its own program where it is; the tab is filed with
  // the directory given, which is what the server shows for the pane once it has gone.
  const std::uint64_t orphan = s.spawn_pane("sleep", {"600"});
  auto rehomed = wexo_from(s, here, {"tab", "new", "work", "--pane", "%" + std::to_string(orphan), "--cwd", "sub"});
  ASSERT_EQ(rehomed.status, 0) << rehomed.err;
  ASSERT_TRUE(clients::PaneClient::at(s.dir() / "daemon.sock").kill(orphan));
  for (int i = 0; !cwd_of(s, orphan).empty(); ++i) {
    ASSERT_LT(i, kGuard) << "the pane never went";
    ::usleep(5'000);
  }
  const std::string listed = s.wexo({"--json", "pane", "ls", "work"}).out;
  EXPECT_NE(listed.find(R"({"pane":)" + std::to_string(orphan) + R"(,"workspace":)"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("cwd":")" + sub + R"(","live":)"), std::string::npos) << listed;

  // The directory the server did not find is named as it looked for it.
  auto missing = wexo_from(s, here, {"run", "--cwd", "nowhere", "--", "true"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "wexo: spawning `true`: daemon refused Spawn: working directory " + (here / "nowhere").string() +
                             " does not exist\n");
}

TEST(RelativeDirs, GoAsTypedToAnotherMachine) {
  Standin local, far;
  local.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true,"config_dir":")" + far.dir().string() + "\"}]");
  const records::WorkspaceId far_ws = far.new_workspace("far-side");
  standin::testing::ScratchDir caller;
  const fs::path here = fs::canonical(caller.path());
  // A directory only here, where the far server (which runs where this test does) has none.
  const std::string only_here = here.filename().string() + "-only-here";
  fs::create_directory(here / only_here);
  const fs::path there = fs::current_path();

  auto dot = wexo_from(local, here, {"-m", "box", "run", "--cwd", ".", "--", "pwd"});
  EXPECT_EQ(dot.status, 0) << dot.err;
  EXPECT_EQ(dot.out, there.string() + "\r\n");
  auto tab = wexo_from(local, here, {"-m", "box", "--json", "tab", "new", far_ws.to_string(), "--cwd", "."});
  ASSERT_EQ(tab.status, 0) << tab.err;
  EXPECT_EQ(cwd_of(far, number_after(tab.out, "pane")), there.string());
  auto missing = wexo_from(local, here, {"-m", "box", "run", "--cwd", only_here, "--", "true"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "wexo: spawning `true`: daemon refused Spawn: working directory " +
                             (there / only_here).string() + " does not exist\n");
}

// A caller whose directory has been removed has no directory to read a relative path against:
// the verb says so before anything is made. An absolute path needs none.
TEST(RelativeDirs, FromARemovedDirectoryAreRefusedBeforeAnythingIsMade) {
  Standin s;
  s.new_workspace("work");
  standin::testing::ScratchDir scratch;
  int made = 0;
  const auto from_removed = [&](const std::vector<std::string>& args) {
    const fs::path gone = scratch.path() / std::to_string(made++);
    fs::create_directory(gone);
    testing::RunOptions options = testing::options_in(s.dir());
    options.wrapper = {"/bin/sh", "-c", "cd \"$0\" && rmdir \"$0\" && exec \"$@\"", gone.string()};
    return testing::run_wexo(args, options);
  };
  const auto refusal = [](const std::string& path) {
    return "wexo: " + path +
           " is a relative path, and the current directory it is read against cannot be read (No such file or "
           "directory) — give an absolute path, or run wexo from a directory it can read\n";
  };
  const std::string before = s.wexo({"--json", "ls"}).out + s.wexo({"--json", "pane", "ls", "--all"}).out;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"run", "--cwd", "sub", "--", "true"}, refusal("sub")},
      {{"run", "--keep", "--ws", "work", "--cwd", ".", "--", "true"}, refusal(".")},
      {{"new", "."}, refusal(".")},
      {{"tab", "new", "work", "--cwd", "sub"}, refusal("sub")},
  };
  for (const Case& c : cases) {
    auto r = from_removed(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(s.wexo({"--json", "ls"}).out + s.wexo({"--json", "pane", "ls", "--all"}).out, before);
  auto absolute = from_removed({"run", "--cwd", "/", "--", "pwd"});
  EXPECT_EQ(absolute.status, 0) << absolute.err;
  EXPECT_EQ(absolute.out, "/\r\n");
}

}  // namespace
}  // namespace wexo::cli
