/*
 * Runs real git through LocalHost and checks what comes back: the environment git passes on, its
 * exit status, its output whole or line by line, and the repository and branch found for a
 * directory. The tests of running git use a "!" alias, which has git start a shell line, so a test
 * can choose the output, the exit code and the processes left behind. The tests of repo_root and
 * repo_head lay out directories, or edit git's own files by hand, and compare the answer.
 * Environment changes last as long as their ScopedEnv object, so where it is declared decides
 * which commands see it.
 */
#include "host/git/git_internal.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "clocks.h"
#include "host/local_host.h"
#include "../../base/child_support.h"
#include "../host_support.h"
#include "../../settings/settings_support.h"

namespace wexo::host {
namespace {

using testing::make_repo;
using testing::put;
using testing::quoted;
using testing::sh;
using testing::TempDir;
namespace fs = std::filesystem;

using settings::testing::ScopedEnv;

// A git command that runs a shell line instead (a shell alias).
std::vector<std::string> shell_alias(const std::string& line) { return {"-c", "alias.x=!" + line, "x"}; }

// Returns the environment as a child of git sees it, by having git run "env" and splitting what
// that prints. Text after the last newline is dropped, which loses nothing because env ends each
// entry with one.
std::map<std::string, std::string> child_env(Host& host, const std::string& dir) {
  auto out = host.git(dir, shell_alias("env"));
  EXPECT_TRUE(out && out->status == 0);
  std::map<std::string, std::string> env;
  std::string text = unicode::lossy(out->stdout.bytes);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    // Splits at the first "=" only, since a value may hold more: "GIT_SSH_COMMAND=ssh -o
    // BatchMode=yes" gives the value "ssh -o BatchMode=yes".
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

TEST(Git, EnvironmentIsNonInteractiveAndLockFree) {
  TempDir t;
  make_repo(t / "r");
  auto host = LocalHost::make();
  // Both askpass programs are set in the parent, so that their absence in the child below shows
  // they were removed and not merely never there.
  ScopedEnv askpass("GIT_ASKPASS", "/bin/false");
  ScopedEnv ssh_askpass("SSH_ASKPASS", "/bin/false");
  struct Case {
    std::optional<std::string> ssh_command, ssh;
    // An empty optional means the variable must be absent from the child; an empty string means
    // present with an empty value. The default ssh command is expected only when neither variable
    // is set: a GIT_SSH alone must not gain a GIT_SSH_COMMAND, which git would prefer to it.
    std::optional<std::string> want;
  } cases[] = {
      {std::nullopt, std::nullopt, "ssh -o BatchMode=yes"},
      {"", std::nullopt, ""},
      {std::nullopt, "/usr/bin/ssh", std::nullopt},
      {"myssh", std::nullopt, "myssh"},
  };
  // One host serves all the cases, so the environment has to be read at each call and not when the
  // host is made.
  for (const auto& c : cases) {
    ScopedEnv a("GIT_SSH_COMMAND", c.ssh_command);
    ScopedEnv b("GIT_SSH", c.ssh);
    auto env = child_env(*host, t / "r");
    EXPECT_EQ(env["GIT_OPTIONAL_LOCKS"], "0");
    EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
    EXPECT_EQ(env["SSH_ASKPASS_REQUIRE"], "never");
    EXPECT_FALSE(env.count("GIT_ASKPASS") || env.count("SSH_ASKPASS"));
    // Asks count first because operator[] would insert an empty string, and an absent variable
    // would then look like one set to nothing.
    EXPECT_EQ(env.count("GIT_SSH_COMMAND") ? std::optional(env["GIT_SSH_COMMAND"]) : std::nullopt, c.want);
  }
}

TEST(Git, TheDirectoryAloneDecidesTheRepository) {
  TempDir t;
  make_repo(t / "r");
  make_repo(t / "other");
  sh("cd " + testing::quoted(t / "other") + " && git checkout -q -b elsewhere");
  // Set only after both repositories exist, as the plain git commands that build them would obey
  // these variables too. The two repositories are on different branches, so "main" below can come
  // only from "r".
  ScopedEnv dir("GIT_DIR", t / "other/.git");
  ScopedEnv tree("GIT_WORK_TREE", t / "other");
  auto host = LocalHost::make();
  auto out = host->git(t / "r", {"rev-parse", "--abbrev-ref", "HEAD"});
  ASSERT_TRUE(out);
  EXPECT_EQ(stdout_trimmed(*out), "main");
}

TEST(Git, StatusAndFailures) {
  TempDir t;
  make_repo(t / "r");
  auto host = LocalHost::make();
  auto one = host->git(t / "r", shell_alias("echo out; echo err >&2; exit 1"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 1);
  EXPECT_EQ(stdout_trimmed(*one), "out");
  EXPECT_EQ(stderr_trimmed(*one), "err");
  // The alias shell's parent is git, so this kills git itself. Death by a signal leaves no exit
  // code: the call still succeeds, with an empty status.
  auto killed = host->git(t / "r", shell_alias("kill -9 $PPID"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status, std::nullopt);
  // The deadline of a nanosecond is long past when the command prints after 0.2 seconds, yet the
  // call must return the full output.
  auto late = host->git_with_deadline(t / "r", shell_alias("sleep 0.2; echo late"), std::chrono::nanoseconds(1));
  ASSERT_TRUE(late);
  EXPECT_EQ(stdout_trimmed(*late), "late");
  // A directory that does not exist is an error of the call, unlike a command that fails, which is
  // a result with a nonzero status.
  auto missing = host->git(t / "nope", {"status"});
  auto missing_lines = host->git_lines(t / "nope", {"status"}, [](std::string_view) {});
  ASSERT_FALSE(missing);
  ASSERT_FALSE(missing_lines);
  for (const Error& e : {missing.error(), missing_lines.error()}) {
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
    EXPECT_EQ(e.to_string(), "git cwd does not exist: " + t / "nope");
  }
}

// git's end ends the call, however long a job it left running (a hook's background job, here an
// alias's) holds the output open; the job goes on.
TEST(Git, EndsWithGitNotWithWhatItLeftRunning) {
  TempDir t;
  make_repo(t / "r");
  auto host = LocalHost::make();
  // Room for a loaded machine and the sanitizers: only a call that waits for the job takes it.
  constexpr auto kHangGuard = hang_guard(std::chrono::seconds(60));
  const std::string pid_file = t / "job";
  // The background sleep inherits both output streams, so they reach no end of file while it
  // lives. Its process id goes to a file, since the call under test gives no other handle on it.
  const auto leaves_a_job = shell_alias("echo out; echo err >&2; sleep 3600 & echo $! > " + testing::quoted(pid_file));
  auto ends_promptly = [&](auto call) {
    // Without this the second call could read the process id of the first call's job, which is
    // already killed.
    std::filesystem::remove(pid_file);
    // Runs on another thread so that this one can time the call and free it if it hangs.
    auto running = std::async(std::launch::async, call);
    const pid_t job = child_support::pid_in(pid_file, kHangGuard);
    EXPECT_GT(job, 0);
    const bool ended = running.wait_for(kHangGuard) == std::future_status::ready;
    // Signal 0 sends nothing and only tells whether the process exists. The test for a positive id
    // matters for both kills: 0 would address the test's own process group, and -1 every process
    // it may signal.
    EXPECT_TRUE(job > 0 && ::kill(job, 0) == 0) << "the job was ended";
    if (job > 0) ::kill(job, SIGKILL);  // lets a call that waits for its end go on
    EXPECT_TRUE(ended) << "the call waited for the job git left running";
    return running.get();
  };
  auto out = ends_promptly([&] { return host->git(t / "r", leaves_a_job); });
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(stdout_trimmed(*out), "out");
  EXPECT_EQ(stderr_trimmed(*out), "err");
  std::vector<std::string> got;
  auto code = ends_promptly(
      [&] { return host->git_lines(t / "r", leaves_a_job, [&](std::string_view l) { got.emplace_back(l); }); });
  ASSERT_TRUE(code) << code.error().to_string();
  EXPECT_EQ(*code, 0);
  EXPECT_THAT(got, ::testing::ElementsAre("out"));
}

TEST(Git, TrimmedOutputUsesUnicodeWhiteSpace) {
  Output o;
  const std::string out = "  feature\n", err = "\xFF\n";
  o.stdout.bytes.assign(out.begin(), out.end());
  o.stderr.bytes.assign(err.begin(), err.end());
  EXPECT_EQ(stdout_trimmed(o), "feature");
  EXPECT_EQ(stderr_trimmed(o), "\uFFFD");
  // A no-break space and an em space take several bytes each in UTF-8, so trimming byte by byte
  // for ASCII white space would leave them.
  const std::string nbsp = "\u00A0x\u2003";
  o.stdout.bytes.assign(nbsp.begin(), nbsp.end());
  EXPECT_EQ(stdout_trimmed(o), "x");
}

TEST(GitLines, SplitsCutsAndNotes) {
  TempDir t;
  make_repo(t / "r");
  auto host = LocalHost::make();
  const std::size_t cap = git::kLineCap;
  // Spells out the cap as a number, so a change of kLineCap has to be made here too.
  const std::string note1 = " \u2026[1 more bytes on this line dropped: past wexo's 1048576-byte line cap]";
  // The cap counts raw bytes before a "\r" is stripped or UTF-8 is decoded. So a full line plus
  // "\r" is one byte over and gets the note, and a two-byte character that starts on the last
  // allowed byte keeps its first byte, which decodes to U+FFFD, and has its second counted as
  // dropped.
  struct Case {
    std::string name, bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"crlf", "a\r\nb\n", {"a", "b"}},
      {"no final newline", "a\nb", {"a", "b"}},
      {"one line", "a\n", {"a"}},
      {"empty", "", {}},
      {"empty lines", "\n\r\n", {"", ""}},
      {"exactly the cap", std::string(cap, 'x') + "\n", {std::string(cap, 'x')}},
      {"one over", std::string(cap + 1, 'x') + "\n", {std::string(cap, 'x') + note1}},
      {"cr is dropped", std::string(cap, 'x') + "\r\n", {std::string(cap, 'x') + note1}},
      {"spans reads", "a\n" + std::string(200'000, 'y') + "\r\nz", {"a", std::string(200'000, 'y'), "z"}},
      {"cut in a character", std::string(cap - 1, 'x') + "\xC3\xA9\n", {std::string(cap - 1, 'x') + "\uFFFD" + note1}},
      {"invalid utf-8", "\xFFq\n", {"\uFFFDq"}},
  };
  for (const auto& c : cases) {
    // The bytes go through a file because a line of a megabyte is too long for one command
    // argument on Linux.
    put(t / "bytes", c.bytes);
    std::vector<std::string> got;
    auto code = host->git_lines(t / "r", shell_alias("cat " + testing::quoted(t / "bytes")),
                                [&](std::string_view line) { got.emplace_back(line); });
    ASSERT_TRUE(code) << c.name;
    EXPECT_EQ(*code, 0) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Standard error is discarded; the exit code is returned.
  std::vector<std::string> got;
  auto code = host->git_lines(t / "r", shell_alias("echo e >&2; echo o; exit 3"), [&](std::string_view l) { got.emplace_back(l); });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
  EXPECT_THAT(got, ::testing::ElementsAre("o"));
}

TEST(RepoRoot, NearestDirectoryWithADotGit) {
  TempDir t;
  // An empty directory is no repository to git, but repo_root goes by the presence of ".git"
  // alone; the file in "f" likewise counts though it points nowhere.
  fs::create_directories(t / "r/.git");
  fs::create_directories(t / "r/a/b");
  put(t / "f/.git", "gitdir: elsewhere\n");
  fs::create_directories(t / "d/x");
  // A dangling link does not count as a ".git", so the search from "d/x" climbs past "d" and finds
  // nothing.
  fs::create_symlink(t / "missing", t / "d/.git");
  auto host = LocalHost::make();
  EXPECT_EQ(host->repo_root(t / "r/a/b"), t / "r");
  EXPECT_EQ(host->repo_root(t / "f"), t / "f");
  EXPECT_EQ(host->repo_root(t / "d/x"), std::nullopt);
}

TEST(RepoHead, WorkTreesAndBranches) {
  TempDir t;
  make_repo(t / "main");
  sh("cd " + testing::quoted(t / "main") + " && git worktree add -q -b feature/x ../linked && mkdir -p sub");
  sh("git init -q --bare " + testing::quoted(t / "bare.git") + " && git -C " + testing::quoted(t / "main") + " push -q " +
     testing::quoted(t / "bare.git") + " main && git -C " + testing::quoted(t / "bare.git") + " worktree add -q " + testing::quoted(t / "fromBare") + " main");
  auto host = LocalHost::make();
  // The fields are the work tree, the repository it belongs to, and the branch. For a linked work
  // tree the first two differ; for one made from a bare repository the second is the bare
  // directory itself. Inside ".git" or a bare repository there is no work tree, hence no answer.
  EXPECT_EQ(host->repo_head(t / "main/sub"), (RepoHead{t / "main", t / "main", "main"}));
  EXPECT_EQ(host->repo_head(t / "linked"), (RepoHead{t / "linked", t / "main", "feature/x"}));
  EXPECT_EQ(host->repo_head(t / "fromBare"), (RepoHead{t / "fromBare", t / "bare.git", "main"}));
  EXPECT_EQ(host->repo_head(t / "main/.git/refs"), std::nullopt);
  EXPECT_EQ(host->repo_head(t / "bare.git"), std::nullopt);
  EXPECT_EQ(host->repo_head(t.str()), std::nullopt);

  // HEAD contents that name no valid branch still give a repository, only without a branch. Just
  // the line ending is cut: "sp \r\n" keeps its space.
  struct Case {
    std::string head;
    std::optional<std::string> branch;
  } heads[] = {
      {"0123456789abcdef0123456789abcdef01234567\n", std::nullopt},
      {"ref: refs/heads/", std::nullopt},
      {"ref: refs/heads/.invalid\n", std::nullopt},
      {"ref: refs/heads/feature/x\n", "feature/x"},
      {"ref: refs/heads/sp \r\n", "sp "},
      {"ref: refs/tags/v1\n", std::nullopt},
  };
  for (const auto& h : heads) {
    put(t / "main/.git/HEAD", h.head);
    auto got = host->repo_head(t / "main");
    ASSERT_TRUE(got) << h.head;
    EXPECT_EQ(got->branch, h.branch) << h.head;
  }
  // A FIFO for a file of git's own is no file, not something to wait on.
  ASSERT_EQ(::mkfifo((t / "main/.git/commondir").c_str(), 0600), 0);
  // No branch is expected because the table's last row left HEAD pointing at a tag.
  EXPECT_EQ(host->repo_head(t / "main"), (RepoHead{t / "main", t / "main", std::nullopt}));
  fs::remove(t / "main/.git/commondir");
  // Git's own files are read up to what a path and a short prefix take; a longer one is no file
  // of git's, and one of a gigabyte (most of it a hole) is not read into memory.
  const std::string head = "ref: refs/heads/b";
  for (const std::size_t size : {std::size_t{PATH_MAX + 64}, std::size_t{PATH_MAX + 65}}) {
    // Pads with newlines, which are cut from the name, so only the file's size differs. With a
    // PATH_MAX of 4096 the sizes are 4160, still read, and 4161, refused.
    put(t / "main/.git/HEAD", head + std::string(size - head.size(), '\n'));
    auto got = host->repo_head(t / "main");
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(got->branch, size == PATH_MAX + 64 ? std::optional<std::string>("b") : std::nullopt) << size;
  }
  put(t / "main/.git/HEAD", head + "\n");
  // Growing the file this way adds a hole that takes up no disk space.
  ASSERT_EQ(::truncate((t / "main/.git/HEAD").c_str(), off_t{1} << 30), 0);
  EXPECT_EQ(testing::bounded(60, 256, [&] {
              auto got = host->repo_head(t / "main");
              // Two different texts, so that a missing branch is not mistaken for a repository
              // that was not found.
              return got ? got->branch.value_or("(none)") : "(no repository)";
            }),
            "(none)");
}

TEST(RepoHead, CeilingDirectoriesStopTheSearch) {
  TempDir t;
  make_repo(t / "r");
  fs::create_directories(t / "r/a/b");
  auto host = LocalHost::make();
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", t / "r/a");
  // The climb from "r/a/b" stops short of "r/a", so the ".git" one level above that is never
  // reached.
  EXPECT_EQ(host->repo_head(t / "r/a/b"), std::nullopt);
  EXPECT_TRUE(host->repo_head(t / "r/a"));  // the ceiling itself is searched from, not into
}

}  // namespace
}  // namespace wexo::host
