/*
 * Runs the life of a worktree against real git repositories in temporary directories: create makes
 * the checkout and its branch, find turns a name or path into the record that remove takes, and
 * remove stores a snapshot ref before the checkout goes. Repo supplies a fresh upstream and clone,
 * so most tests share no state. Small subclasses of LocalHost override a single call to can an
 * answer, record commands or force a failure, and leave the rest to the real host. Expected values
 * are often read back with git itself, independently of the code under test.
 */
#include "host/worktree/worktree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "host/local_host.h"
#include "host/worktree/setup.h"
#include "../host_support.h"

namespace wexo::host {
namespace {

using testing::make_repo;
using testing::put;
using testing::quoted;
using testing::sh;
using testing::slurp;
using testing::TempDir;
namespace fs = std::filesystem;

// The text of a failed result; "(no error)" for a success.
template <class T>
std::string failure(const Result<T>& r) {
  return r ? "(no error)" : r.error().to_string();
}

// A clone of an upstream repository: "origin" with its HEAD at main.
struct Repo {
  // Must stay the first member: up and r are built from it, and members are initialised in the
  // order of their declaration. Its directory holds both repositories.
  TempDir t;
  std::string up = t / "up", r = t / "r";
  HostHandle host = LocalHost::make();
  Repo() {
    make_repo(up);
    // The identity is set in the clone so that commits made there, or in its worktrees, which
    // share its configuration, do not depend on the user's global git settings.
    sh("git clone -q " + testing::quoted(up) + " " + testing::quoted(r) + " && cd " + testing::quoted(r) +
       " && git config user.email t@e.st && git config user.name T");
  }
  std::string git(const std::string& dir, const std::string& args) { return sh("git -C " + testing::quoted(dir) + " " + args); }
  std::string wt(const std::string& name) const { return r + "/.wexo/worktrees/" + name; }
};

TEST(Worktree, CreateListFindRemove) {
  Repo repo;
  auto d = worktree::defaults(*repo.host, repo.r);
  // The streamed error() is evaluated only if the assertion fails, so it is not called on a
  // successful result.
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->base, "origin/main");
  EXPECT_EQ(d->dir, repo.r + "/.wexo/worktrees");
  EXPECT_THAT(d->name, ::testing::MatchesRegex("[a-z]+-[a-z]+"));
  EXPECT_FALSE(d->has_setup);
  EXPECT_EQ(d->hint, std::nullopt);

  auto made = worktree::create(*repo.host, repo.r, {"feat", "feat-b", d->base});
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->path, repo.wt("feat"));
  EXPECT_EQ(made->main, repo.r);
  EXPECT_EQ(repo.git(made->path, "rev-parse --abbrev-ref HEAD"), "feat-b");
  // The rule goes into the repository's private exclude file, not a tracked .gitignore. That is
  // why the status of the main checkout stays empty on the next line.
  EXPECT_EQ(slurp(repo.r + "/.git/info/exclude").ends_with("\n/.wexo/worktrees/\n"), true);
  EXPECT_EQ(repo.git(repo.r, "status --porcelain"), "");

  // Listing starts from inside the new worktree, yet the main checkout still comes first. Of the
  // two flags, the first marks the main checkout and the second a worktree under .wexo/worktrees.
  auto rows = worktree::list(*repo.host, made->path);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(*rows, (std::vector<worktree::Listed>{{repo.r, "main", true, false}, {repo.wt("feat"), "feat-b", false, true}}));

  const worktree::ManagedWorktree want{repo.wt("feat"), "feat-b", repo.r, false};
  // A bare name is looked up below the given repository. An absolute path works from an unrelated
  // directory such as "/" and may end in a slash.
  EXPECT_EQ(worktree::find(*repo.host, repo.r, "feat"), want);
  EXPECT_EQ(worktree::find(*repo.host, "/", repo.wt("feat") + "/"), want);
  // Text with a slash is taken as a path and reported as typed, while a bare name is reported with
  // the full path it was resolved to.
  EXPECT_EQ(failure(worktree::find(*repo.host, repo.r, "x/y")), "no worktree at x/y");
  EXPECT_EQ(failure(worktree::find(*repo.host, repo.r, "nope")), "no worktree at " + repo.wt("nope"));
  EXPECT_EQ(failure(worktree::find(*repo.host, repo.r, repo.r)), repo.r + " is not a worktree wexo made");

