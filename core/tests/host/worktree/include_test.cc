#include "host/worktree/include.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fmt/format.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/local_host.h"
#include "host/worktree/worktree.h"
#include "../host_support.h"
#include "../../settings/settings_support.h"

namespace wexo::host {
namespace {

using testing::bounded;
using testing::ends_within;
using testing::make_repo;
using testing::put;
using testing::quoted;
using testing::sh;
using testing::slurp;
using testing::TempDir;
namespace fs = std::filesystem;
using Skipped = std::vector<std::pair<std::string, std::string>>;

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

// Git lists names as the file system holds them; one that is not UTF-8 is taken as its bytes, so
// it names its own file, which is copied and reported by those bytes, and the entries after it in
// git's list are still read whole. One that a search finds in a folder git lists whole is too.
TEST(IncludeCarry, ANameThatIsNotUtf8IsCopiedAsItIs) {
  Checkout c("*.env\ngen/\n", "*.env\n/gen/*.env\n");
  put(c.main + "/a.env", "a");
  put(c.main + "/b\xff\xfe.env", "bad");
  put(c.main + "/c\xc3\xa9.env", "c");
  put(c.main + "/gen/d\xe9.env", "d");
  put(c.main + "/b\xef\xbf\xbd\xef\xbf\xbd.env", "the name read as text");
  auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, (std::vector<std::string>{"a.env", "b\xef\xbf\xbd\xef\xbf\xbd.env", "b\xff\xfe.env",
                                                      "c\xc3\xa9.env", "gen/d\xe9.env"}));
  EXPECT_TRUE(carried.skipped.empty());
  EXPECT_EQ(slurp(c.target + "/b\xff\xfe.env"), "bad");
  EXPECT_EQ(slurp(c.target + "/b\xef\xbf\xbd\xef\xbf\xbd.env"), "the name read as text");
  EXPECT_EQ(slurp(c.target + "/c\xc3\xa9.env"), "c");
  EXPECT_EQ(slurp(c.target + "/gen/d\xe9.env"), "d");
}

constexpr std::string_view kNoFile = "the source path is neither a regular file nor a symlink to a regular file";

// A Unix socket bound at `path`, left behind as a tool that ended would leave it.
void leave_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

// A FIFO or socket that a tool left in a carried folder is skipped by its own path, never opened
// (a FIFO would wait for a writer); every file and link beside it is carried. One that a search
// selects by itself is skipped the same way.
TEST(IncludeCarry, ASpecialFileInACarriedFolderCostsOnlyItself) {
  Checkout c(".env\nconfig/\ncache/\n", ".env\nconfig/\ncache/pipe\n");
  put(c.main + "/.env", "e");
  put(c.main + "/config/b.env", "b");
  put(c.main + "/config/local/a.env", "a");
  ASSERT_EQ(::mkfifo((c.main + "/config/local/agent.sock").c_str(), 0600), 0);
  fs::create_directories(c.main + "/config/run");
  leave_socket(c.main + "/config/run/daemon.sock");
  fs::create_symlink("nowhere", c.main + "/config/local/gone");
  fs::create_symlink("b.env", c.main + "/config/link.env");
  fs::create_directories(c.main + "/cache");
  ASSERT_EQ(::mkfifo((c.main + "/cache/pipe").c_str(), 0600), 0);
  const auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, (std::vector<std::string>{".env", "config"}));
  EXPECT_THAT(carried.skipped, ::testing::UnorderedElementsAre(Skipped::value_type{"config/local/agent.sock", kNoFile},
                                                               Skipped::value_type{"config/run/daemon.sock", kNoFile},
                                                               Skipped::value_type{"cache/pipe", kNoFile}));
  EXPECT_EQ(slurp(c.target + "/config/b.env"), "b");
  EXPECT_EQ(slurp(c.target + "/config/local/a.env"), "a");
  EXPECT_EQ(fs::read_symlink(c.target + "/config/local/gone"), "nowhere");
  EXPECT_EQ(fs::read_symlink(c.target + "/config/link.env"), "b.env");
  EXPECT_TRUE(fs::is_directory(c.target + "/config/run"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(c.target + "/config/local/agent.sock")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(c.target + "/config/run/daemon.sock")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(c.target + "/cache/pipe")));
}

