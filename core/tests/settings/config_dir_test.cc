/*
 * Checks where the configuration directory is found and how a damaged file is set aside. The
 * directory comes from an override, else from WEXO_CONFIG_DIR, else from .config/wexo under HOME,
 * else there is none. Setting aside copies the file to one of a fixed list of names beside it and
 * leaves the original; the tests learn the outcome from the files and the captured log.
 */
#include "settings/config_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include "base/log.h"
#include "settings_support.h"

namespace wexo::settings {
namespace {

using testing::ScopedEnv;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

TEST(ConfigDir, ResolvesFromEnvironment) {
  struct Case {
    // An empty variable counts as unset, so an empty WEXO_CONFIG_DIR falls through to HOME, and an
    // empty HOME gives no directory. A relative path is returned as it stands.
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
  // With no extension to replace, json is still put in: the result is not noext.corrupt.
  EXPECT_EQ(quarantine_names("/d/noext")[0], "/d/noext.json.corrupt");
}

class Quarantine : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir, so it must be declared after it.
  std::filesystem::path file = dir / "config.json";
  log::Capture cap;
};

TEST_F(Quarantine, CopiesToFirstFreeNameKeepingBytesAndMode) {
  // The length is given because the text holds a zero byte, at which a plain literal would end: 5
  // + 1 + 1 + 7 = 14.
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
  // The match sits at a later name while the first is free, so the kept copies must be compared
  // before a free name is taken.
  write_file(dir / "config.json.corrupt.3", "same");
  quarantine(file);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.corrupt"));
  EXPECT_TRUE(cap.records().empty());
}

TEST_F(Quarantine, OverwritesTheFirstNameWhenAllAreTaken) {
  write_file(file, "new bytes");
  // The old contents are longer than the new, so a copy that did not truncate would leave their
  // tail behind.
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

// A program whose signal handlers interrupt system calls (no SA_RESTART) still gets its copy:
// an interrupted copy goes on where it stopped.
TEST_F(Quarantine, ASignalDuringTheCopyLosesNothing) {
  const std::string bytes(2 << 20, 'x');
  write_file(file, bytes);
  struct sigaction action {}, previous {};
  // An empty handler is needed: an ignored signal interrupts nothing, and the default action of
  // SIGALRM ends the process. For the same reason the timer is stopped below before the old action
  // returns.
  action.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  const itimerval every{{0, 100}, {0, 100}}, off{};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  int kept = 0;
  for (int i = 0; i < 40; ++i) {
    // The copy from the round before must go, or quarantine would find it identical and copy
    // nothing.
    std::filesystem::remove(dir / "config.json.corrupt");
    quarantine(file);
    std::error_code ec;
    // A missing copy sets ec and gives a size of -1 converted to unsigned, so it counts as 0
    // instead of throwing.
    kept += std::filesystem::file_size(dir / "config.json.corrupt", ec) == bytes.size() ? 1 : 0;
  }
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(kept, 40);
  EXPECT_THAT(cap.messages(log::Level::Warn), ::testing::Each(::testing::StartsWith("the previous contents were kept at ")));
}

}  // namespace
}  // namespace wexo::settings