  auto removed = worktree::remove(*repo.host, want, false);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(*removed, (worktree::Removed{"refs/wexo/trash/feat", false}));
  // Even a clean removal leaves a snapshot ref. With nothing uncommitted it is simply the
  // worktree's own commit, which here equals main.
  EXPECT_EQ(repo.git(repo.r, "rev-parse refs/wexo/trash/feat"), repo.git(repo.r, "rev-parse main"));
  EXPECT_FALSE(fs::exists(repo.wt("feat")));
  // The branch holds no commit that main lacks, so it is deleted along with the worktree.
  EXPECT_EQ(repo.git(repo.r, "branch --list feat-b"), "");
}

// A host whose "worktree list" prints a canned answer.
class CannedList : public LocalHost {
 public:
  std::string answer;
  Result<Output> git(const Path& dir, const std::vector<std::string>& args) override {
    // The size is tested first so that a shorter command never has a missing argument read.
    // Everything but "worktree list" goes to real git.
    if (args.size() < 2 || args[0] != "worktree" || args[1] != "list") return LocalHost::git(dir, args);
    Output o;
    o.status = 0;
    // Copied as a range, not as a C string, because the answer is full of NUL bytes.
    o.stdout.bytes.assign(answer.begin(), answer.end());
    return o;
  }
};

TEST(Worktree, ListReadsThePorcelainFormat) {
  Repo repo;
  // The canned records cover the odd cases: a branch field before the first worktree, a detached
  // record, an empty path, a doubled refs/heads/ prefix, and a directory whose name merely starts
  // like the managed one.
  CannedList host;
  // Each field ends in a NUL, each record in one more.
  for (const std::string& field : std::vector<std::string>{
           "branch refs/heads/ignored", "worktree " + repo.r, "HEAD abc", "branch refs/heads/main", "",
           "worktree " + repo.wt("x"), "detached", "", "worktree ", "branch refs/heads/refs/heads/x", "locked",
           "worktree " + repo.r + "/.wexo/worktreesX", "bare", ""})
    host.answer += field + '\0';
  auto rows = worktree::list(host, repo.r);
  ASSERT_TRUE(rows) << rows.error().to_string();
  // The stray first branch is dropped, a detached or bare record has no branch, and the doubled
  // prefix is stripped down to "x". "worktreesX" is not managed, since the match needs a whole
  // path component.
  EXPECT_EQ(*rows, (std::vector<worktree::Listed>{{repo.r, "main", true, false},
                                                  {repo.wt("x"), std::nullopt, false, true},
                                                  {"", "x", false, false},
                                                  {repo.r + "/.wexo/worktreesX", std::nullopt, false, false}}));
}

TEST(Worktree, CreateRefusalsAndWhatSurvives) {
  Repo repo;
  TempDir plain;
  for (std::string bad : {"", ".", "..", "a/b", "a\\b"}) {
    // The directory is no repository, so getting the name error instead of the repository error
    // proves which check comes first.
    auto r = worktree::create(*repo.host, plain.str(), {bad, "b", "main"});
    EXPECT_EQ(failure(r), "invalid worktree name \"" + bad + "\"");  // before any git command
  }
  EXPECT_EQ(failure(worktree::create(*repo.host, plain.str(), {"ok", "b", "main"})), "not inside a git repository");
  // These names are fine for directories but not as parts of a ref, so each branch gets a plain
  // name of its own.
  for (std::string good : {"...", ".hidden"}) {
    auto made = worktree::create(*repo.host, repo.r, {good, good == "..." ? "dots" : "hidden", "main"});
    EXPECT_TRUE(made) << good << ": " << made.error().to_string();
  }

  // An empty directory is enough to refuse the name; create does not take over a path that exists.
  fs::create_directories(repo.wt("taken"));
  EXPECT_EQ(failure(worktree::create(*repo.host, repo.r, {"taken", "t", "main"})), repo.wt("taken") + " already exists");

  // A failed "worktree add" leaves no worktree; the worktrees directory and the exclude line stay.
  auto failed = worktree::create(*repo.host, repo.r, {"bad-base", "bb", "no-such-ref"});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().to_string(), ::testing::HasSubstr("no-such-ref"));
  EXPECT_FALSE(fs::exists(repo.wt("bad-base")));
  EXPECT_TRUE(fs::is_directory(repo.r + "/.wexo/worktrees"));
  // The branch must not be left behind either, or a second try with the same branch name would
  // collide with it.
  EXPECT_EQ(repo.git(repo.r, "branch --list bb"), "");
}