// A carry's outcome as lines, "copied PATH" and "not copied PATH: WHY", as a child hands it back.
std::string lines_of(const worktree::Carried& carried) {
  std::string out;
  for (const auto& p : carried.copied) out += "copied " + p + "\n";
  for (const auto& [p, why] : carried.skipped) out += "not copied " + p + ": " + why + "\n";
  return out;
}

std::vector<std::string> split(const std::string& lines) {
  std::vector<std::string> out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// What another user's permissions keep from this one in a carried folder, a file it cannot read
// or a folder it cannot enter, costs that path alone; the rest is carried.
TEST(IncludeCarry, WhatAnotherUserKeepsCostsOnlyItself) {
  constexpr uid_t kNobody = 65534;
  Checkout c("config/\n", "config/\n");
  put(c.main + "/config/b.env", "b");
  put(c.main + "/config/secret.env", "s");
  put(c.main + "/config/locked/x", "x");
  put(c.main + "/config/open/y", "y");
  ASSERT_EQ(::chown(c.t.str().c_str(), kNobody, kNobody), 0);
  for (const auto& e : fs::recursive_directory_iterator(c.t.str()))
    ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  for (const std::string kept : {"/config/secret.env", "/config/locked"}) {
    ASSERT_EQ(::chown((c.main + kept).c_str(), 0, 0), 0);
    fs::permissions(c.main + kept, fs::perms::owner_all);
  }
  const auto seen = bounded(60, 512, [&]() -> std::string {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::setenv("HOME", c.t.str().c_str(), 1) != 0)
      return "not another user";
    return lines_of(worktree::carry(*c.host, c.main, c.target));
  });
  ASSERT_TRUE(seen);
  const std::string denied = Error::os(EACCES).to_string();
  EXPECT_THAT(split(*seen), ::testing::UnorderedElementsAre("copied config", "not copied config/secret.env: " + denied,
                                                            "not copied config/locked: " + denied));
  EXPECT_EQ(slurp(c.target + "/config/b.env"), "b");
  EXPECT_EQ(slurp(c.target + "/config/open/y"), "y");
  EXPECT_FALSE(fs::exists(c.target + "/config/secret.env"));
  EXPECT_FALSE(fs::exists(c.target + "/config/locked"));
}

// A destination that takes no more ends a carried folder's copy at once, said on the folder, and
// what that copy wrote is removed: it would otherwise say the same once for every file left.
TEST(IncludeCarry, AFullDiskEndsAFoldersCopyOnce) {
  Checkout c(".env\ngen/\n", ".env\ngen/\n");
  put(c.main + "/.env", "e");
  for (int i = 0; i < 24; ++i) put(c.main + fmt::format("/gen/f{:02}", i), std::string(128 * 1024, 'g'));
  const auto seen = bounded(60, 512, [&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", c.target.c_str(), "tmpfs", 0, "size=1m") != 0)
      return "no file system of its own";
    const std::string lines = lines_of(worktree::carry(*c.host, c.main, c.target));
    return lines + (fs::exists(c.target + "/gen") ? "gen stays\n" : "");
  });
  ASSERT_TRUE(seen);
  if (*seen == "no file system of its own") GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
  EXPECT_EQ(*seen, "copied .env\nnot copied gen: " + Error::os(ENOSPC).to_string() + "\n");
}

// The copy of a carried folder goes 256 folders deep: a folder deeper down is said by its own path,
// and everything above it is carried.
TEST(IncludeCarry, ACopyGoesAsDeepAsItsBoundAndSaysWhereItStopped) {
  Checkout c("deep/\n", "deep/\n");
  std::string last_copied = "deep", too_deep;
  for (int depth = 1; depth <= 256; ++depth) last_copied += "/d";
  too_deep = last_copied + "/d";
  put(c.main + "/" + last_copied + "/f", "f");
  put(c.main + "/" + too_deep + "/g", "g");
  const auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, std::vector<std::string>{"deep"});
  const std::string why = "folders are copied at most 256 levels deep inside a copied folder; this one lies deeper";
  EXPECT_EQ(carried.skipped, (Skipped{{too_deep, why}}));
  EXPECT_EQ(slurp(c.target + "/" + last_copied + "/f"), "f");
  EXPECT_FALSE(fs::exists(c.target + "/" + too_deep));
}

