// The worktree verbs end to end: the real `wexo` against the stand-in server, over real git
// repositories in scratch directories and real panes working inside their checkouts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "clients/pane_client.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;
namespace fs = std::filesystem;

struct Expect {
  std::vector<std::string> args;
  std::string out;
  int status = 0;
  std::string err = "";
};

template <class Runner>
void check(const Runner& run, const std::vector<Expect>& cases) {
  for (const Expect& c : cases) {
    auto r = run(c.args);
    std::string cmd;
    for (const auto& a : c.args) cmd += a + " ";
    EXPECT_EQ(r.out, c.out) << cmd;
    EXPECT_EQ(r.err, c.err) << cmd;
    EXPECT_EQ(r.status, c.status) << cmd;
  }
}

void git(const fs::path& dir, const std::string& args) {
  const std::string cmd = "git -C '" + dir.string() + "' -c user.name=t -c user.email=t@t " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// A repository with one commit on "main" and two more checkouts, listed in git's order: "loose",
// detached and outside .wexo/worktrees, and "feat", a wexo one on its own branch.
struct Repo {
  standin::testing::ScratchDir scratch;
  fs::path root = fs::canonical(scratch.path()) / "repo";
  fs::path feat = root / ".wexo" / "worktrees" / "feat";
  fs::path loose = fs::canonical(scratch.path()) / "loose";

  Repo() {
    fs::create_directories(root);
    git(root, "init -q -b main");
    write(root / "README", "hello\n");
    write(root / ".gitignore", ".wexo/\n");
    git(root, "add -A");
    git(root, "commit -q -m init");
    git(root, "worktree add -q -b feat '" + feat.string() + "'");
    git(root, "worktree add -q --detach '" + loose.string() + "'");
  }
};

// A live pane, a shell that only sleeps, working in `cwd`.
std::uint64_t pane_in(const Standin& s, const fs::path& cwd) {
  auto session = clients::PaneClient::at(s.dir() / "daemon.sock")
                     .spawn({cwd, {80, 24, 0, 0}, records::ShellSpec{"sleep", {"600"}, false}, std::nullopt,
                             std::nullopt});
  EXPECT_TRUE(session) << session.error().to_string();
  return session ? session->pane_id() : 0;
}

std::string line(const std::string& marker, const std::string& branch, const std::string& panes, const fs::path& path) {
  auto pad = [](std::string t, std::size_t w) { return t.size() < w ? t + std::string(w - t.size(), ' ') : t; };
  return pad(marker, 5) + " " + pad(branch, 28) + " " + pad(panes, 12) + " " + path.string() + "\n";
}

TEST(WorktreeLs, WithoutAServerListsEveryCheckoutWithNoPanes) {
  Repo repo;
  standin::testing::ScratchDir config;
  const auto run = [&](const std::vector<std::string>& args) { return testing::wexo_in(config.path(), args); };
  const std::string r = repo.root.string(), f = repo.feat.string(), l = repo.loose.string();
  check(run, {
                 {{"worktree", "ls", "--repo", r},
                  line("main", "main", "", repo.root) + line("", "(detached)", "", repo.loose) +
                      line("wexo", "feat", "", repo.feat)},
                 {{"--json", "worktree", "ls", "--repo", f},
                  "{\"worktrees\":[{\"path\":\"" + r + "\",\"branch\":\"main\",\"main\":true,\"managed\":false,"
                  "\"panes\":[]},{\"path\":\"" + l + "\",\"branch\":null,\"main\":false,\"managed\":false,"
                  "\"panes\":[]},{\"path\":\"" + f + "\",\"branch\":\"feat\",\"main\":false,\"managed\":true,"
                  "\"panes\":[]}]}\n"},
                 {{"-q", "worktree", "ls", "--repo", r}, ""},
                 {{"-m", "box", "worktree", "ls", "--repo", r},
                  "",
                  1,
                  "wexo: `wexo worktree` works on this machine's repositories only — -m box would have run git "
                  "here, not there\n"},
             });
  auto outside = run({"worktree", "ls", "--repo", config.path().string()});
  EXPECT_EQ(outside.status, 1);
  EXPECT_TRUE(outside.out.empty());
  EXPECT_TRUE(outside.err.starts_with("wexo: ")) << outside.err;
}

// A parent that leaves SIGCHLD ignored (children then reaped unasked) takes nothing from git's
// answers: the repository is still found and listed.
TEST(WorktreeLs, AnIgnoredSigchldLeftByTheParentChangesNothing) {
  Repo repo;
  standin::testing::ScratchDir config;
  testing::RunOptions options = testing::options_in(config.path());
  options.wrapper = {"env", "--ignore-signal=CHLD"};
  auto r = testing::run_wexo({"worktree", "ls", "--repo", repo.root.string()}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line("main", "main", "", repo.root) + line("", "(detached)", "", repo.loose) +
                       line("wexo", "feat", "", repo.feat));
}

// A checkout's path may hold line feeds shaped like the listing's own fields: it is still one
// row, neither marked as wexo's nor given another's branch, in the JSON and in the text.
TEST(WorktreeLs, APathHoldingLineFeedsIsOneRow) {
  Repo repo;
  const fs::path odd = fs::canonical(repo.scratch.path()) /
                       ("odd\nworktree " + (repo.root / ".wexo" / "worktrees" / "fake").string() + "\nbranch refs/heads/main");
  git(repo.root, "worktree add -q --detach '" + odd.string() + "'");
  standin::testing::ScratchDir config;
  auto r = testing::wexo_in(config.path(), {"--json", "worktree", "ls", "--repo", repo.root.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string escaped = odd.string();
  for (std::size_t at; (at = escaped.find('\n')) != std::string::npos;) escaped.replace(at, 1, "\\n");
  EXPECT_NE(r.out.find("{\"path\":\"" + escaped + "\",\"branch\":null,\"main\":false,\"managed\":false,"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("fake\","), std::string::npos) << r.out;
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = r.out.find("{\"path\":", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 4u) << r.out;
  // In the text too, where its line feeds are escaped: a line per checkout.
  auto text = testing::wexo_in(config.path(), {"worktree", "ls", "--repo", repo.root.string()});
  EXPECT_EQ(text.status, 0) << text.err;
  std::string shown = odd.string();
  for (std::size_t at; (at = shown.find('\n')) != std::string::npos;) shown.replace(at, 1, "\\u{a}");
  EXPECT_NE(text.out.find(line("", "(detached)", "", shown)), std::string::npos) << text.out;
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 4) << text.out;
}

TEST(WorktreeLs, APaneGoesToTheDeepestCheckoutHoldingItsDirectory) {
  Repo repo;
  fs::create_directories(repo.feat / "src");
  fs::create_directories(repo.scratch.path() / "repo-other");
  Standin s;
  const std::uint64_t in_main = pane_in(s, repo.root);
  const std::uint64_t in_feat = pane_in(s, repo.feat / "src");
  pane_in(s, fs::canonical(repo.scratch.path()) / "repo-other");  // shares a prefix, not a component
  const std::uint64_t in_feat_too = pane_in(s, repo.feat);
  const std::string feat_panes = "%" + std::to_string(in_feat) + " %" + std::to_string(in_feat_too);
  check([&](const std::vector<std::string>& args) { return s.wexo(args); },
        {
            {{"worktree", "ls", "--repo", repo.root.string()},
             line("main", "main", "%" + std::to_string(in_main), repo.root) + line("", "(detached)", "", repo.loose) +
                 line("wexo", "feat", feat_panes, repo.feat)},
        });
  auto json = s.wexo({"worktree", "ls", "--json", "--repo", repo.root.string()});
  EXPECT_NE(json.out.find("\"panes\":[" + std::to_string(in_feat) + "," + std::to_string(in_feat_too) + "]"),
            std::string::npos)
      << json.out;
}

TEST(WorktreeRm, RemovesACleanMergedCheckoutAndItsBranch) {
  Repo repo;
  Standin s;
  auto r = s.wexo({"worktree", "rm", "feat", "--json", "--repo", repo.root.string()});
  EXPECT_EQ(r.out, "{\"path\":\"" + repo.feat.string() +
                       "\",\"branch\":\"feat\",\"snapshot\":\"refs/wexo/trash/feat\",\"branch_kept\":false,"
                       "\"closed_panes\":[]}\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(repo.feat));
}

TEST(WorktreeRm, KeepsAnUnmergedBranchAndSaysSo) {
  Repo repo;
  write(repo.feat / "new", "x\n");
  git(repo.feat, "add -A");
  git(repo.feat, "commit -q -m work");
  Standin s;
  check([&](const std::vector<std::string>& args) { return s.wexo(args); },
        {
            {{"worktree", "rm", repo.feat.string(), "--repo", repo.root.string()},
             "removed " + repo.feat.string() + " · last state in refs/wexo/trash/feat · kept branch feat "
             "(unmerged commits)\n"},
        });
}

TEST(WorktreeRm, PanesAndUncommittedChangesHoldTheRemovalBack) {
  Repo repo;
  write(repo.feat / "README", "changed\n");
  fs::create_directories(repo.feat / "src");
  Standin s;
  const std::uint64_t a = pane_in(s, repo.feat), b = pane_in(s, repo.feat / "src");
  pane_in(s, repo.root);
  const std::string labels = "%" + std::to_string(a) + " %" + std::to_string(b);
  const std::string f = repo.feat.string(), root = repo.root.string();
  check([&](const std::vector<std::string>& args) { return s.wexo(args); },
        {
            {{"worktree", "rm", "feat", "--repo", root},
             "",
             1,
             "wexo: " + labels + " still working in " + f + " — close them, or pass --close-panes\n"},
            {{"worktree", "rm", "feat", "--close-panes", "--repo", root},
             "",
             1,
             "wexo: " + f + " has uncommitted changes — pass --force to remove it anyway (they are snapshotted "
             "first)\n"},
        });
  EXPECT_TRUE(fs::exists(repo.feat));
  auto listed = s.wexo({"worktree", "ls", "--repo", root});
  EXPECT_NE(listed.out.find(labels), std::string::npos) << "no pane was hung up: " << listed.out;

  auto r = s.wexo({"worktree", "rm", "feat", "--close-panes", "--force", "--json", "--repo", root});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"path\":\"" + f +
                       "\",\"branch\":\"feat\",\"snapshot\":\"refs/wexo/trash/feat\",\"branch_kept\":false,"
                       "\"closed_panes\":[" + std::to_string(a) + "," + std::to_string(b) + "]}\n");
  EXPECT_FALSE(fs::exists(repo.feat));
}

TEST(WorktreeRm, DirtyWithoutPanesNeedsForce) {
  Repo repo;
  write(repo.feat / "README", "changed\n");
  Standin s;
  auto r = s.wexo({"worktree", "rm", "feat", "--repo", repo.root.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(" — pass --force to remove it anyway (they are snapshotted first)\n")) << r.err;
  EXPECT_TRUE(fs::exists(repo.feat));
}

TEST(WorktreeRm, FailsWithoutAServerAndRemovesNothing) {
  Repo repo;
  standin::testing::ScratchDir config;
  auto r = testing::wexo_in(config.path(), {"worktree", "rm", "feat", "--repo", repo.root.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wexo: asking the server for its running panes: could not reach the wexo server on this machine "
                   "— `wexo server start` brings one up: No such file or directory (os error 2)\n");
  EXPECT_TRUE(fs::exists(repo.feat));
}


// Reads `file` once the pane's shell has written it (a hang guard only, not a timing).
std::string written_by_pane(const fs::path& file) {
  // The shell makes the file before the line is written to it: only a whole line is the answer.
  std::string text;
  for (int i = 0; i < hang_guard(std::chrono::seconds(30)) / std::chrono::milliseconds(10); ++i) {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.ends_with('\n')) break;
    ::usleep(10'000);
  }
  return text.substr(0, text.find('\n'));
}

TEST(WorktreeNew, RefusesBeforeAnyGitOrServerWork) {
  Repo repo;
  standin::testing::ScratchDir config;  // no server: a refusal must come before it is needed
  const auto run = [&](const std::vector<std::string>& args) { return testing::wexo_in(config.path(), args); };
  const std::string r = repo.root.string();
  check(run, {
                 {{"worktree", "new", "x", "--agent", "nosuch", "--repo", r}, "", 1, "wexo: no agent called \"nosuch\"\n"},
                 {{"-m", "box", "worktree", "new", "--repo", r},
                  "",
                  1,
                  "wexo: `wexo worktree` works on this machine's repositories only — -m box would have run git "
                  "here, not there\n"},
                 // Names git's rules refuse, and start points git would take for options.
                 {{"worktree", "new", "x", "--branch=--upload-pack=touch${IFS}x;true", "--repo", r},
                  "",
                  1,
                  "wexo: invalid branch name \"--upload-pack=touch${IFS}x;true\": it begins with \"-\", which git "
                  "does not allow\n"},
                 // The name's own checks come before those of the branch named after it.
                 {{"worktree", "new", "..", "--repo", r}, "", 1, "wexo: invalid worktree name \"..\"\n"},
                 {{"worktree", "new", "a\\b", "--repo", r}, "", 1, "wexo: invalid worktree name \"a\\b\"\n"},
                 {{"worktree", "new", "x..y", "--repo", r},
                  "",
                  1,
                  "wexo: invalid branch name \"x..y\": it holds \"..\", which git does not allow\n"},
                 {{"worktree", "new", "x", "--from=--orphan", "--repo", r},
                  "",
                  1,
                  "wexo: invalid base \"--orphan\": it begins with \"-\", which git would take for an option\n"},
                 // A task the agent would take for one of its options.
                 {{"worktree", "new", "x", "--agent", "claude", "--task=--dangerously-skip-permissions", "--repo", r},
                  "",
                  1,
                  "wexo: the task begins with \"-\"; the agent would take it for an option, so it is refused\n"},
                 {{"worktree", "new", "x", "--agent", "gemini", "--task", " -y", "--repo", r},
                  "",
                  1,
                  "wexo: the task begins with \"-\"; the agent would take it for an option, so it is refused\n"},
             });
  for (const std::vector<std::string>& args : {std::vector<std::string>{"new", "a\x1b[2Jb"},
                                              {"new", "--branch", "b\rrm -rf ~"},
                                              {"new", "--agent", "claude", "--task", "hi\x03there"}}) {
    std::vector<std::string> full{"worktree"};
    full.insert(full.end(), args.begin(), args.end());
    full.insert(full.end(), {"--repo", r});
    auto res = run(full);
    EXPECT_EQ(res.status, 1) << res.err;  // a refusal of what was typed, not of the command line
    EXPECT_TRUE(res.err.starts_with("wexo: ")) << res.err;
    EXPECT_EQ(res.out, "");
  }
  auto task_alone = run({"worktree", "new", "--task", "hi", "--repo", r});
  EXPECT_EQ(task_alone.status, 2);
  EXPECT_FALSE(fs::exists(repo.root / ".wexo" / "worktrees" / "x"));
}

// A repository whose default branch is named like fetch's option to run a program: cloned by a
// user, it must not make `worktree new` run that program, and the refusal says why.
TEST(WorktreeNew, ADefaultBranchNamedLikeAnOptionRunsNothing) {
  standin::testing::ScratchDir scratch;
  const fs::path dir = fs::canonical(scratch.path());
  const fs::path src = dir / "src", victim = dir / "victim", marker = dir / "ran";
  const std::string hostile = "--upload-pack=touch${IFS}" + marker.string() + ";git-upload-pack";
  fs::create_directories(src);
  git(src, "init -q -b main");
  git(src, "commit -q --allow-empty -m init");
  git(src, "update-ref 'refs/heads/" + hostile + "' HEAD");
  git(src, "symbolic-ref HEAD 'refs/heads/" + hostile + "'");
  git(src, "update-ref -d refs/heads/main");
  git(dir, "clone -q --bare src up.git");
  git(dir, "clone -q up.git victim");
  Standin s;
  s.new_workspace("work");
  auto r = s.wexo({"worktree", "new", "--repo", victim.string(), "--ws", "work", "--no-setup", "t1"});
  EXPECT_EQ(r.err, "wexo: invalid base \"origin/" + hostile + "\": the remote's branch \"" + hostile +
                       "\" begins with \"-\", which git does not allow\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(victim / ".wexo" / "worktrees" / "t1"));
}

TEST(WorktreeNew, NoSetupAndNoAgentOpensATabAndTypesNothing) {
  Repo repo;
  Standin s;
  s.new_workspace("work");
  const fs::path made = repo.root / ".wexo" / "worktrees" / "fox";
  auto r = s.wexo({"worktree", "new", "fox", "--branch", "topic", "--from", "main", "--no-setup", "--ws", "work",
                   "--json", "--repo", repo.root.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string prefix = "{\"path\":\"" + made.string() + "\",\"branch\":\"topic\",\"base\":\"main\",\"tab\":\"";
  EXPECT_TRUE(r.out.starts_with(prefix)) << r.out;
  EXPECT_NE(r.out.find(",\"setup\":false,\"port\":"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with(",\"copied\":[],\"skipped\":[],\"command\":null}\n")) << r.out;
  auto listed = s.wexo({"worktree", "ls", "--repo", repo.root.string()});
  EXPECT_NE(listed.out.find("wexo  topic"), std::string::npos) << listed.out;
  // The new pane sits in a tab of its own in the workspace.
  auto workspaces = s.wexo({"--json", "ls"});
  EXPECT_NE(workspaces.out.find("\"name\":\"work\",\"tabs\":1,\"panes\":1,"), std::string::npos) << workspaces.out;

  auto again = s.wexo({"worktree", "new", "fox", "--no-setup", "--ws", "work", "--repo", repo.root.string()});
  EXPECT_EQ(again.status, 1);
  auto text = s.wexo({"worktree", "new", "owl", "--no-setup", "--ws", "work", "--repo", repo.root.string()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with((repo.root / ".wexo" / "worktrees" / "owl").string() + "\n  branch owl from "))
      << text.out;
  EXPECT_EQ(text.out.find("running .wexo/setup"), std::string::npos) << text.out;
}

// A post-checkout hook that starts a job and returns, as hooks that refresh tags or caches do:
// the job holds git's error output for as long as it runs, and `worktree new` goes on when git
// ends, tab and all. The job is left to run.
TEST(WorktreeNew, AJobAHookLeavesRunningHoldsNothingUp) {
  Repo repo;
  const fs::path job = repo.scratch.path() / "job";
  const fs::path hook = repo.root / ".git" / "hooks" / "post-checkout";
  write(hook, "#!/bin/sh\nsleep 3600 & echo $! > '" + job.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
  Standin s;
  s.new_workspace("work");
  testing::RunOptions options = testing::options_in(s.dir());
  // Far short of the job's hour; room for a loaded machine and the sanitizers.
  options.wrapper = testing::guarded(60, 512);
  auto r = testing::run_wexo({"--json", "worktree", "new", "fox", "--no-setup", "--ws", "work", "--repo",
                              repo.root.string()},
                             options);
  pid_t left = 0;
  std::ifstream(job) >> left;
  ASSERT_GT(left, 0) << "the hook did not run";
  EXPECT_EQ(::kill(left, SIGKILL), 0) << "the hook's job was ended";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\"path\":\"" + (repo.root / ".wexo" / "worktrees" / "fox").string() + "\""))
      << r.out;
  auto workspaces = s.wexo({"--json", "ls"});
  EXPECT_NE(workspaces.out.find("\"name\":\"work\",\"tabs\":1,\"panes\":1,"), std::string::npos) << workspaces.out;
}

// `worktree new` starts its shell like every verb that starts one: at 120 columns by 30 rows.
TEST(SpawningVerbs, EveryNewShellStartsAtTheSameSize) {
  Repo repo;
  Standin s;
  s.new_workspace("work");
  auto pane_of = [&](const std::vector<std::string>& args) {
    auto r = s.wexo(args);
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
    const auto at = r.out.find("\"pane\":");
    return at == std::string::npos ? std::string() : "%" + std::to_string(std::stoull(r.out.substr(at + 7)));
  };
  const std::string held = pane_of({"--json", "tab", "new", "work"});
  const std::vector<std::vector<std::string>> verbs = {
      {"--json", "new", "/tmp"},
      {"--json", "split", "--vertical", held},
      {"--json", "pane", "split", "--horizontal", held},
      {"--json", "worktree", "new", "--no-setup", "--ws", "work", "--repo", repo.root.string()},
  };
  std::vector<std::string> panes = {held};
  for (const auto& args : verbs) panes.push_back(pane_of(args));
  for (std::size_t i = 0; i < panes.size(); ++i) {
    auto r = s.wexo({"exec", panes[i], "--", "stty", "size"});
    EXPECT_EQ(r.out, "30 120\n") << (i == 0 ? "tab" : verbs[i - 1][1]) << ": " << r.err;
  }
  EXPECT_EQ(s.wexo({"run", "--", "stty", "size"}).out, "30 120\r\n");
}

TEST(WorktreeNew, TheSetupRunsInTheNewPaneWithThePortTheReportGives) {
  Repo repo;
  fs::create_directories(repo.root / ".wexo");
  write(repo.root / ".wexo" / "setup", "#!/bin/sh\necho \"$WEXO_PORT $WEXO_WORKTREE_NAME\" > \"$WEXO_ROOT_PATH/out\"\n");
  fs::permissions(repo.root / ".wexo" / "setup", fs::perms::owner_all, fs::perm_options::add);
  git(repo.root, "add -f .wexo/setup");
  git(repo.root, "commit -q -m setup");
  Standin s;
  s.new_workspace("work");
  auto r = s.wexo({"--json", "worktree", "new", "elk", "--ws", "work", "--repo", repo.root.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"setup\":true"), std::string::npos) << r.out;
  const auto at = r.out.find("\"port\":");
  ASSERT_NE(at, std::string::npos);
  const std::string port = r.out.substr(at + 7, 5);
  EXPECT_EQ(std::stoi(port) % 10, 0);
  EXPECT_EQ(written_by_pane(repo.root / "out"), port + " elk");
}

// The files `worktree new` reads from the checkout — the setup script, the include rules, the old
// marker in .wexo — are read only when they are regular files: a committed link to a device
// would be read until memory ran out, one to a FIFO would wait for a writer for ever.
TEST(WorktreeNew, ADeviceOrFifoInPlaceOfItsFilesIsNoFile) {
  Repo repo;
  const fs::path fifo = repo.scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(repo.root / ".wexo");
  Standin s;
  s.new_workspace("work");
  for (const fs::path& target : {fs::path("/dev/zero"), fifo}) {
    for (const fs::path& link : {repo.root / ".wexo" / "setup", repo.root / ".worktreeinclude",
                                repo.root / ".wexo" / ".gitignore"}) {
      fs::remove(link);
      fs::create_symlink(target, link);
    }
    git(repo.root, "add -f .wexo/setup");
    git(repo.root, "commit -q -m 'setup is " + target.filename().string() + "'");
    const std::string name = "n-" + target.filename().string();
    testing::RunOptions options = testing::options_in(s.dir());
    options.wrapper = testing::guarded(60, 1024);
    auto r = testing::run_wexo({"--json", "worktree", "new", name, "--ws", "work", "--repo", repo.root.string()},
                               options);
    EXPECT_EQ(r.status, 0) << target << ": " << r.err;
    EXPECT_NE(r.out.find("\"setup\":false,"), std::string::npos) << target << ": " << r.out;
    EXPECT_TRUE(r.out.ends_with(",\"copied\":[],\"skipped\":[],\"command\":null}\n")) << target << ": " << r.out;
  }
}

// The digest of a setup script is the library's default SHA-256 whatever configuration the
// environment names: a configuration that is a FIFO would hold `worktree new` for ever, one that
// leaves out the default provider would make every digest fail.
TEST(WorktreeNew, TheEnvironmentNeverChoosesTheDigest) {
  Repo repo;
  fs::create_directories(repo.root / ".wexo");
  write(repo.root / ".wexo" / "setup", "#!/bin/sh\ntrue\n");
  git(repo.root, "add -f .wexo/setup");
  git(repo.root, "commit -q -m setup");
  const fs::path fifo = repo.scratch.path() / "openssl.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path no_default = repo.scratch.path() / "no-default.cnf";
  write(no_default,
        "openssl_conf = init\n[init]\nproviders = providers\nalg_section = algs\n"
        "[providers]\nbase = base\n[base]\nactivate = 1\n[algs]\ndefault_properties = fips=yes\n");
  Standin s;
  s.new_workspace("work");
  int n = 0;
  for (const fs::path& conf : {fifo, no_default}) {
    testing::RunOptions options = testing::options_in(s.dir());
    options.env["OPENSSL_CONF"] = conf.string();
    options.wrapper = testing::guarded(60, 1024);
    const std::string name = "d" + std::to_string(++n);
    auto r = testing::run_wexo({"--json", "worktree", "new", name, "--ws", "work", "--repo", repo.root.string()},
                               options);
    EXPECT_EQ(r.status, 0) << conf << ": " << r.err;
    EXPECT_NE(r.out.find("\"branch\":\"" + name + "\""), std::string::npos) << conf << ": " << r.out;
    EXPECT_NE(r.out.find("\"setup\":true"), std::string::npos) << conf << ": " << r.out;
  }
}

TEST(WorktreeNew, TheAgentLineCarriesTheTaskOnlyForAgentsThatTakeOne) {
  Repo repo;
  Standin s;
  s.new_workspace("work");
  struct Case {
    std::string name, agent, task, command;
  };
  for (const Case& c : std::vector<Case>{
           {"a1", " Claude", "fix it", "claude 'fix it'"},
           {"a2", "gemini", "go", "gemini -i go"},
           {"a3", "aider", "dropped", "aider"},
           {"a4", "cursor", "  ", "cursor-agent"},
           {"a5", "aider", " --yes-always", "aider"},  // a task it never sees needs no check
       }) {
    auto r = s.wexo({"--json", "worktree", "new", c.name, "--no-setup", "--agent", c.agent, "--task", c.task, "--ws",
                     "work", "--repo", repo.root.string()});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const fs::path made = repo.root / ".wexo" / "worktrees" / c.name;
    EXPECT_TRUE(r.out.ends_with(",\"command\":\"cd " + made.string() + " && " + c.command + "\"}\n")) << r.out;
  }
}

// Launch commands under keys that name one agent several ways: the first in the settings file
// starts the agent, on every run.
TEST(WorktreeNew, TheFirstLaunchKeyNamingTheAgentDecides) {
  Repo repo;
  Standin s;
  s.new_workspace("work");
  write(s.dir() / "config.json",
        R"({"agent_launch": {" Claude ": "first", "CLAUDE": "second", "claude": "third", "Claude": "fourth"}})");
  for (const std::string name : {"k1", "k2", "k3"}) {
    auto r = s.wexo({"--json", "worktree", "new", name, "--no-setup", "--agent", "claude", "--ws", "work", "--repo",
                     repo.root.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(" && first\"}\n")) << r.out;
  }
}

// A settings file that the load cannot use costs its launch commands: `worktree new` starts the
// agent's default line, with the loader's warning on standard error (the program keeps no log),
// naming the file and, for one past what a load reads, the bound. Standard output is the reply.
TEST(WorktreeNew, ASettingsFileItCannotUseIsNamedOnStandardError) {
  Repo repo;
  Standin s;
  s.new_workspace("work");
  const fs::path config = s.dir() / "config.json";
  std::string oversized = R"({"agent_launch": {"claude": "claude --model opus"}, "notes": ")";
  oversized.append(std::size_t{17} << 20, 'x');
  oversized += "\"}";
  // A warning for each of 100 entries: the first 64 are shown, the rest counted.
  std::string features;
  for (int i = 0; i < 100; ++i) features += (i ? ",\"t" : "\"t") + std::to_string(i) + "\":1";
  const struct {
    std::string name, text;
    std::vector<std::string> warnings;  // each begins a line of standard error
  } cases[] = {
      {"past16mib", oversized,
       {"wexo: warning: failed to read config at " + config.string() +
        ": larger than the 16777216-byte limit; using defaults, writes suppressed\n"}},
      {"undecodable", R"({"agent_launch": {"claude": "claude --model opus"})",
       {"wexo: warning: failed to parse config at " + config.string() + ": EOF while parsing an object",
        "wexo: warning: the previous contents were kept at " + config.string() + ".corrupt\n"}},
      // A warning that quotes the file's text prints it as one line, its controls escaped: no
      // line of its own, no escape sequence reaches the terminal.
      {"quoted", R"({"cursor_style": "bar\nwexo: forged\u001b[31m"})",
       {"wexo: warning: ignoring invalid config value ", "unknown variant `bar\\u{a}wexo: forged\\u{1b}[31m`"}},
      {"many", R"({"font_features": {)" + features + "}}",
       {"wexo: warning: Incorrect font feature tag: t0\n", "wexo: warning: Incorrect font feature tag: t63\n",
        "wexo: warning: 36 more warnings about the settings are not shown\n"}},
  };
  for (const auto& c : cases) {
    write(config, c.text);
    auto r = s.wexo({"--json", "worktree", "new", c.name, "--no-setup", "--agent", "claude", "--ws", "work", "--repo",
                     repo.root.string()});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err.substr(0, 300);
    EXPECT_TRUE(r.out.ends_with(" && claude\"}\n")) << r.out;
    std::size_t at = 0;
    for (const std::string& w : c.warnings) {
      at = r.err.find(w, at);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << r.err.substr(0, 300);
    }
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.name;
    EXPECT_EQ(r.err.find("\nwexo: forged"), std::string::npos) << c.name;
    fs::remove(config);
  }
}

// The saved hosts in shapes that cost a hundred times their bytes once decoded (`{}` for a whole
// profile) make the settings that `worktree new` reads count as undecodable, at the cost of the
// decoding bound rather than gigabytes; hosts that a load could not read back once written stay
// where they are.
TEST(WorktreeNew, SavedHostsInCheapShapesCostTheirBoundAndNoFileALoadWouldRefuse) {
  Repo repo;
  Standin s;
  s.new_workspace("work");
  const auto profiles = [](std::size_t n) {
    std::string out = R"({"ssh_profiles":[{})";
    out.reserve(3 * n + 20);
    for (std::size_t i = 1; i < n; ++i) out += ",{}";
    return out + "]}";
  };
  const struct {
    std::string file;
    std::size_t profiles;
    std::vector<std::string> kept;  // beside the file, afterwards
  } cases[] = {
      {"servers.json", 5'000'000, {"servers.json", "servers.json.corrupt"}},
      {"config.json", 1'000'000, {"config.json", "config.json.corrupt"}},
      // Within the bound, but written out with all their keys they would pass what a load reads.
      {"config.json", 30'000, {"config.json"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " of " + std::to_string(c.profiles));
    const std::string text = profiles(c.profiles);
    write(s.dir() / c.file, text);
    testing::RunOptions options = testing::options_in(s.dir());
    options.wrapper = testing::guarded(60, 512);
    const std::string name = "h" + std::to_string(++n);
    auto r = testing::run_wexo({"--json", "worktree", "new", name, "--no-setup", "--agent", "claude", "--ws", "work",
                                "--repo", repo.root.string()},
                               options);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_TRUE(r.out.ends_with(" && claude\"}\n")) << r.out.substr(0, 300);
    for (const std::string& f : {std::string("config.json"), std::string("servers.json"), c.file + ".corrupt"}) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), f) != c.kept.end();
      EXPECT_EQ(fs::exists(s.dir() / f), kept) << f;
    }
    std::ifstream in(s.dir() / c.file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    for (const char* f : {"config.json", "servers.json", "config.json.corrupt", "servers.json.corrupt"})
      fs::remove(s.dir() / f);
  }
}

// A branch that tracks links where the main checkout has folders: the files the include rules
// select land beneath the new worktree or nowhere, never where a link of the branch leads.
TEST(WorktreeNew, IncludedFilesNeverGoThroughALinkOfTheNewWorktree) {
  Repo repo;
  const fs::path outside = fs::canonical(repo.scratch.path()) / "outside";
  fs::create_directories(outside / "top");
  fs::create_directories(outside / "deep");
  write(repo.root / ".gitignore", ".wexo/\n*.env\n");
  write(repo.root / ".worktreeinclude", "config/\ndeep/\n.env\n");
  fs::create_directories(repo.root / "config");
  fs::create_directories(repo.root / "deep" / "a" / "b");
  write(repo.root / "config" / "app.yml", "app\n");
  write(repo.root / "deep" / "a" / "b" / "keep", "keep\n");
  git(repo.root, "add -A");
  git(repo.root, "commit -q -m layout");
  // The branch replaces a folder, and one deeper down, with links to folders outside.
  const fs::path evil = fs::canonical(repo.scratch.path()) / "evil";
  git(repo.root, "worktree add -q -b evil '" + evil.string() + "'");
  git(evil, "rm -rq config deep/a");
  fs::create_symlink(outside / "top", evil / "config");
  fs::create_directories(evil / "deep");
  fs::create_symlink(outside / "deep", evil / "deep" / "a");
  git(evil, "add -A");
  git(evil, "commit -q -m links");
  git(repo.root, "worktree remove --force '" + evil.string() + "'");
  write(repo.root / ".env", "env\n");
  write(repo.root / "config" / "secret.env", "secret\n");
  write(repo.root / "deep" / "a" / "b" / "secret.env", "secret\n");

  Standin s;
  s.new_workspace("work");
  auto r = s.wexo({"--json", "worktree", "new", "t1", "--from", "evil", "--no-setup", "--ws", "work", "--repo",
                   repo.root.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string why = "a symbolic link in the new worktree is on its way";
  EXPECT_NE(r.out.find(",\"copied\":[\".env\"],\"skipped\":[{\"path\":\"config/secret.env\",\"reason\":\"" + why +
                       "\"},{\"path\":\"deep/a/b/secret.env\",\"reason\":\"" + why + "\"}],"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_empty(outside / "top"));
  EXPECT_TRUE(fs::is_empty(outside / "deep"));
}

// ".wexo" and its "worktrees" are folders of the main checkout itself: a link (or a file) in the
// place of either is refused before anything is made, with the way forward, and the old marker is
// only ever a file of its own.
TEST(WorktreeNew, ALinkInPlaceOfItsOwnFoldersIsRefused) {
  const std::string link_refused =
      " is a symbolic link, not a directory; worktrees live in a real folder there: replace the link with a "
      "folder (a bind mount can put that folder on another disk)\n";
  enum class Put { LinkToFolder, LinkToFile, File };
  const struct {
    std::string path;     // relative to the checkout
    Put put;              // what stands there
    std::string refused;  // relative to the checkout, and why
  } cases[] = {
      {".wexo", Put::LinkToFolder, ".wexo" + link_refused},
      {".wexo", Put::LinkToFile, ".wexo" + link_refused},
      {".wexo/worktrees", Put::LinkToFolder, ".wexo/worktrees" + link_refused},
      {".wexo/worktrees", Put::File,
       ".wexo/worktrees is not a directory; worktrees live in a real folder there: move it out of the way\n"},
  };
  Standin s;
  s.new_workspace("work");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(static_cast<int>(c.put)));
    standin::testing::ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path()), root = dir / "repo", outside = dir / "outside";
    fs::create_directories(root);
    git(root, "init -q -b main");
    git(root, "commit -q --allow-empty -m init");
    fs::create_directories((root / c.path).parent_path());
    if (c.put == Put::LinkToFolder) {
      fs::create_directories(outside);
      fs::create_symlink(outside, root / c.path);
    } else if (c.put == Put::LinkToFile) {
      write(outside, "a file\n");
      fs::create_symlink(outside, root / c.path);
    } else {
      write(root / c.path, "a file\n");
    }
    auto r = s.wexo({"worktree", "new", "t1", "--no-setup", "--ws", "work", "--repo", root.string()});
    EXPECT_EQ(r.err, "wexo: cannot create " + (root / ".wexo" / "worktrees").string() + ": " + root.string() + "/" +
                         c.refused);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.put == Put::LinkToFolder) {
      EXPECT_TRUE(fs::is_empty(outside));
    }
  }

  // The old marker as a link: what it leads to stays, and so does the link.
  Repo repo;
  const fs::path marker = fs::canonical(repo.scratch.path()) / "marker";
  write(marker, "*\n");
  fs::create_symlink(marker, repo.root / ".wexo" / ".gitignore");
  auto r = s.wexo({"worktree", "new", "t2", "--no-setup", "--ws", "work", "--repo", repo.root.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(repo.root / ".wexo" / ".gitignore"));
  std::ifstream in(marker);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "*\n");
}

// A repository whose path is not UTF-8 gets no worktree, neither there nor at the path that the
// same name read as text would give, even when that path is a repository too.
TEST(WorktreeNew, ARepositoryPathThatIsNotUtf8MakesNothingAnywhere) {
  Standin s;
  s.new_workspace("work");
  for (const bool twin_is_repo : {false, true}) {
    SCOPED_TRACE(twin_is_repo ? "the twin is a repository" : "no twin");
    standin::testing::ScratchDir scratch;
    const fs::path dir = fs::canonical(scratch.path());
    const fs::path root = dir / "caf\xe9" / "repo", twin = dir / "caf\xef\xbf\xbd" / "repo";
    for (const fs::path& r : twin_is_repo ? std::vector<fs::path>{root, twin} : std::vector<fs::path>{root}) {
      fs::create_directories(r);
      git(r, "init -q -b main");
      git(r, "commit -q --allow-empty -m init");
    }
    auto r = s.wexo({"worktree", "new", "t1", "--no-setup", "--ws", "work", "--repo", root.string()});
    EXPECT_EQ(r.err, "wexo: worktree path is not valid UTF-8\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(root / ".wexo"));
    EXPECT_FALSE(fs::exists(twin / ".wexo"));
    EXPECT_EQ(fs::exists(twin), twin_is_repo);
  }
}

// The real git, which a stand-in of it runs once it has done its part (noted what it was given,
// or failed one command).
std::string real_git() {
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t colon = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, colon - start)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = colon + 1;
  }
  return "git";
}

// A file whose copy fails part way, here past the size this process may write (as past the 4 GiB
// a FAT file system holds), leaves nothing of itself behind: a later copy into the same place is
// not refused by a truncated file that looks whole. In a carried folder it costs itself alone. A
// sparse file past the limit is one of them, however little data it holds. The limit (`ulimit -f`)
// costs the files past it and not the run, whether or not the parent left its signal (SIGXFSZ)
// ignored; the programs `wexo` starts get that signal as `wexo` was given it: here git, which the
// limit ends as it would without `wexo` in between.
TEST(WorktreeNew, ACopyThatFailsLeavesNothingBehind) {
  Repo repo;
  write(repo.root / ".gitignore", ".wexo/\n*.env\ngen/\n");
  write(repo.root / ".worktreeinclude", "*.env\ngen/\n");
  write(repo.root / "big.env", std::string(2 * 1'048'576, 'b'));
  write(repo.root / "small.env", "small\n");
  fs::create_directories(repo.root / "gen");
  write(repo.root / "gen" / "a", "a\n");
  write(repo.root / "gen" / "b", std::string(2 * 1'048'576, 'b'));
  std::ofstream(repo.root / "gen" / "image") << "data";
  fs::resize_file(repo.root / "gen" / "image", 64 * 1'048'576);
  // A stand-in of git that notes which signals it was started with ignored, then runs git.
  const fs::path bin = repo.scratch.path() / "bin", seen = repo.scratch.path() / "git-signals";
  fs::create_directories(bin);
  write(bin / "git", "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status >> '" + seen.string() + "'\nexec '" + real_git() +
                         "' \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  Standin s;
  s.new_workspace("work");
  const struct {
    std::string name;
    std::string parent;  // what the parent does before it runs `wexo` with writes past 512 KiB failing
    bool ignored;        // whether it leaves SIGXFSZ ignored
  } cases[] = {
      {"t1", "trap '' XFSZ; ", true},
      {"t2", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent);
    fs::remove(seen);
    testing::RunOptions options = testing::options_in(s.dir());
    options.env["PATH"] = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    options.wrapper = {"/bin/sh", "-c", c.parent + "ulimit -f 1024 || exit 125; exec \"$0\" \"$@\""};
    auto r = testing::run_wexo({"--json", "worktree", "new", c.name, "--no-setup", "--ws", "work", "--repo",
                                repo.root.string()},
                               options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string too_large = Error::os(EFBIG).to_string();
    EXPECT_NE(r.out.find(",\"copied\":[\"gen\",\"small.env\"],\"skipped\":[{\"path\":\"big.env\",\"reason\":\"" +
                         too_large + "\"},"),
              std::string::npos)
        << r.out;
    for (const std::string inside : {"gen/b", "gen/image"})
      EXPECT_NE(r.out.find("{\"path\":\"" + inside + "\",\"reason\":\"" + too_large + "\"}"), std::string::npos)
          << inside << "\n" << r.out;
    EXPECT_NE(r.out.find("\"tab\":\""), std::string::npos) << r.out;
    const fs::path made = repo.root / ".wexo" / "worktrees" / c.name;
    EXPECT_TRUE(fs::exists(made / "small.env"));
    EXPECT_TRUE(fs::exists(made / "gen" / "a"));
    for (const char* gone : {"big.env", "gen/b", "gen/image"}) EXPECT_FALSE(fs::exists(made / gone)) << gone;
    // SIGXFSZ is signal 25: bit 24 of the mask of ignored signals, in hexadecimal.
    std::ifstream in(seen);
    std::size_t runs = 0;
    for (std::string line; std::getline(in, line); ++runs) {
      const std::uint64_t ignored = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
      EXPECT_EQ((ignored >> (SIGXFSZ - 1)) & 1, c.ignored ? 1u : 0u) << line;
    }
    EXPECT_GT(runs, 0u);
  }
}

// The output of `worktree new NAME --no-setup` into workspace "work" of the repository at
// `root`, after `options` (none, or "--json"): the run ends with status 0, and what it prints is
// UTF-8 whatever names the repository holds.
std::string new_worktree(const Standin& s, const fs::path& root, const std::string& name,
                         std::vector<std::string> options) {
  options.insert(options.end(), {"worktree", "new", name, "--no-setup", "--ws", "work", "--repo", root.string()});
  auto r = s.wexo(options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(unicode::is_valid_utf8(r.out)) << r.out;
  return r.out;
}

// A FIFO that a tool left in a carried folder is named by its own path, in the text and in
// "skipped"; every file beside it is carried. Names from the file system are text in the report:
// in the JSON each byte that is not UTF-8 is replaced (a reader that wants UTF-8, as Python's
// does, reads it), and in the text each control character is escaped, a line feed too, so that no
// name breaks the report's lines.
TEST(WorktreeNew, AFifoInACarriedFolderCostsOnlyItself) {
  Repo repo;
  write(repo.root / ".gitignore", ".wexo/\nconfig/\n*.env\n");
  write(repo.root / ".worktreeinclude", "config/\n*.env\n");
  fs::create_directories(repo.root / "config" / "local");
  write(repo.root / "config" / "b.env", "b\n");
  write(repo.root / "config" / "local" / "a.env", "a\n");
  for (const char* fifo : {"local/agent.sock", "p\xff", "line\nfeed"})
    ASSERT_EQ(::mkfifo((repo.root / "config" / fifo).c_str(), 0600), 0);
  write(repo.root / "new\nline.env", "n\n");
  Standin s;
  s.new_workspace("work");
  const std::string why = "the source path is neither a regular file nor a symlink to a regular file";
  const struct {
    std::string name;
    std::vector<std::string> json;
    std::vector<std::string> shown;  // in any order: a folder's entries come in the file system's
  } cases[] = {
      {"t1",
       {},
       {" · copied config, new\\u{a}line.env · ", " · not copied config/local/agent.sock: " + why + " · ",
        " · not copied config/p\xef\xbf\xbd: " + why + " · ", " · not copied config/line\\u{a}feed: " + why + " · ",
        " · pane %"}},
      {"t2",
       {"--json"},
       {",\"copied\":[\"config\",\"new\\nline.env\"],\"skipped\":[{\"path\":\"config/",
        "{\"path\":\"config/local/agent.sock\",\"reason\":\"" + why + "\"}",
        "{\"path\":\"config/p\xef\xbf\xbd\",\"reason\":\"" + why + "\"}",
        "{\"path\":\"config/line\\nfeed\",\"reason\":\"" + why + "\"}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = new_worktree(s, repo.root, c.name, c.json);
    for (const std::string& part : c.shown) EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.json.empty() ? 2 : 1) << out;
    const fs::path made = repo.root / ".wexo" / "worktrees" / c.name;
    EXPECT_TRUE(fs::is_regular_file(made / "config" / "b.env"));
    EXPECT_TRUE(fs::is_regular_file(made / "config" / "local" / "a.env"));
    EXPECT_TRUE(fs::is_regular_file(made / "new\nline.env"));
    for (const char* fifo : {"local/agent.sock", "p\xff", "line\nfeed"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(made / "config" / fifo))) << fifo;
  }
}

// A name that is not UTF-8 is the file it names: the rules select it, and it is carried byte for
// byte, whether git lists it, a search finds it in a folder that git lists whole, or it lies in a
// carried folder. It used to be read as text, its bad bytes replaced, and reported missing. The
// report names it as every path: each bad byte replaced, and in the text each control character
// escaped.
TEST(WorktreeNew, NamesThatAreNotUtf8AreCarriedByteForByte) {
  Repo repo;
  write(repo.root / ".gitignore", ".wexo/\nbin*\ngen/\n");
  write(repo.root / ".worktreeinclude", "bin*\ngen/bin*\n");
  const std::pair<std::string, std::string> files[] = {
      {"bin\xff\xfe", std::string("\x7f" "ELF\x00\xff\n", 7)},
      {"bin-d\xe9/caf\xe9", "inner\n"},
      {"gen/bin\xfd\nx", "found\n"},
  };
  for (const auto& [name, content] : files) {
    fs::create_directories((repo.root / name).parent_path());
    std::ofstream(repo.root / name, std::ios::binary) << content;
  }
  Standin s;
  s.new_workspace("work");
  const std::string bad = "\xef\xbf\xbd";  // U+FFFD
  const struct {
    std::string name;
    std::vector<std::string> json;
    std::string shown;
  } cases[] = {
      {"t1",
       {},
       "  branch t1 from main · copied bin-d" + bad + ", bin" + bad + bad + ", gen/bin" + bad + "\\u{a}x · pane %"},
      {"t2",
       {"--json"},
       ",\"copied\":[\"bin-d" + bad + "\",\"bin" + bad + bad + "\",\"gen/bin" + bad + "\\nx\"],\"skipped\":[],"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = new_worktree(s, repo.root, c.name, c.json);
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    const fs::path made = repo.root / ".wexo" / "worktrees" / c.name;
    for (const auto& [name, content] : files) {
      std::ifstream in(made / name, std::ios::binary);
      EXPECT_TRUE(in.is_open()) << name;
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << name;
    }
  }
}

// The rules that select the included files are a file of up to 1 MiB, the searches for them stop
// after 10,000 entries, and git is asked which files it ignores: whatever of that keeps files from
// being copied is said, on the rules file or where the search stopped. A rules file that is not
// there, or something that is no file in its place, is no rules and says nothing.
TEST(WorktreeNew, WhatKeepsIncludedFilesFromBeingCopiedIsSaid) {
  const std::string not_checked = "git could not check the files selected to copy, so nothing was copied: ";
  const auto none_applied = [](const std::string& why) {
    return "[{\"path\":\".worktreeinclude\",\"reason\":\"" + why + "\"}]";
  };
  // Rules of distinct wildcard patterns, each using every byte a line may hold, under 1 MiB:
  // their compiled form would take more than the 32 MiB that one rules file may.
  std::string alphabet;
  for (int c = 1; c < 0x80; ++c)
    if (std::string_view("\n\r *?[\\/!#").find(static_cast<char>(c)) == std::string_view::npos)
      alphabet += static_cast<char>(c);
  for (int lead = 0xC2; lead <= 0xDF; ++lead)
    for (int trail = 0x80; trail < 0xC0; ++trail) alphabet += {static_cast<char>(lead), static_cast<char>(trail)};
  for (int lead = 0xE1; lead <= 0xEC; ++lead) alphabet += {static_cast<char>(lead), '\x80', '\x80'};
  alphabet += "\xE0\xA0\x80\xED\x80\x80\xEE\x80\x80\xEF\x80\x80\xF0\x90\x80\x80\xF1\x80\x80\x80\xF4\x80\x80\x80";
  std::string costly = ".env\n";
  for (int i = 0; costly.size() + alphabet.size() < 1'040'000; ++i)
    costly += "a" + std::to_string(i) + "/*" + alphabet + "\n";
  const std::string loop_error = Error::os(ELOOP).to_string();
  const std::string corrupt = "echo 'fatal: index file corrupt' >&2; exit 128";
  const struct {
    std::string what;
    std::function<void(const fs::path& root)> lay;
    std::string git_command;  // the git command that a stand-in of git fails, and how
    std::string git_fails;
    std::string copied, skipped;
  } cases[] = {
      {"no rules file", [](const fs::path&) {}, "", "", "[]", "[]"},
      {"a folder in place of the rules file",
       [](const fs::path& root) { fs::create_directory(root / ".worktreeinclude"); }, "", "", "[]", "[]"},
      {"a rules file past 1 MiB",
       [](const fs::path& root) { write(root / ".worktreeinclude", ".env\n" + std::string(1'048'576, '#')); }, "", "",
       "[]", none_applied("it is larger than 1 MiB, so none of its rules were applied")},
      {"rules that compile past their bound", [&](const fs::path& root) { write(root / ".worktreeinclude", costly); },
       "", "", "[]", none_applied("its compiled rules would hold more than 32 MiB, so none of its rules were applied")},
      {"a rules file that cannot be read",
       [](const fs::path& root) { fs::create_symlink(".worktreeinclude", root / ".worktreeinclude"); }, "", "", "[]",
       none_applied("it could not be read, so none of its rules were applied: " + loop_error)},
      {"a search past 10,000 entries",
       [](const fs::path& root) {
         write(root / ".worktreeinclude", ".env\ngen/*.env\n");
         fs::create_directories(root / "gen");
         write(root / "gen" / "a.env", "a\n");
         for (int i = 0; i < 10'000; ++i) std::ofstream(root / "gen" / ("f" + std::to_string(i)));
         write(root / "gen" / "z.env", "z\n");
       },
       "", "", "[\".env\",\"gen/a.env\"]",
       "[{\"path\":\"gen\",\"reason\":\"the search for files to copy stopped here after 10000 entries; what lies "
       "beyond was not looked at\"}]"},
      {"git failing to list the ignored files",
       [](const fs::path& root) { write(root / ".worktreeinclude", ".env\n"); }, "ls-files", corrupt, "[]",
       none_applied("git could not list the ignored files, so nothing was copied: fatal: index file corrupt")},
      {"git failing to check the selected files",
       [](const fs::path& root) { write(root / ".worktreeinclude", ".env\n"); }, "check-ignore", corrupt, "[]",
       none_applied(not_checked + "fatal: index file corrupt")},
      {"git killed while checking the selected files",
       [](const fs::path& root) { write(root / ".worktreeinclude", ".env\n"); }, "check-ignore", "kill -KILL $$", "[]",
       none_applied(not_checked + "it was killed by a signal")},
  };
  Standin s;
  s.new_workspace("work");
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Repo repo;
    write(repo.root / ".gitignore", ".wexo/\n.env\ngen/\n");
    write(repo.root / ".env", "e\n");
    c.lay(repo.root);
    testing::RunOptions options = testing::options_in(s.dir());
    if (!c.git_command.empty()) {
      const fs::path bin = repo.scratch.path() / "bin";
      fs::create_directories(bin);
      write(bin / "git", "#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = " + c.git_command + " ]; then " +
                             c.git_fails + "; fi\ndone\nexec '" + real_git() + "' \"$@\"\n");
      fs::permissions(bin / "git", fs::perms::owner_all);
      options.env["PATH"] = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    }
    auto r = testing::run_wexo({"--json", "worktree", "new", "t" + std::to_string(++made), "--no-setup", "--ws", "work",
                                "--repo", repo.root.string()},
                               options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(",\"copied\":" + c.copied + ",\"skipped\":" + c.skipped + ",\"command\":"), std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace wexo::cli