// A host on which the exclude file cannot be read, as for a user without permission.
class UnreadableExclude : public LocalHost {
 public:
  // Only the read fails and writing stays real. If create took the error for an empty file, it
  // would overwrite the user's rules, and the "keep me" check would notice.
  Result<std::string> read_file(const Path& path, std::uint64_t limit) override {
    if (path.ends_with("info/exclude")) return fail(Error::os(EACCES));
    return LocalHost::read_file(path, limit);
  }
};

TEST(Worktree, ExcludeFileOnlyMissingCountsAsEmpty) {
  // Both callbacks receive the path of the exclude file: prepare sets its content before create
  // runs, check inspects it afterwards. Creation has to succeed in every case, even where the file
  // cannot be read or is one byte over the limit; then it is left as it was. A rule already
  // present, even padded with spaces, is not added twice.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> prepare;
    std::function<void(const std::string&)> check;
  } cases[] = {
      {"missing", [](auto& f) { fs::remove(f); }, [](auto& f) { EXPECT_EQ(slurp(f), "/.wexo/worktrees/\n"); }},
      {"no final newline", [](auto& f) { put(f, "a"); }, [](auto& f) { EXPECT_EQ(slurp(f), "a\n/.wexo/worktrees/\n"); }},
      {"already there", [](auto& f) { put(f, "x\n  /.wexo/worktrees/ \ny"); },
       [](auto& f) { EXPECT_EQ(slurp(f), "x\n  /.wexo/worktrees/ \ny"); }},
      {"over the limit", [](auto& f) { put(f, std::string(1'048'577, '#')); },
       [](auto& f) { EXPECT_EQ(fs::file_size(f), 1'048'577u); }},
      {"unreadable", [](auto& f) { put(f, "keep me"); }, [](auto& f) { EXPECT_EQ(slurp(f), "keep me"); }},
      {"a rule naming a file whose name is not UTF-8", [](auto& f) { put(f, "caf\xe9.log\n"); },
       [](auto& f) { EXPECT_EQ(slurp(f), "caf\xe9.log\n/.wexo/worktrees/\n"); }},
  };
  for (const auto& c : cases) {
    // Each case needs its own repository, because create changes the very file that the case
    // prepares.
    Repo repo;
    const std::string file = repo.r + "/.git/info/exclude";
    c.prepare(file);
    UnreadableExclude unreadable;
    // The host is picked by the case's name, so renaming that case would quietly run it on the
    // ordinary host. The cast gives both branches of the conditional the common type Host.
    Host& host = c.name == "unreadable" ? static_cast<Host&>(unreadable) : *repo.host;
    auto made = worktree::create(host, repo.r, {"w", "w", "main"});
    ASSERT_TRUE(made) << c.name << ": " << made.error().to_string();
    c.check(file);
  }
}

TEST(Worktree, LegacyMarkerIsRemovedOnlyWhenExact) {
  // Just the two bytes "*\n" count as the marker. One newline fewer or more makes it a file
  // someone may have edited, and it stays.
  for (auto [content, stays] : {std::pair{"*\n", false}, {"*", true}, {"*\n\n", true}}) {
    Repo repo;
    put(repo.r + "/.wexo/.gitignore", content);
    ASSERT_TRUE(worktree::create(*repo.host, repo.r, {"w", "w", "main"}));
    EXPECT_EQ(fs::exists(repo.r + "/.wexo/.gitignore"), stays) << content;
  }
}