// A sparse file (a disk image) is carried as one: its holes stay holes, so that it costs its data
// and not its size, and it reads back byte for byte wherever its data and holes lie.
TEST(IncludeCarry, ASparseFileCostsItsDataNotItsSize) {
  constexpr off_t kMiB = 1'048'576;
  std::vector<std::pair<off_t, std::string>> stripes;
  for (off_t at = 0; at < 8 * kMiB; at += kMiB / 4) stripes.emplace_back(at, "s");
  const struct {
    std::string path;
    off_t size;
    std::vector<std::pair<off_t, std::string>> data;  // (offset, bytes)
  } cases[] = {
      {"image", 64 * kMiB, {{32 * kMiB, "data"}}},
      {"disks/head", 8 * kMiB, {{0, "head"}}},
      {"disks/tail", 8 * kMiB, {{8 * kMiB - 4, "tail"}}},
      {"disks/stripes", 8 * kMiB, stripes},
  };
  Checkout c("disks/\nimage\n", "disks/\nimage\n");
  fs::create_directories(c.main + "/disks");
  for (const auto& f : cases) {
    const int fd = ::open((c.main + "/" + f.path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (const auto& [at, bytes] : f.data)
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, f.size), 0);
    ::close(fd);
  }
  struct stat st;
  ASSERT_EQ(::stat((c.main + "/image").c_str(), &st), 0);
  if (st.st_blocks * 512 >= st.st_size) GTEST_SKIP() << "the scratch file system keeps no holes";

  const auto carried = worktree::carry(*c.host, c.main, c.target);
  EXPECT_EQ(carried.copied, (std::vector<std::string>{"disks", "image"}));
  EXPECT_TRUE(carried.skipped.empty());
  for (const auto& f : cases) {
    SCOPED_TRACE(f.path);
    const std::string copy = c.target + "/" + f.path;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, f.size);
    EXPECT_LE(st.st_blocks * 512, kMiB);
    std::ifstream a(copy, std::ios::binary), b(c.main + "/" + f.path, std::ios::binary);
    std::vector<char> x(kMiB), y(kMiB);
    bool same = true;
    while (same && a && b) {
      a.read(x.data(), kMiB);
      b.read(y.data(), kMiB);
      same = a.gcount() == b.gcount() && std::equal(x.begin(), x.begin() + a.gcount(), y.begin());
    }
    EXPECT_TRUE(same && a.eof() && b.eof());
  }
}

TEST(IncludeCarry, NoRulesNoCopies) {
  Checkout c(".env\n", "# nothing\n");
  put(c.main + "/.env", "e");
  EXPECT_EQ(worktree::carry(*c.host, c.main, c.target), worktree::Carried{});
  fs::remove(c.main + "/.worktreeinclude");
  EXPECT_EQ(worktree::carry(*c.host, c.main, c.target), worktree::Carried{});
}

// Through another host's operations, each file past the limits and each link is skipped by its own
// path, inside a carried folder too, where a FIFO is skipped the same way and the rest carried.
TEST(IncludeCarry, OtherHostsCopyThroughTheInterfaceWithinLimits) {
  Checkout c("big\nsmall\nlink\npack/\n", "big\nsmall\nlink\npack/\n");
  put(c.main + "/big", std::string(20 * 1'048'576, 'b'));
  put(c.main + "/small", "s");
  fs::create_symlink("small", c.main + "/link");
  put(c.main + "/pack/big", std::string(20 * 1'048'576, 'b'));
  put(c.main + "/pack/in/small", "p");
  fs::create_symlink("in/small", c.main + "/pack/link");
  ASSERT_EQ(::mkfifo((c.main + "/pack/in/fifo").c_str(), 0600), 0);
  FarHost far;
  auto carried = worktree::carry(far, c.main, c.target);
  EXPECT_EQ(carried.copied, (std::vector<std::string>{"pack", "small"}));
  using ::testing::Pair;
  const std::string too_large = "too large to copy to a remote worktree";
  const std::string no_links = "symlinks are not copied to a remote worktree";
  EXPECT_THAT(carried.skipped,
              ::testing::UnorderedElementsAre(Pair("big", too_large), Pair("link", no_links),
                                              Pair("pack/big", too_large), Pair("pack/link", no_links),
                                              Pair("pack/in/fifo", ::testing::HasSubstr("is not a regular file"))));
  EXPECT_EQ(slurp(c.target + "/small"), "s");
  EXPECT_EQ(slurp(c.target + "/pack/in/small"), "p");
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
  EXPECT_EQ(carried.skipped, (Skipped{{"gen/sub", stopped}, {"gen", stopped}, {"late", stopped}}));
}

