/*
 * Checks the local host's listing, stat, bounded reads, writes, renames, removals, creation and
 * path joining against a real file system. Tests that change the disk build a small tree in a
 * temporary directory, act on it through the host, then mostly look at the outcome by other means,
 * such as std::filesystem, lstat or a raw directory read. Failures come back as values whose kind
 * and, in places, exact text are compared, so rewording a message can break a test.
 */
#include "host/local_host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_support.h"

namespace wexo::host {
namespace {

using testing::put;
using testing::slurp;
using testing::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Returns names in the order readdir gives them, without "." and "..". Sorting here would defeat
// the stability check that compares against this order. The directory must exist.
std::vector<std::string> read_order(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") out.push_back(e->d_name);
  ::closedir(d);
  return out;
}

TEST(LocalHostList, DirectoriesFirstThenLowerCaseNamesStable) {
  TempDir t;
  put(t / "b", "");
  put(t / "A", "");
  put(t / "a", "");
  fs::create_directory(t / "dir");
  fs::create_directory(t / "Zed");
  fs::create_directory_symlink(t / "dir", t / "link");
  // A link without a target cannot count as a directory, so it has to sort among the files.
  fs::create_symlink(t / "missing", t / "dangling");
  auto host = LocalHost::make();
  auto got = host->read_dir(t.str(), std::nullopt);
  ASSERT_TRUE(got) << got.error().to_string();
  // "A" and "a" keep the order in which the directory was read.
  auto order = read_order(t.str());
  // The order of "A" and "a" depends on the file system, so the expected order is worked out at
  // run time: the name found nearer the start was read first.
  const bool upper_first = std::find(order.begin(), order.end(), "A") < std::find(order.begin(), order.end(), "a");
  std::vector<std::string> files = upper_first ? std::vector<std::string>{"A", "a"} : std::vector<std::string>{"a", "A"};
  // "Zed" comes after "link" because names compare in lower case; comparing bytes would put the
  // capital Z ahead of "dir". A link to a directory sorts as a directory.
  EXPECT_THAT(names(*got), ::testing::ElementsAre("dir", "link", "Zed", files[0], files[1], "b", "dangling"));
  auto find = [&](std::string_view n) { return *std::find_if(got->begin(), got->end(), [&](auto& e) { return e.name == n; }); };
  // A link to a directory sets both the directory and the symlink flag; the dangling one below
  // sets only the latter.
  EXPECT_EQ(find("link"), (Entry{"link", true, true, false}));
  EXPECT_EQ(find("dangling"), (Entry{"dangling", false, true, false}));
  EXPECT_EQ(find("b"), (Entry{"b", false, false, false}));
}

TEST(LocalHostList, GitIsAlwaysIgnoredOtherEntriesOnlyUnderARoot) {
  TempDir t;
  fs::create_directories(t / "a/.git");
  put(t / "a/.GIT2", "");
  // Differs from ".git" only in case and must not be ignored, so the match is case-sensitive.
  put(t / "a/.Git", "");
  put(t / "a/x.log", "");
  put(t / "a/y.txt", "");
  put(t / ".gitignore", "*.log\n");
  // A lone 0xff byte is not valid UTF-8, so the listed name carries U+FFFD in its place.
  put(t / "a/bad\xff", "");
  auto host = std::make_shared<LocalHost>();
  auto plain = host->list(t / "a", std::nullopt);
  ASSERT_TRUE(plain);
  for (const auto& row : *plain) {
    EXPECT_EQ(row.entry.ignored, row.entry.name == ".git") << row.entry.name;
    // The name is text; the path keeps the file system's bytes.
    if (row.entry.name == "bad\uFFFD")
      EXPECT_EQ(row.path, t / "a/bad\xff");
    else
      EXPECT_EQ(row.path, t / "a" + "/" + row.entry.name);
  }
  // The six are .git, .GIT2, .Git, x.log, y.txt and the badly encoded name; .gitignore lies one
  // level up.
  EXPECT_EQ(plain->size(), 6u);
  // Naming the parent as root brings its .gitignore into play for the subdirectory, so x.log is
  // now ignored too.
  auto rooted = host->list(t / "a", t.str());
  ASSERT_TRUE(rooted);
  for (const auto& row : *rooted)
    EXPECT_EQ(row.entry.ignored, row.entry.name == ".git" || row.entry.name == "x.log") << row.entry.name;
  EXPECT_FALSE(host->read_dir(t / "nope", std::nullopt));
}

TEST(LocalHostStat, FollowsLinksAndReportsTheLinkItself) {
  TempDir t;
  put(t / "f", "12345");
  fs::create_directory(t / "d");
  fs::create_directory_symlink(t / "d", t / "ld");
  fs::create_symlink(t / "missing", t / "dangling");
  ::chmod((t / "f").c_str(), 0444);
  auto host = LocalHost::make();
  auto f = host->stat(t / "f");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->len, 5u);
  EXPECT_TRUE(f->readonly);
  EXPECT_FALSE(f->is_dir || f->is_symlink);
  ASSERT_TRUE(f->mtime);
  EXPECT_GT(f->mtime->secs, 1'600'000'000);
  auto ld = host->stat(t / "ld");
  ASSERT_TRUE(ld);
  // The directory flag comes from the target and the symlink flag from the link itself, so both
  // hold at once. The length is the target's as well.
  EXPECT_TRUE(ld->is_dir && ld->is_symlink);
  EXPECT_EQ(ld->len, host->stat(t / "d")->len);
  // Following the link ends at nothing, so stat gives NotFound and exists is false, although a
  // listing does show the entry.
  auto dangling = host->stat(t / "dangling");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(host->exists(t / "dangling"));
  EXPECT_TRUE(host->exists(t / "ld"));
}

TEST(LocalHostReadFile, LimitsAndErrors) {
  TempDir t;
  put(t / "f", "0123456789");
  auto host = LocalHost::make();
  // The limit is inclusive: 10 bytes pass at a limit of 10 and fail at 9.
  EXPECT_EQ(host->read_file(t / "f", 10).value(), "0123456789");
  auto over = host->read_file(t / "f", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::FileTooLarge);
  EXPECT_EQ(over.error().to_string(), t / "f" + " is 10 bytes, over the 9 limit");
  auto dir = host->read_file(t.str(), 100);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), ErrorKind::IsADirectory);
  EXPECT_EQ(dir.error().to_string(), t.str() + " is a directory");
  EXPECT_EQ(host->read_file(t / "none", 1).error().kind(), ErrorKind::NotFound);
  // The explicit length keeps the NUL inside the name; built from the bare literal, the string
  // would end after "a".
  auto nul = host->read_file(std::string("a\0b", 3), 1);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(nul.error().to_string(), "file name contained an unexpected NUL byte");
}