TEST(Worktree, RemoteBaseIsFetchedFirst) {
  Repo repo;
  // The slash in the branch name matters: origin/feature/x has to be split into the remote
  // "origin" and the branch "feature/x", not at the last slash.
  repo.git(repo.up, "checkout -q -b feature/x");
  repo.git(repo.r, "fetch -q origin");
  // This commit is made after the clone's last fetch, so the clone does not know it yet. The new
  // worktree can only reach it if create fetches before it resolves the base.
  put(repo.up + "/new", "n");
  repo.git(repo.up, "add new");
  repo.git(repo.up, "commit -q -m new");
  auto made = worktree::create(*repo.host, repo.r, {"fx", "fx", "origin/feature/x"});
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(repo.git(made->path, "rev-parse HEAD"), repo.git(repo.up, "rev-parse HEAD"));
}

// A local host that keeps every git command line it runs.
class Recording : public LocalHost {
 public:
  std::vector<std::vector<std::string>> runs;
  Result<Output> git(const Path& dir, const std::vector<std::string>& args) override {
    // Recorded before it runs, so a command that fails is kept too.
    runs.push_back(args);
    return LocalHost::git(dir, args);
  }
  std::vector<std::vector<std::string>> fetches() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : runs)
      if (!r.empty() && r[0] == "fetch") out.push_back(r);
    return out;
  }
};

TEST(Worktree, BranchesAndBasesGitWouldRefuseOrTakeForOptionsAreRefusedBeforeAnyGit) {
  Repo repo;
  const struct {
    std::string branch, base, error;
  } cases[] = {
      {"--upload-pack=touch${IFS}/tmp/x;git-upload-pack", "main",
       "invalid branch name \"--upload-pack=touch${IFS}/tmp/x;git-upload-pack\": it begins with \"-\", which git does "
       "not allow"},
      {"-f", "main", "invalid branch name \"-f\": it begins with \"-\", which git does not allow"},
      {"HEAD", "main", "invalid branch name \"HEAD\": it is \"HEAD\", which git does not allow"},
      {"", "main", "invalid branch name \"\": it is empty, which git does not allow"},
      {"a..b", "main", "invalid branch name \"a..b\": it holds \"..\", which git does not allow"},
      {"x.lock", "main",
       "invalid branch name \"x.lock\": it has a part that ends with \".lock\", which git does not allow"},
      {"@{-1}", "main", "invalid branch name \"@{-1}\": it holds \"@{\", which git does not allow"},
      {"a\x1b[2J", "main",
       "invalid branch name \"a\\u{1b}[2J\": it holds the control character U+001B, which git does not allow"},
      {"ok", "--orphan", "invalid base \"--orphan\": it begins with \"-\", which git would take for an option"},
      {"ok", "-", "invalid base \"-\": it begins with \"-\", which git would take for an option"},
  };
  for (const auto& c : cases) {
    // A new host for each row keeps the list of runs from carrying over; it has to be empty after
    // the refusal.
    Recording host;
    EXPECT_EQ(failure(worktree::create(host, repo.r, {"w", c.branch, c.base})), c.error) << c.branch;
    EXPECT_TRUE(host.runs.empty()) << c.branch;
    // The separate checks must agree with create. For {"ok", "--orphan"} the branch passes and the
    // base fails; for {"-f", "main"} it is the other way round.
    EXPECT_EQ(worktree::check_branch(c.branch).has_value(), c.error.starts_with("invalid base"));
    EXPECT_EQ(worktree::check_base(c.base).has_value(), c.error.starts_with("invalid branch"));
  }
  EXPECT_FALSE(fs::exists(repo.wt("w")));
}

