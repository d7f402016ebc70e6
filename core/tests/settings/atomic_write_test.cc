/*
 * Checks the replacement of a settings file through a temporary beside it: the bytes are written
 * there, flushed, and renamed onto the target. A failure at the flush or the rename must give an
 * error and leave no temporary. Symbolic links are followed, so the file behind them is replaced.
 * Reading is covered too, with its check for UTF-8 and the removal of a leading mark.
 */
#include "settings/atomic_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "settings_support.h"

namespace wexo::settings {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::write_file;

class AtomicWrite : public ::testing::Test {
 protected:
  // A stub left in place would make flushes in later tests fail or miscount.
  void TearDown() override { set_sync_fn_for_testing(nullptr); }
  TempDir dir;
};

TEST_F(AtomicWrite, ReplacesContentsWithModeByPrivacy) {
  auto f = dir / "f.json";
  write_file(f, "old contents that are longer");
  ::chmod(f.c_str(), 0644);
  // The mask is fixed because the 0644 expected of g.json could otherwise vary with the caller's
  // mask.
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_atomic_mode(f, "new", true));
  EXPECT_EQ(slurp(f), "new");
  EXPECT_EQ(testing::mode_bits(f), 0600u);
  ASSERT_TRUE(write_atomic_mode(dir / "g.json", "x", false));
  EXPECT_EQ(testing::mode_bits(dir / "g.json"), 0644u);
  ::umask(old_mask);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // no temporary left
}

TEST_F(AtomicWrite, KeepModeKeepsTheReplacedFilesBits) {
  auto f = dir / "config.json";
  write_file(f, "{\"env\":{\"TOKEN\":\"secret\"}}");
  ::chmod(f.c_str(), 0600);
  ASSERT_TRUE(write_atomic_keep_mode(f, "{}"));
  EXPECT_EQ(slurp(f), "{}");
  EXPECT_EQ(testing::mode_bits(f), 0600u);
  ::chmod(f.c_str(), 0664);
  // 0664 has the group write bit, which a common mask of 022 would strip at creation (leaving
  // 0644), so the bits have to be taken from the old file.
  ASSERT_TRUE(write_atomic_keep_mode(f, "[]"));
  EXPECT_EQ(testing::mode_bits(f), 0664u);
}

TEST_F(AtomicWrite, FollowsSymbolicLinks) {
  auto real = dir / "real.json";
  write_file(real, "old");
  std::filesystem::create_symlink("real.json", dir / "link1");
  std::filesystem::create_symlink(dir / "link1", dir / "link2");
  // Renaming onto link2 itself would turn it into a plain file and leave real.json old; both links
  // must survive.
  ASSERT_TRUE(write_atomic_mode(dir / "link2", "through two links", false));
  EXPECT_EQ(slurp(real), "through two links");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link1"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link2"));

  std::filesystem::create_symlink("made.json", dir / "dangling");
  ASSERT_TRUE(write_atomic_mode(dir / "dangling", "created", false));
  EXPECT_EQ(slurp(dir / "made.json"), "created");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
}

TEST_F(AtomicWrite, LinkCycleEndsAfterFortySteps) {
  // Each step swaps a and b, so an even count ends on a; an odd one would end on b.
  std::filesystem::create_symlink("b", dir / "a");
  std::filesystem::create_symlink("a", dir / "b");
  ASSERT_TRUE(write_atomic_mode(dir / "a", "x", false));
  // 40 steps from a lead back to a, which becomes a regular file.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "a"));
  EXPECT_EQ(slurp(dir / "a"), "x");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "b"));
}

TEST_F(AtomicWrite, TemporaryNameFallsBackToOut) {
  auto pid = std::to_string(::getpid());
  EXPECT_EQ(temp_name_for("/d/config.json"), ".config.json.tmp." + pid);
  EXPECT_EQ(temp_name_for(std::string("/d/bad\xff")), ".out.tmp." + pid);
  EXPECT_EQ(temp_name_for("/"), ".out.tmp." + pid);
}

TEST_F(AtomicWrite, FailedRenameRemovesTemporary) {
  // A file cannot be renamed onto a directory, so the write gets as far as the rename and fails
  // there.
  std::filesystem::create_directory(dir / "target");
  write_file(dir / "target" / "inside", "x");
  auto r = write_atomic_mode(dir / "target", "bytes", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().os_code().has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / temp_name_for(dir / "target")));
}

TEST_F(AtomicWrite, FailedFlushLeavesTargetWholeAndNoTemporary) {
  auto f = dir / "servers.json";
  write_file(f, "previous contents");
  // The stub fails as fsync does, by -1 and errno. That the old contents survive shows the flush
  // comes before the rename.
  set_sync_fn_for_testing([](int) {
    errno = EIO;
    return -1;
  });
  auto r = write_atomic_mode(f, "new", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), EIO);
  EXPECT_EQ(slurp(f), "previous contents");
  EXPECT_FALSE(std::filesystem::exists(dir / temp_name_for(f)));
}

TEST_F(AtomicWrite, InterruptedFlushIsRetried) {
  static int calls;
  // The stub captures nothing, so its count is static and must be reset for a repeated run. Calls
  // 1 and 2 report EINTR and call 3 succeeds, which makes three.
  calls = 0;
  set_sync_fn_for_testing([](int) {
    if (++calls < 3) {
      errno = EINTR;
      return -1;
    }
    return 0;
  });
  ASSERT_TRUE(write_atomic_mode(dir / "f", "ok", false));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(slurp(dir / "f"), "ok");
}

TEST_F(AtomicWrite, TextMustBeUtf8AndLosesOnlyALeadingMark) {
  write_file(dir / "ok", "\xEF\xBB\xBF{\"a\": \"\xC3\xA9\"}");
  auto text = read_text(dir / "ok", 100);
  ASSERT_TRUE(text);
  EXPECT_EQ(skip_bom(*text), "{\"a\": \"\xC3\xA9\"}");
  // Of two marks the second stays as text, and a mark after a space is not leading.
  EXPECT_EQ(skip_bom("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  EXPECT_EQ(skip_bom(" \xEF\xBB\xBF"), " \xEF\xBB\xBF");

  write_file(dir / "bad", "{\"a\": \"\xC0\"}");
  auto bad = read_text(dir / "bad", 100);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(bad.error().to_string(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(dir / "missing", 100).error().kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace wexo::settings