// The limit bounds what is read, not what stat reports: files of /proc report 0 bytes, and a
// FIFO or device would make a whole read wait or never end.
TEST(LocalHostReadFile, TheLimitBoundsTheBytesReadAndOnlyRegularFilesAreRead) {
  TempDir t;
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // The links show that the type check applies to the target, not just to the path as given.
  fs::create_symlink(t / "fifo", t / "to-fifo");
  fs::create_symlink("/dev/zero", t / "to-zero");
  auto host = LocalHost::make();
  const struct {
    std::string path;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"/proc/self/status", ErrorKind::FileTooLarge, "/proc/self/status is 17 bytes, over the 16 limit"},
      {t / "fifo", ErrorKind::InvalidInput, t / "fifo" + " is not a regular file"},
      {t / "to-fifo", ErrorKind::InvalidInput, t / "to-fifo" + " is not a regular file"},
      {t / "to-zero", ErrorKind::InvalidInput, t / "to-zero" + " is not a regular file"},
  };
  for (const auto& c : cases) {
    // Reading stops one byte past the limit, which is enough to know the file is too large. That
    // is why the /proc message says 17 bytes at a limit of 16, whatever the full length is.
    auto r = host->read_file(c.path, 16);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), c.kind) << c.path;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

// Uses lstat, so a link would give its own inode rather than its target's. The path must exist.
ino_t inode(const std::string& p) {
  struct stat st;
  ::lstat(p.c_str(), &st);
  return st.st_ino;
}

TEST(LocalHostWriteFile, ReplacesAtomicallyKeepingTheMode) {
  TempDir t;
  auto host = LocalHost::make();
  auto created = host->write_file(t / "new", "hello");
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->len, 5u);
  EXPECT_EQ(slurp(t / "new"), "hello");
  EXPECT_THAT(read_order(t.str()), ::testing::ElementsAre("new"));  // no temporary file left

  put(t / "kept", "old");
  ::chmod((t / "kept").c_str(), 0640);
  const ino_t before = inode(t / "kept");
  ASSERT_TRUE(host->write_file(t / "kept", "new content"));
  EXPECT_EQ(slurp(t / "kept"), "new content");
  EXPECT_NE(inode(t / "kept"), before);  // a new file took its place
  struct stat st;
  ::stat((t / "kept").c_str(), &st);
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Renaming a new file over the path would turn the link into a regular file and leave the second
// hard link with the old content. Writing in place keeps both intact.
TEST(LocalHostWriteFile, WritesInPlaceWhenReplacingWouldLoseSomething) {
  TempDir t;
  auto host = LocalHost::make();
  put(t / "target", "old");
  fs::create_symlink(t / "target", t / "link");
  ASSERT_TRUE(host->write_file(t / "link", "via link"));
  EXPECT_TRUE(fs::is_symlink(t / "link"));
  EXPECT_EQ(slurp(t / "target"), "via link");

  put(t / "one", "old");
  fs::create_hard_link(t / "one", t / "two");
  ASSERT_TRUE(host->write_file(t / "one", "both"));
  EXPECT_EQ(slurp(t / "two"), "both");

  put(t / "ro", "old");
  ::chmod((t / "ro").c_str(), 0444);
  const ino_t before = inode(t / "ro");
  auto r = host->write_file(t / "ro", "x");  // root may write it; it must stay the same file
  // An ordinary user may be refused here, and then there is nothing to compare.
  if (r) {
    EXPECT_EQ(inode(t / "ro"), before);
  }
}