// A repository whose default branch is named like fetch's option to run a program: cloned, it
// proposes the base origin/<that name>, which must run nothing and say why.
TEST(Worktree, AnOptionLikeRemoteBranchRunsNothing) {
  TempDir t;
  const std::string src = t / "src", up = t / "up.git", victim = t / "victim", marker = t / "ran";
  // A ref name cannot contain a space, so ${IFS} takes its place; a shell would expand it and
  // create the marker file.
  const std::string hostile = "--upload-pack=touch${IFS}" + marker + ";git-upload-pack";
  make_repo(src);
  // The branch is made with update-ref because "git branch" refuses a name with a leading dash.
  // HEAD is pointed at it before main is deleted, so that both clones take it as their default
  // branch.
  sh("git -C " + quoted(src) + " update-ref " + quoted("refs/heads/" + hostile) + " HEAD && git -C " + quoted(src) +
     " symbolic-ref HEAD " + quoted("refs/heads/" + hostile) + " && git -C " + quoted(src) +
     " update-ref -d refs/heads/main && git clone -q --bare " + quoted(src) + " " + quoted(up) + " && git clone -q " +
     quoted(up) + " " + quoted(victim));
  Recording host;
  auto d = worktree::defaults(host, victim);
  ASSERT_TRUE(d) << d.error().to_string();
  // The rest of the test means nothing unless defaults really proposes this base, so a mismatch
  // ends it here.
  ASSERT_EQ(d->base, "origin/" + hostile);
  EXPECT_EQ(failure(worktree::create(host, victim, {"t1", "t1", d->base})),
            "invalid base \"origin/" + hostile + "\": the remote's branch \"" + hostile +
                "\" begins with \"-\", which git does not allow");
  // No fetch was even started, and the missing marker shows that the command inside the name did
  // not run by another route.
  EXPECT_TRUE(host.fetches().empty());
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(victim + "/.wexo/worktrees/t1"));
  // The branch is still there to start from under a name that is no option.
  auto made = worktree::create(host, victim, {"t2", "t2", "refs/remotes/origin/" + hostile});
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_FALSE(fs::exists(marker));
}

// Which bases are fetched first, and how: the remote and its branch after the end of fetch's
// options; a remote's HEAD by that name; nothing for a base that is no remote-tracking branch.
TEST(Worktree, OnlyARemoteTrackingBaseIsFetchedAndAfterTheOptions) {
  Repo repo;
  repo.git(repo.up, "branch feature/x");
  // The clone must already have origin/feature/x as a tracking ref, since a base is only fetched
  // when it names one.
  repo.git(repo.r, "fetch -q origin");
  const struct {
    std::string base;
    std::vector<std::vector<std::string>> fetches;
  } cases[] = {
      {"origin/feature/x", {{"fetch", "--quiet", "--no-tags", "--end-of-options", "origin", "feature/x"}}},
      {"origin/HEAD", {{"fetch", "--quiet", "--no-tags", "--end-of-options", "origin", "HEAD"}}},
      {"origin/main~0", {}},
      {"main", {}},
      {"origin/nope", {}},
  };
  // All cases share one repository, so each takes its own worktree and branch name: f0, f1 and so
  // on.
  int n = 0;
  for (const auto& c : cases) {
    Recording host;
    auto made = worktree::create(host, repo.r, {"f" + std::to_string(n), "f" + std::to_string(n), c.base});
    ++n;
    // origin/main~0 is a commit expression and main a local branch, so both work without a fetch.
    // origin/nope names nothing: it is not fetched, and creation fails.
    EXPECT_EQ(made.has_value(), c.base != "origin/nope") << c.base;
    EXPECT_EQ(host.fetches(), c.fetches) << c.base;
  }
}

