#include "settings/config_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "settings/atomic_write.h"
#include "settings_support.h"

namespace wexo::core {
namespace {

using testing::ScopedEnv;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

TEST(ConfigDir, ResolvesFromEnvironment) {
  struct Case {
    std::optional<std::string> wexo_config_dir, home;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", "/home/u", "/home/u/.config/wexo"},
      {std::nullopt, "/home/u", "/home/u/.config/wexo"},
      {"cfg", "/home/u", "cfg"},
      {"/abs/dir", std::nullopt, "/abs/dir"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv a("WEXO_CONFIG_DIR", c.wexo_config_dir);
    ScopedEnv b("HOME", c.home);
    auto got = config_dir();
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.want)
        << c.wexo_config_dir.value_or("<unset>") << " / " << c.home.value_or("<unset>");
  }
}

TEST(ConfigDirDeathTest, OverrideWinsAndIsFilledOnce) {
  // The override is process-wide and cannot be emptied, so it is exercised in a child process.
  EXPECT_EXIT(
      {
        ::setenv("WEXO_CONFIG_DIR", "/from/env", 1);
        bool ok = set_config_dir_override("/first") && !set_config_dir_override("/second") &&
                  config_dir() == std::filesystem::path("/first");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QuarantineNames, ReplaceTheExtension) {
  auto names = quarantine_names("/d/config.json");
  EXPECT_EQ(names[0], "/d/config.json.corrupt");
  EXPECT_EQ(names[1], "/d/config.json.corrupt.1");
  EXPECT_EQ(names[7], "/d/config.json.corrupt.7");
  EXPECT_EQ(quarantine_names("/d/noext")[0], "/d/noext.json.corrupt");
}

class Quarantine : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir / "config.json";
  log::Capture cap;
};

TEST_F(Quarantine, CopiesToFirstFreeNameKeepingBytesAndMode) {
  const std::string bytes("{\"a\":\xff\x00 broken", 14);
  write_file(file, bytes);
  ::chmod(file.c_str(), 0640);
  write_file(dir / "config.json.corrupt", "other");
  write_file(dir / "config.json.corrupt.1", "other too");
  quarantine(file);
  auto dest = dir / "config.json.corrupt.2";
  EXPECT_EQ(slurp(dest), bytes);
  EXPECT_EQ(testing::mode_bits(dest), 0640u);
  EXPECT_EQ(slurp(file), bytes);  // the original is left alone
  EXPECT_THAT(cap.messages(log::Level::Warn),
              ::testing::ElementsAre("the previous contents were kept at " + dest.string()));
  EXPECT_EQ(cap.records()[0].target, "wexo_core::core::config");
}

TEST_F(Quarantine, SkipsWhenAnIdenticalCopyIsKept) {
  write_file(file, "same");
  write_file(dir / "config.json.corrupt.3", "same");
  quarantine(file);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.corrupt"));
  EXPECT_TRUE(cap.records().empty());
}

TEST_F(Quarantine, OverwritesTheFirstNameWhenAllAreTaken) {
  write_file(file, "new bytes");
  for (const auto& n : quarantine_names(file)) write_file(n, "older, longer contents");
  quarantine(file);
  EXPECT_EQ(slurp(dir / "config.json.corrupt"), "new bytes");
  EXPECT_EQ(slurp(dir / "config.json.corrupt.1"), "older, longer contents");
}

TEST_F(Quarantine, UnreadableSourceIsOnlyLogged) {
  std::filesystem::create_directory(file);
  quarantine(file);
  auto warns = cap.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], ::testing::StartsWith("could not keep a copy at " + (dir / "config.json.corrupt").string() + ": "));
}

class AtomicWrite : public ::testing::Test {
 protected:
  void TearDown() override { set_sync_fn_for_testing(nullptr); }
  TempDir dir;
};

TEST_F(AtomicWrite, ReplacesContentsWithModeByPrivacy) {
  auto f = dir / "f.json";
  write_file(f, "old contents that are longer");
  ::chmod(f.c_str(), 0644);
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
  ASSERT_TRUE(write_atomic_keep_mode(f, "[]"));
  EXPECT_EQ(testing::mode_bits(f), 0664u);
}

TEST_F(AtomicWrite, FollowsSymbolicLinks) {
  auto real = dir / "real.json";
  write_file(real, "old");
  std::filesystem::create_symlink("real.json", dir / "link1");
  std::filesystem::create_symlink(dir / "link1", dir / "link2");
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

}  // namespace
}  // namespace wexo::core