// A bare name has no directory part, so the write has to work in the current directory and leave
// nothing else there.
TEST(LocalHostWriteFile, BareNameGoesThroughTheCurrentDirectory) {
  TempDir t;
  const auto old = fs::current_path();
  fs::current_path(t.str());
  auto host = LocalHost::make();
  auto r = host->write_file("bare", "b");
  // The current directory belongs to the whole process, so it is restored before the assertion,
  // which would leave the test early on failure.
  fs::current_path(old);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(slurp(t / "bare"), "b");
  EXPECT_THAT(read_order(t.str()), ::testing::ElementsAre("bare"));
}

TEST(LocalHostMutations, RenameRemoveCreate) {
  TempDir t;
  auto host = LocalHost::make();
  put(t / "f", "x");
  put(t / "g", "y");
  fs::create_directory(t / "d");
  fs::create_symlink(t / "missing", t / "dangling");
  // The targets are a file, a directory and a dangling link. A plain POSIX rename would silently
  // replace the file and the link; the last case also shows that the link itself counts as
  // existing, even without a target.
  for (std::string to : {"g", "d", "dangling"}) {
    auto r = host->rename(t / "f", t / to);
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error().kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ(r.error().to_string(), t / to + " already exists");
  }
  ASSERT_TRUE(host->rename(t / "f", t / "h"));
  EXPECT_EQ(slurp(t / "h"), "x");

  // Removing a link to a directory removes the link only; a recursive removal does not follow
  // links inside the tree.
  put(t / "keep/inner", "k");
  fs::create_directory_symlink(t / "keep", t / "lk");
  ASSERT_TRUE(host->remove(t / "lk", true));
  EXPECT_TRUE(fs::exists(t / "keep/inner"));
  put(t / "tree/a/b", "1");
  // Places a link to an outside directory within the tree, so that a removal which followed it
  // would delete keep/inner.
  fs::create_directory_symlink(t / "keep", t / "tree/a/out");
  // The refused removal must leave the tree usable for the recursive one below.
  auto not_empty = host->remove(t / "tree", false);
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(not_empty.error().kind(), ErrorKind::DirectoryNotEmpty);
  ASSERT_TRUE(host->remove(t / "tree", true));
  EXPECT_FALSE(fs::exists(t / "tree"));
  EXPECT_TRUE(fs::exists(t / "keep/inner"));

  EXPECT_TRUE(host->create_dir(t / "x/y/z", true));
  EXPECT_TRUE(fs::is_directory(t / "x/y/z"));
  // With the flag set, missing parents are made and an existing directory is accepted, but an
  // existing file such as "h" still fails. Without it, an existing directory is an error and a
  // missing parent gives NotFound.
  EXPECT_TRUE(host->create_dir(t / "x/y", true));
  EXPECT_EQ(host->create_dir(t / "h", true).error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(host->create_dir(t / "x", false).error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(host->create_dir(t / "p/q", false).error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(host->create_file_new(t / "dangling").error().kind(), ErrorKind::AlreadyExists);
  ASSERT_TRUE(host->create_file_new(t / "fresh"));
  EXPECT_EQ(fs::file_size(t / "fresh"), 0u);
}

// An absolute name replaces the base, and an empty base yields the name alone. Otherwise one slash
// is added only if the base lacks it, so "/a/" and "/a" both give "/a/b", and an empty name leaves
// "a/".
TEST(LocalHostPaths, JoinAndIsAbsolute) {
  auto host = LocalHost::make();
  struct Case {
    std::string base, name, want;
  } cases[] = {{"/a", "/b", "/b"}, {"", "b", "b"}, {"/a/", "b", "/a/b"}, {"/a", "b", "/a/b"}, {"a", "", "a/"}};
  for (const auto& c : cases) EXPECT_EQ(host->join(c.base, c.name), c.want) << c.base << " + " << c.name;
  EXPECT_TRUE(host->is_absolute("/x"));
  EXPECT_FALSE(host->is_absolute(""));
  EXPECT_FALSE(host->is_absolute("x/"));
  EXPECT_EQ(host->id(), 0u);
  EXPECT_EQ(host->separator(), '/');
}

}  // namespace
}  // namespace wexo::host