TEST(Worktree, RemoveSnapshotsDirtyRefusesWithoutForceAndKeepsUnmerged) {
  Repo repo;
  auto made = worktree::create(*repo.host, repo.r, {"d", "d", "main"});
  ASSERT_TRUE(made);
  // An untracked file is enough to make the worktree dirty.
  put(made->path + "/wip", "work in progress");
  // Looked up only after the file is written, because the dirty flag is part of the record that
  // find returns.
  auto w = worktree::find(*repo.host, repo.r, "d");
  ASSERT_TRUE(w && w->dirty);
  EXPECT_EQ(failure(worktree::remove(*repo.host, *w, false)), made->path + " has uncommitted changes");
  EXPECT_TRUE(fs::exists(made->path + "/wip"));
  auto removed = worktree::remove(*repo.host, *w, true);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(removed->snapshot, "refs/wexo/trash/d");
  // The untracked file can be read from the snapshot's tree, so forced removal does not lose it.
  EXPECT_EQ(repo.git(repo.r, "show refs/wexo/trash/d:wip"), "work in progress");
  EXPECT_FALSE(fs::exists(made->path));

  auto unmerged = worktree::create(*repo.host, repo.r, {"u", "u", "main"});
  ASSERT_TRUE(unmerged);
  // This commit is reachable only from branch u. Deleting the branch could lose it, so the
  // worktree goes but the branch stays, and branch_kept reports it.
  repo.git(unmerged->path, "commit -q --allow-empty -m only-here");
  auto removed_u = worktree::remove(*repo.host, *worktree::find(*repo.host, repo.r, "u"), false);
  ASSERT_TRUE(removed_u) << removed_u.error().to_string();
  EXPECT_TRUE(removed_u->branch_kept);
  EXPECT_NE(repo.git(repo.r, "branch --list u"), "");

  auto detached = worktree::create(*repo.host, repo.r, {"det", "det", "main"});
  ASSERT_TRUE(detached);
  repo.git(detached->path, "checkout -q --detach");
  auto w_det = worktree::find(*repo.host, repo.r, "det");
  ASSERT_TRUE(w_det);
  // A detached worktree has no branch, and find reports the literal "HEAD" in its place, which
  // remove must not try to delete as a branch.
  EXPECT_EQ(w_det->branch, "HEAD");
  auto removed_det = worktree::remove(*repo.host, *w_det, false);
  ASSERT_TRUE(removed_det) << removed_det.error().to_string();
  // branch_kept is false although det still exists, because the flag speaks only of the branch the
  // worktree was on.
  EXPECT_EQ(*removed_det, (worktree::Removed{"refs/wexo/trash/det", false}));
  EXPECT_NE(repo.git(repo.r, "branch --list det"), "");  // a detached worktree deletes no branch
}

// The branch a worktree ends on is read from the repository, byte for byte: one named like an
// option of "git branch", or with a name that is not UTF-8, is still deleted as that branch, and
// the snapshot and removal work as for any other.
TEST(Worktree, RemovalDeletesABranchNamedLikeAnOption) {
  for (const std::string branch : {"--force", "caf\xe9"}) {
    SCOPED_TRACE(branch);
    Repo repo;
    auto made = worktree::create(*repo.host, repo.r, {"-w", "w", "main"});
    ASSERT_TRUE(made) << made.error().to_string();
    // Plumbing commands with the full ref name set up the branch, since a bare "--force" would be
    // read as an option. The second command moves the worktree's HEAD onto it.
    repo.git(made->path, "update-ref " + quoted("refs/heads/" + branch) + " HEAD");
    repo.git(made->path, "symbolic-ref HEAD " + quoted("refs/heads/" + branch));
    auto w = worktree::find(*repo.host, repo.r, "-w");
    ASSERT_TRUE(w) << w.error().to_string();
    ASSERT_EQ(w->branch, branch);
    // Recording starts only here, so the loop below sees the commands of remove and none of the
    // setup.
    Recording host;
    auto removed = worktree::remove(host, *w, false);
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(*removed, (worktree::Removed{"refs/wexo/trash/-w", false}));
    EXPECT_EQ(repo.git(repo.r, "for-each-ref " + quoted("refs/heads/" + branch)), "");
    EXPECT_FALSE(fs::exists(made->path));
    for (const auto& args : host.runs) {
      if (args[0] == "update-ref" || args[0] == "branch" || (args[0] == "worktree" && args[1] == "remove")) {
        // Counted from the end, because the marker stands right before the operands. update-ref
        // has two, the ref and its new value, which puts it third from last; the other commands
        // have one, which puts it second from last.
        EXPECT_EQ(args[args.size() - (args[0] == "update-ref" ? 3 : 2)], "--end-of-options") << args[0];
      }
    }
  }
}