// This machine, where git cannot be started for one command, or one directory cannot be listed.
class FailingHost : public LocalHost {
 public:
  std::string git_command;  // the git command that cannot be started
  Result<Output> git(const Path& at, const std::vector<std::string>& args) override {
    if (std::find(args.begin(), args.end(), git_command) != args.end())
      return fail(ErrorKind::NotFound, "no git on this machine");
    return LocalHost::git(at, args);
  }
};

// Git that cannot be started, or a directory that cannot be searched (here one that another user
// keeps to itself, which git lists without reading), costs what it keeps from being copied, and
// says so.
TEST(IncludeCarry, WhatCannotBeAskedOrSearchedIsReported) {
  constexpr uid_t kNobody = 65534;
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
    if (k.dir.empty()) {
      const auto carried = worktree::carry(host, c.main, c.target);
      EXPECT_EQ(carried.copied, k.copied);
      EXPECT_EQ(carried.skipped, k.skipped);
      continue;
    }
    ASSERT_EQ(::chown(c.t.str().c_str(), kNobody, kNobody), 0);
    for (const auto& e : fs::recursive_directory_iterator(c.t.str()))
      ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    ASSERT_EQ(::chown((c.main + "/" + k.dir).c_str(), 0, 0), 0);
    fs::permissions(c.main + "/" + k.dir, fs::perms::owner_all);
    const auto seen = bounded(60, 512, [&]() -> std::string {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0 || ::setenv("HOME", c.t.str().c_str(), 1) != 0)
        return "not another user";
      return lines_of(worktree::carry(host, c.main, c.target));
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, lines_of(worktree::Carried{k.copied, k.skipped}));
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

// The index entries that git went through for the commands whose line holds `word`, from a
// trace2 event log: the "read/cache_nr" of each such process.
std::size_t index_entries_read(const std::string& log, const std::string& word) {
  std::set<std::string> sids;
  std::size_t entries = 0;
  const auto field = [](std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::string_view();
    line.remove_prefix(at + key.size());
    return line.substr(0, line.find('"'));
  };
  for (const std::string& line : worktree::split_lines(log)) {
    const std::string sid(field(line, "\"sid\":\""));
    if (line.find("\"event\":\"start\"") != std::string::npos && line.find("\"" + word + "\"") != std::string::npos)
      sids.insert(sid);
    if (sids.contains(sid) && line.find("\"key\":\"read/cache_nr\"") != std::string::npos)
      entries += std::stoull(std::string(field(line, "\"value\":\"")));
  }
  return entries;
}

// Git confirms the selected files without going through its index: with it, it matched each
// path against every entry (25,000 files in a repository of 50,000 took 14-17 s, beside 2-3 s
// for git's own listing of them). Counted as the entries git reads for the check, from its
// trace; its listing reads them once.
TEST(IncludeCarry, GitChecksTheSelectedFilesWithoutItsIndex) {
  Checkout c("*.env\n", "*.env\n");
  touch_all(c.main, 2'000, [](std::size_t i) { return fmt::format("t{}", i); });
  sh("cd " + testing::quoted(c.main) + " && git add . && git commit -q -m tracked");
  touch_all(c.main, 500, [](std::size_t i) { return fmt::format("s{}.env", i); });
  const std::string log = c.t / "trace.json";
  std::size_t copied = 0;
  {
    settings::testing::ScopedEnv trace("GIT_TRACE2_EVENT", log);
    copied = worktree::carry(*c.host, c.main, c.target).copied.size();
  }
  EXPECT_EQ(copied, 500u);
  const std::string events = slurp(log);
  EXPECT_GE(index_entries_read(events, "--others"), 2'000u);
  EXPECT_EQ(index_entries_read(events, "check-ignore"), 0u);
}

// This machine as the carrying did when git checked the selected files with its index.
class CheckedWithTheIndex : public LocalHost {
 public:
  Result<Output> git(const Path& at, const std::vector<std::string>& args) override {
    std::vector<std::string> with = args;
    if (std::ranges::count(args, "check-ignore") > 0) std::erase(with, "--no-index");
    return LocalHost::git(at, with);
  }
};

// Every file below `root` (links not followed), by its path under it, without git's own.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == ".git") continue;
    out.push_back(rel + (it->is_symlink() ? "@" : it->is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Git without its index answers as with it for every file it can be asked about: each is
// untracked, git having listed it (or the folder it lies in, whole) as untracked and ignored. A
// repository generated with tracked files, ignored ones (some tracked all the same), rules that
// take some back, folders ignored whole and a folder whose files alone are ignored: the files
// carried, and what the new worktrees hold, are the same both ways. Two untracked files get
// other answers: a file standing where the index has a folder, which git without its index
// calls ignored and which is not copied all the same, the new worktree holding that folder; and
// a file that only a ".gitignore" left out of a sparse work tree ignores, which only git with its
// index reads, and which the carrying then asks that git.
TEST(IncludeCarry, CarriesWhatGitCheckingWithItsIndexCarried) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "a .gitignore left out of the work tree" : "every .gitignore in the work tree");
    Checkout c("*.log\n!keep*.log\n*.o\nbuild/\nnode_modules/\n.env\n*.tmp\n", "*\n!*.tmp\n");
    std::mt19937 random(65);
    const auto pick = [&](const auto& from) { return from[random() % std::size(from)]; };
    const char* nested[] = {"", "!*.o\n", "local/\n", "*.txt\n!important*.txt\n", "!keep*\n*.c\n"};
    const char* dirs[] = {"", "src/", "local/", "build/", "node_modules/m/"};
    const char* names[] = {"a", "b", "keep", "important", ".env"};
    const char* exts[] = {".txt", ".log", ".o", ".c", ".tmp", ""};
    for (int p = 0; p < 30; ++p) {
      const std::string pkg = fmt::format("{}/pkg{:02}/", c.main, p);
      put(pkg + ".gitignore", pick(nested));
      for (int f = 0; f < 12; ++f) {
        const std::string name = pick(names);
        put(pkg + pick(dirs) + name + (name == ".env" ? "" : fmt::format("{}{}", f, pick(exts))), "x");
      }
    }
    put(c.main + "/logs/a.log", "x");
    put(c.main + "/gen.o/f", "x");
    put(c.main + "/sparse/.gitignore", "*.txt\n");
    const std::string in_main = "cd " + testing::quoted(c.main) + " && ";
    sh(in_main + "git add . && git add -f gen.o/f && git ls-files -z -o -i --exclude-standard | "
                 "awk 'BEGIN { RS = \"\\0\"; ORS = \"\\0\" } NR % 5 == 0' | xargs -0 git add -f && git commit -q -m gen");
    ASSERT_NE(sh(in_main + "git ls-files -i -c --exclude-standard"), "");  // tracked, though ignored
    fs::remove_all(c.main + "/gen.o");
    put(c.main + "/gen.o", "a file where the index has a folder");
    put(c.main + "/sparse/only.txt", "x");
    if (sparse) {
      sh(in_main + "git update-index --skip-worktree sparse/.gitignore");
      fs::remove(c.main + "/sparse/.gitignore");
    }
    for (const auto& [path, with_index, without] :
         {std::tuple{"gen.o", "", "./gen.o"}, std::tuple{"sparse/only.txt", "./sparse/only.txt", sparse ? "" : "./sparse/only.txt"}}) {
      EXPECT_EQ(sh(in_main + "git check-ignore -- ./" + path + " || true"), with_index);
      EXPECT_EQ(sh(in_main + "git check-ignore --no-index -- ./" + path + " || true"), without);
    }

    const std::string before = c.t / "before", now = c.t / "now";
    sh(in_main + "git worktree add -q --detach " + testing::quoted(before) + " && git worktree add -q --detach " +
                   testing::quoted(now));
    CheckedWithTheIndex with_index;
    const auto expected = worktree::carry(with_index, c.main, before);
    const auto carried = worktree::carry(*c.host, c.main, now);
    EXPECT_EQ(carried.copied, expected.copied);
    EXPECT_EQ(carried.skipped, expected.skipped);
    EXPECT_EQ(tree(now), tree(before));
    EXPECT_GE(carried.copied.size(), 50u);
    EXPECT_THAT(carried.copied, ::testing::Contains("sparse/only.txt"));
    EXPECT_THAT(carried.copied, ::testing::Not(::testing::Contains("gen.o")));
  }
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
