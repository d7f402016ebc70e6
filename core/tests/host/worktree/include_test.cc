#include "host/worktree/include.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/local_host.h"
#include "host/worktree/worktree.h"
#include "../host_support.h"

namespace wexo::host {
namespace {

using testing::ends_within;
using testing::make_repo;
using testing::put;
using testing::quoted;
using testing::sh;
using testing::slurp;
using testing::TempDir;
namespace fs = std::filesystem;

// The local file system seen as another machine, so copies go through the host's operations.
class FarHost : public LocalHost {
 public:
  std::uint64_t id() const override { return 1; }
};

TEST(IncludeRules, LiteralPrefixesAndSelection) {
  auto r = worktree::Rules::parse(
      "config/local/.env\nconfig/local/\napps/*/.env\n/build/cache?/x\n*.env\n.env\n**/secrets/x\na*/b\n!neg/x/y\n");
  EXPECT_EQ(r.prefixes, (std::vector<std::string>{"apps/", "build/", "config/", "config/local/"}));
  auto n = worktree::Rules::parse("node_modules/\n!node_modules/.cache/\n# c\n\n");
  EXPECT_TRUE(n.wants("node_modules", true));
  EXPECT_TRUE(n.wants("node_modules/x/y", false));  // inside a selected directory
  EXPECT_FALSE(n.wants("node_modules/.cache/z", false));
  EXPECT_FALSE(n.wants("other", false));
  EXPECT_FALSE(worktree::Rules::parse("# only a comment\n").wants("x", false));
}

// Ignored directories are tried against the literal prefixes by a search, not one by one:
// 170,000 prefixes against 100,000 directories took a comparison each pair.
TEST(IncludeRules, DirectoriesMeetTheLiteralPrefixesBySearch) {
  std::string rules;
  for (int i = 0; rules.size() < 1'000'000; ++i) rules += fmt::format("p{}/x\n", i);
  const auto r = worktree::Rules::parse(rules + "a/b/c/d\n");
  EXPECT_TRUE(r.overlaps("a/"));
  EXPECT_TRUE(r.overlaps("a/b/c/"));
  EXPECT_TRUE(r.overlaps("p7/q/"));
  EXPECT_TRUE(r.overlaps("a/b/c/d/"));
  EXPECT_FALSE(r.overlaps("a/c/"));
  EXPECT_FALSE(r.overlaps("b/"));
  const bool ended = ends_within(std::chrono::seconds(30), [&] {
    for (int i = 0; i < 100'000; ++i)
      if (r.overlaps(fmt::format("q{}/", i)) || !r.overlaps(fmt::format("p{}/", i))) return false;
    return true;
  });
  EXPECT_TRUE(ended);
}

// "**/" repeated matches what one "**/" does, at any count: rules as long as a rules file may be
// (1 MiB) against deep paths and thousands of paths take a moment. So does a set whose "[:" never
// closes as a class, each of which is read on to the set's "]". The bound only tells that apart
// from the minutes that repeats used to cost; it is no speed figure.
TEST(IncludeRules, RepeatedDirectoryWildcardsCostWhatOneDoes) {
  const struct {
    std::string before;  // what comes before the repeats
    std::string unit;    // what is repeated
    int repeats;
    std::string after;
    int lines;  // copies of the line in the rules
    int depth;  // folders above each path's file
    int paths;
    bool wanted;
  } cases[] = {
      {"", "**/", 160, "x", 4, 240, 1, false},
      {"node_modules/", "**/", 1000, "nomatch", 1, 3, 9300, false},
      {"", "**/", 349'000, "file", 1, 240, 1, true},
      {"[", "[:", 500'000, "x]", 1, 1, 1, false},
  };
  for (const auto& c : cases) {
    std::string line = c.before;
    for (int i = 0; i < c.repeats; ++i) line += c.unit;
    line += c.after + "\n";
    std::string rules;
    for (int i = 0; i < c.lines; ++i) rules += line;
    const auto start = std::chrono::steady_clock::now();
    const auto r = worktree::Rules::parse(rules);
    for (int p = 0; p < c.paths; ++p) {
      std::string path = "node_modules/";
      for (int d = 1; d < c.depth; ++d) path += "d" + std::to_string(d) + "/";
      path += "file";
      if (c.paths > 1) path += std::to_string(p);
      EXPECT_EQ(r.wants(path, false), c.wanted) << c.repeats << " repeats, " << path.substr(path.size() - 20);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, hang_guard(std::chrono::seconds(20)))
        << c.repeats << " repeats, " << c.depth << " deep, " << c.paths << " paths";
  }
}

struct Checkout {
  TempDir t;
  std::string main = t / "main", target = t / "target";
  HostHandle host = LocalHost::make();
  Checkout(const std::string& ignore, const std::string& include) {
    make_repo(main);
    put(main + "/.gitignore", ignore);
    put(main + "/.worktreeinclude", include);
    sh("cd " + testing::quoted(main) + " && git add .gitignore .worktreeinclude && git commit -q -m rules");
    fs::create_directories(target);
  }
};

TEST(IncludeCarry, CopiesOnlyWhatGitIgnoresAndTheRulesSelect) {
  Checkout c(".env\nconfig/\nnode_modules/\nsecrets/\n*.log\nlink\n",
             ".env\nconfig/local/\nnode_modules/\n!node_modules/.cache/\n*.env\nlink\n");
  put(c.main + "/.env", "root");
  put(c.main + "/sub/.env", "sub");
  put(c.main + "/tracked/.env", "tracked");
  sh("cd " + testing::quoted(c.main) + " && git add -f tracked/.env && git commit -q -m t");
  put(c.main + "/config/local/a", "a");
  put(c.main + "/config/other", "o");
  put(c.main + "/node_modules/.cache/c", "c");
  put(c.main + "/secrets/a.env", "s");
  put(c.main + "/x.log", "l");
  put(c.main + "/untracked.env", "not ignored");
  fs::create_symlink("does/not/exist", c.main + "/link");
  put(c.target + "/sub/.env", "already here");

  auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, (std::vector<std::string>{".env", "config/local", "link", "node_modules"}));
  EXPECT_TRUE(carried.skipped.empty());
  EXPECT_EQ(slurp(c.target + "/.env"), "root");
  EXPECT_EQ(slurp(c.target + "/sub/.env"), "already here");
  EXPECT_EQ(slurp(c.target + "/config/local/a"), "a");
  EXPECT_FALSE(fs::exists(c.target + "/config/other"));
  EXPECT_EQ(slurp(c.target + "/node_modules/.cache/c"), "c");
  EXPECT_FALSE(fs::exists(c.target + "/secrets"));  // "*.env" names no directory to search
  EXPECT_FALSE(fs::exists(c.target + "/untracked.env"));
  EXPECT_FALSE(fs::exists(c.target + "/tracked"));
  EXPECT_EQ(fs::read_symlink(c.target + "/link"), "does/not/exist");
}

// Names from the checkout reach git's command line as paths only: neither as options nor as a
// pathspec's magic, which would make git refuse the whole list.
TEST(IncludeCarry, NamesLikeOptionsOrPathspecMagicAreJustPaths) {
  Checkout c("*.env\n", "*.env\n");
  for (const std::string name : {"plain.env", "-c.env", "--no-index.env", ":!a.env", ":(exclude)b.env", ":(top)c.env",
                                 "quo\"te.env", "line\nfeed.env"})
    put(c.main + "/" + name, name);
  auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, (std::vector<std::string>{"--no-index.env", "-c.env", ":!a.env", ":(exclude)b.env",
                                                      ":(top)c.env", "line\nfeed.env", "plain.env", "quo\"te.env"}));
  EXPECT_EQ(slurp(c.target + "/:(exclude)b.env"), ":(exclude)b.env");
}

// Git lists names as the file system holds them; one that is not UTF-8 is read with its bad
// bytes replaced, so it names no file here and is reported, and the entries after it in git's
// list are still read whole.
TEST(IncludeCarry, ANameThatIsNotUtf8IsReportedAndTheRestCopied) {
  Checkout c("*.env\n", "*.env\n");
  put(c.main + "/a.env", "a");
  put(c.main + "/b\xff\xfe.env", "bad");
  put(c.main + "/c\xc3\xa9.env", "c");
  auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, (std::vector<std::string>{"a.env", "c\xc3\xa9.env"}));
  ASSERT_EQ(carried.skipped.size(), 1u);
  EXPECT_EQ(carried.skipped[0].first, "b\xef\xbf\xbd\xef\xbf\xbd.env");
  EXPECT_EQ(slurp(c.target + "/c\xc3\xa9.env"), "c");
  EXPECT_FALSE(fs::exists(c.target + "/b\xff\xfe.env"));
}

TEST(IncludeCarry, FailuresAreReportedAndTheRestCopied) {
  Checkout c("gen/\n.env\n", "gen/\n.env\n");
  put(c.main + "/gen/a", "a");
  put(c.main + "/.env", "e");
  ::mkfifo((c.main + "/gen/fifo").c_str(), 0600);
  auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, std::vector<std::string>{".env"});
  ASSERT_EQ(carried.skipped.size(), 1u);
  EXPECT_EQ(carried.skipped[0].first, "gen");
  EXPECT_EQ(carried.skipped[0].second, "the source path is neither a regular file nor a symlink to a regular file");
  EXPECT_FALSE(fs::exists(c.target + "/gen"));  // what the failed copy wrote is gone
}

TEST(IncludeCarry, NoRulesNoCopies) {
  Checkout c(".env\n", "# nothing\n");
  put(c.main + "/.env", "e");
  EXPECT_EQ(worktree::carry(*c.host, c.main, c.target), worktree::Carried{});
  fs::remove(c.main + "/.worktreeinclude");
  EXPECT_EQ(worktree::carry(*c.host, c.main, c.target), worktree::Carried{});
}

TEST(IncludeCarry, OtherHostsCopyThroughTheInterfaceWithinLimits) {
  Checkout c("big\nsmall\nlink\n", "big\nsmall\nlink\n");
  put(c.main + "/big", std::string(20 * 1'048'576, 'b'));
  put(c.main + "/small", "s");
  fs::create_symlink("small", c.main + "/link");
  FarHost far;
  auto carried = worktree::carry(far, c.main, c.target);
  EXPECT_EQ(carried.copied, std::vector<std::string>{"small"});
  EXPECT_EQ(carried.skipped,
            (std::vector<std::pair<std::string, std::string>>{{"big", "too large to copy to a remote worktree"},
                                                              {"link", "symlinks are not copied to a remote worktree"}}));
  EXPECT_EQ(slurp(c.target + "/small"), "s");
}

// Empty files, many of them.
void touch_all(const std::string& dir, std::size_t count, const std::function<std::string(std::size_t)>& name) {
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::open((dir + "/" + name(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

// Every ignored entry git lists is matched against all rules at once, and an ignored directory
// against the literal prefixes by a search: a rules file of 140,000 rules that select nothing
// took 20 ns for each entry and rule, minutes for these.
TEST(IncludeCarry, ManyRulesAgainstManyIgnoredEntriesCostLittleEach) {
  std::string rules = ".env\n";
  for (std::size_t i = 0; rules.size() < 1'000'000; ++i)
    rules += i % 4 == 0 ? fmt::format("p{}/x\n", i) : i % 4 == 1 ? fmt::format("q{}*\n", i % 1000) : fmt::format("x{}\n", i);
  Checkout c("*.o\n.env\nd*/\n", rules);
  touch_all(c.main, 40'000, [](std::size_t i) { return fmt::format("f{}.o", i); });
  for (int i = 0; i < 500; ++i) put(c.main + fmt::format("/d{}/a", i), "");
  put(c.main + "/.env", "e");
  const bool ended = ends_within(std::chrono::seconds(60), [&] {
    return worktree::carry(*c.host, c.main, c.target).copied == std::vector<std::string>{".env"};
  });
  EXPECT_TRUE(ended);
}

// What git lists is looked at up to its first 100,000 entries; what those select is copied, and
// the first entry not looked at is reported.
TEST(IncludeCarry, GitsListIsLookedAtUpToItsBound) {
  Checkout c("*.o\n*.env\n", "*.env\n");
  touch_all(c.main, 99'999, [](std::size_t i) { return fmt::format("e{:06}.o", i); });
  put(c.main + "/f.env", "f");
  put(c.main + "/g.env", "g");
  const auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, std::vector<std::string>{"f.env"});
  EXPECT_EQ(carried.skipped,
            (std::vector<std::pair<std::string, std::string>>{
                {"g.env", "git listed more than 100000 ignored files and folders; this one and those after it were not "
                          "looked at"}}));
}

// The searches inside ignored directories share 10,000 entries: what they select until then is
// copied, and every directory that holds entries not looked at is reported, those that the
// searches never reached too. A directory that git listed after the bound was passed over
// without a word.
TEST(IncludeCarry, EveryDirectoryTheSearchesLeftIsReported) {
  Checkout c("early/\ngen/\nlate/\n", "early/*.env\ngen/*.env\nlate/*.env\n");
  put(c.main + "/early/a.env", "a");
  fs::create_directories(c.main + "/gen/sub");
  touch_all(c.main + "/gen/sub", 10'000, [](std::size_t i) { return fmt::format("f{:05}", i); });
  put(c.main + "/gen/b.env", "b");  // after "sub": a listing shows folders first
  put(c.main + "/late/c.env", "c");
  const auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, std::vector<std::string>{"early/a.env"});
  const std::string stopped = "the search for files to copy stopped here after 10000 entries; what lies beyond was not "
                              "looked at";
  using Skipped = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(carried.skipped, (Skipped{{"gen/sub", stopped}, {"gen", stopped}, {"late", stopped}}));
}

// This machine, where git cannot be started for one command, or one directory cannot be listed.
class FailingHost : public LocalHost {
 public:
  std::string git_command;  // the git command that cannot be started
  std::string dir;          // the directory that cannot be listed, at the end of its path
  Result<Output> git(const Path& at, const std::vector<std::string>& args) override {
    if (std::find(args.begin(), args.end(), git_command) != args.end())
      return fail(ErrorKind::NotFound, "no git on this machine");
    return LocalHost::git(at, args);
  }
  Result<std::vector<Entry>> read_dir(const Path& at, const std::optional<Path>& root) override {
    if (!dir.empty() && at.ends_with("/" + dir)) return fail_os(EACCES);
    return LocalHost::read_dir(at, root);
  }
};

// Git that cannot be started, or a directory that cannot be searched, costs what it keeps from
// being copied, and says so.
TEST(IncludeCarry, WhatCannotBeAskedOrSearchedIsReported) {
  using Skipped = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string git_command, dir;
    std::vector<std::string> copied;
    Skipped skipped;
  } cases[] = {
      {"ls-files", "", {},
       {{".worktreeinclude", "git could not list the ignored files, so nothing was copied: no git on this machine"}}},
      {"check-ignore", "", {},
       {{".worktreeinclude",
         "git could not check the files selected to copy, so nothing was copied: no git on this machine"}}},
      {"", "gen", {".env"},
       {{"gen", "it could not be searched for files to copy: " + Error::os(EACCES).to_string()}}},
      {"", "", {".env", "gen/keep"}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.git_command + " " + k.dir);
    Checkout c(".env\ngen/\n", ".env\ngen/keep/\n");
    put(c.main + "/.env", "e");
    put(c.main + "/gen/keep/a", "a");
    FailingHost host;
    host.git_command = k.git_command;
    host.dir = k.dir;
    const auto carried = worktree::carry(host, c.main, c.target);
    EXPECT_EQ(carried.copied, k.copied);
    EXPECT_EQ(carried.skipped, k.skipped);
  }
}

// However many files the rules select, git is asked about them in command lines the system
// accepts: one line of all of them (here over 2.5 MB) would fail whole and copy nothing.
TEST(IncludeCarry, ManySelectedFilesAreAllChecked) {
  Checkout c("*.env\n", "*.env\n");
  const std::string pad(90, 'n');
  touch_all(c.main, 25'000, [&](std::size_t i) { return fmt::format("{}{:06}.env", pad, i); });
  const auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied.size(), 25'000u);
  EXPECT_TRUE(fs::exists(c.target + "/" + pad + "024999.env"));
}

TEST(IncludeCarry, RunsAsPartOfCreatingAWorktree) {
  Checkout c(".env\n", ".env\n");
  put(c.main + "/.env", "secret");
  auto made = worktree::create(*c.host, c.main, {"w", "w", "main"});
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->carried.copied, std::vector<std::string>{".env"});
  EXPECT_EQ(slurp(made->path + "/.env"), "secret");
}

}  // namespace
}  // namespace wexo::host