// A host on which storing the snapshot ref fails.
class FailingUpdateRef : public LocalHost {
 public:
  Result<Output> git(const Path& dir, const std::vector<std::string>& args) override {
    // Earlier git steps run for real, so only the storing of the ref fails. The newline of
    // "boom\n" is gone from the messages expected below.
    if (args.empty() || args[0] != "update-ref") return LocalHost::git(dir, args);
    Output o;
    o.status = 1;
    const std::string err = "boom\n";
    o.stderr.bytes.assign(err.begin(), err.end());
    return o;
  }
};

TEST(Worktree, AFailedSnapshotStopsADirtyRemovalAndOnlyWarnsForAClean) {
  Repo repo;
  FailingUpdateRef host;
  std::vector<log::Record> records;
  // The sink refers to the local records vector, so the previous one is kept to be put back.
  auto old = log::set_sink([&](const log::Record& r) { records.push_back(r); });
  ASSERT_TRUE(worktree::create(host, repo.r, {"dirty", "dirty", "main"}));
  put(repo.wt("dirty") + "/wip", "x");
  auto dirty = worktree::remove(host, *worktree::find(host, repo.r, "dirty"), true);
  // With uncommitted work the snapshot is the only copy, so even a forced removal stops when it
  // cannot be stored.
  EXPECT_EQ(failure(dirty), "could not save the uncommitted changes, so nothing was removed: boom");
  EXPECT_TRUE(fs::exists(repo.wt("dirty") + "/wip"));

  ASSERT_TRUE(worktree::create(host, repo.r, {"clean", "clean", "main"}));
  auto clean = worktree::remove(host, *worktree::find(host, repo.r, "clean"), false);
  // Put back before the next assertion, which returns from the test on failure.
  log::set_sink(old);
  ASSERT_TRUE(clean) << clean.error().to_string();
  // No snapshot is reported, but the removal goes through, as a clean worktree has no uncommitted
  // work to lose.
  EXPECT_EQ(*clean, (worktree::Removed{std::nullopt, false}));
  EXPECT_FALSE(fs::exists(repo.wt("clean")));
  // The list spans both removals, so a single entry also shows that the refused dirty one logged
  // nothing.
  EXPECT_EQ(records, (std::vector<log::Record>{
                         {log::Level::Warn, "wexo_core::core::worktree", "no snapshot of " + repo.wt("clean") + ": boom"}}));
}

// A worktree's name may be one git refuses as a part of a ref, so no snapshot ref can be made
// of it. That is known before any git runs: a dirty worktree is refused with its changes and its
// index as they were (not staged for a snapshot that could never be stored); once clean, it goes
// with a warning.
TEST(Worktree, ANameGitRefusesAsARefIsCaughtBeforeTheSnapshotTouchesAnything) {
  struct Case {
    std::string name, why;
  };
  // Each name works as a directory but breaks a different rule for refs. For "a b" the expected
  // text is: invalid ref name "refs/wexo/trash/a b": it holds a space.
  const std::vector<Case> cases = {
      {".hidden", "has a part that begins with \".\""},
      {"...", "holds \"..\""},
      {"a b", "holds a space"},
  };
  Repo repo;
  std::vector<log::Record> records;
  auto old = log::set_sink([&](const log::Record& r) { records.push_back(r); });
  int n = 0;
  for (const auto& c : cases) {
    const std::string reason = "invalid ref name \"refs/wexo/trash/" + c.name + "\": it " + c.why +
                               ", which git does not allow";
    const std::string path = repo.wt(c.name);
    auto made = worktree::create(*repo.host, repo.r, {c.name, "b" + std::to_string(n++), "main"});
    ASSERT_TRUE(made) << c.name << ": " << made.error().to_string();
    put(path + "/README", "changed\n");
    put(path + "/wip", "x");
    const std::string status = repo.git(path, "status --porcelain");
    ASSERT_EQ(status, " M README\n?? wip") << c.name;
    auto dirty = worktree::remove(*repo.host, *worktree::find(*repo.host, repo.r, c.name), true);
    EXPECT_EQ(failure(dirty), "could not save the uncommitted changes, so nothing was removed: " + reason);
    EXPECT_EQ(repo.git(path, "status --porcelain"), status) << c.name;
    // Asks the index directly: no path may be staged after the refusal.
    EXPECT_EQ(repo.git(path, "diff --cached --name-only"), "") << c.name;

    // Undoes both changes, so the same worktree can now be removed as a clean one.
    repo.git(path, "checkout -q -- README");
    fs::remove(path + "/wip");
    // Cleared so that the comparison below covers the clean removal alone.
    records.clear();
    auto clean = worktree::remove(*repo.host, *worktree::find(*repo.host, repo.r, c.name), false);
    ASSERT_TRUE(clean) << c.name << ": " << clean.error().to_string();
    EXPECT_EQ(*clean, (worktree::Removed{std::nullopt, false})) << c.name;
    EXPECT_FALSE(fs::exists(path)) << c.name;
    EXPECT_EQ(records, (std::vector<log::Record>{{log::Level::Warn, "wexo_core::core::worktree",
                                                  "no snapshot of " + path + ": " + reason}}))
        << c.name;
  }
  log::set_sink(old);
}

TEST(Worktree, DefaultsProposeAFreeNameAndABase) {
  Repo repo;
  // The same seed always yields the same candidates: 33 plain, then suffixed.
  auto a = worktree::candidates(7, 65);
  EXPECT_EQ(a, worktree::candidates(7, 65));
  // Indices 0 to 32 are the plain names, so 32 is the last without a number and 33 the first with
  // one.
  EXPECT_THAT(a[32], ::testing::MatchesRegex("[a-z]+-[a-z]+"));
  EXPECT_THAT(a[33], ::testing::MatchesRegex("[a-z]+-[a-z]+-[0-9]+"));
  // Without origin/HEAD, origin/main; without a remote, the current branch.
  repo.git(repo.r, "remote set-head origin -d");
  // Deleting the remote's HEAD leaves the tracking branch in place, and defaults falls back to it.
  EXPECT_EQ(worktree::defaults(*repo.host, repo.r)->base, "origin/main");
  repo.git(repo.r, "remote remove origin");
  EXPECT_EQ(worktree::defaults(*repo.host, repo.r)->base, "main");
  // The branch as git names it, byte for byte, where its name is not UTF-8.
  repo.git(repo.r, "checkout -q -b " + quoted("caf\xe9"));
  EXPECT_EQ(worktree::defaults(*repo.host, repo.r)->base, "caf\xe9");
  put(repo.r + "/yarn.lock", "");
  put(repo.r + "/package-lock.json", "");
  EXPECT_EQ(worktree::defaults(*repo.host, repo.r)->hint, "yarn install");
  put(repo.r + "/.wexo/setup", "#!/bin/sh\n");
  auto with_setup = worktree::defaults(*repo.host, repo.r);
  // A setup script silences the hint, though both lock files are still there.
  EXPECT_TRUE(with_setup->has_setup);
  EXPECT_EQ(with_setup->hint, std::nullopt);
}

TEST(Worktree, TypedTextsRefuseControlCharacters) {
  // Text beyond ASCII and an empty text are both accepted.
  for (std::string ok : {"fix the bug", "ünïcode — fine", ""}) EXPECT_TRUE(worktree::check_typed_text("the task", ok)) << ok;
  struct Case {
    std::string text;
    std::string code;
  } bad[] = {{"a\nb", "000A"}, {"\x1b[A", "001B"}, {"del\x7f", "007F"}, {"c1\u0085", "0085"}, {"\u009f", "009F"}};
  // The cases cover the low control characters, DEL, and U+0080 to U+009F. Those last take two
  // bytes in UTF-8, U+0085 being C2 85, so the check has to look at code points rather than single
  // bytes.
  for (const auto& c : bad) {
    auto r = worktree::check_typed_text("the task", c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(failure(r), "the task holds the control character U+" + c.code +
                             "; it would act in the new tab's line editor, so it is refused");
  }
  // U+00A0 is the first code point past the control range, so it marks the upper bound of what is
  // refused.
  EXPECT_TRUE(worktree::check_typed_text("the name", "\u00a0\u00a1"));
}

}  // namespace
}  // namespace wexo::host
