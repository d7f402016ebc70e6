/*
 * Runs the real updater binary with good and bad command lines and compares exit codes, standard
 * error and the files left behind. Tests cut, extend or index into the list from install_args(),
 * so they depend on the order of its entries.
 */
#include <gtest/gtest.h>

#include "cli.h"
#include "e2e_support.h"

namespace wexo::updater::testing {
namespace {

using CommandLine = UpdaterTest;

const std::string kUsageErr = "wexo-updater: " + std::string(kUsage) + "\n";

TEST_F(CommandLine, UsageErrorsPrintTheUsageTextAndExit1) {
  // The expected text is built from kUsage itself, so only this length notices an edit to it.
  ASSERT_EQ(kUsage.size(), 278u);
  auto tail = [&](std::vector<std::string> extra) {
    auto args = install_args();
    // Drops --result-file and its value, leaving each case's own addition as the sole option.
    args.resize(9);  // up to the log path
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // verify takes exactly five arguments. The byte 0xff is no valid UTF-8 and is refused as
  // command, asset name, version or pid.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"Verify"},
      {"help"},
      {"\xff"},
      {"verify", "a", "b", "c", "d"},
      {"verify", "a", "b", "c", "d", "e", "f"},
      {"verify", "a", "b", "c", "d", "e", "--result-file", "r"},
      {"verify", "a", "b", "\xff", "d", "e"},
      {"verify", "a", "b", "c", "d", "\xff"},
      {"install", "1"},
      {"install", "\xff"},
      tail({"--config-dir"}),
      tail({"--config-dir=x"}),
      tail({"--result"}),
      tail({"extra"}),
  };
  for (const auto& args : cases) {
    RunResult r = updater(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsageErr) << ::testing::PrintToString(args);
  }
  EXPECT_FALSE(fs::exists(log)) << "no install ran";
}

TEST_F(CommandLine, ParentPidMustBeAnUnsignedDecimal) {
  // The pid is judged before the argument count: "install 1" gets the usage text, these get their
  // own message. 4294967296 is 2^32, one past the unsigned range.
  for (const char* pid : {"12a", "-1", "", "4294967296", "+"}) {
    RunResult r = updater({"install", pid});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wexo-updater: parent pid is not an unsigned integer\n") << pid;
  }
}

// A pid of 0 or beyond the signed 32-bit range names no single process: never waited on.
TEST_F(CommandLine, AcceptedPidsIncludePlusSignAndOutOfRangeOnesCountAsGone) {
  for (const char* pid : {"+0", "4294967295", "2147483648"}) {
    fs::create_directories(stage);  // each failed check removes it
    auto args = install_args(pid);
    args[7] = "9.9";  // a version check failure ends the run at once
    RunResult r = updater(args);
    EXPECT_EQ(r.status, 1) << pid;
    // Reaching the version check shows that the pid was accepted and the wait was over.
    EXPECT_EQ(r.err, "wexo-updater: the staged AppImage reports version 2.0, expected 9.9\n") << pid;
  }
}

TEST_F(CommandLine, LastResultFileCountsAndConfigDirReachesTheRelaunchedApp) {
  auto args = install_args();
  // The list already holds one --result-file; this second one must win. The folder starts with a
  // dash and is still taken as a value.
  args.insert(args.end(), {"--config-dir", "-d/x", "--result-file", (root / "b.json").native()});
  RunResult r = updater(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(result));
  EXPECT_EQ(read_text(root / "b.json"), R"({"version":"2.0","ok":true})");
  auto lines = started_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("new ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" -d/x")) << lines[0];
}

TEST_F(CommandLine, PathsMayHoldAnyBytes) {
  fs::path odd = root / "d\xff";
  fs::create_directories(odd);
  // The list is searched for the asset name argument, so the file itself may be called anything.
  fs::rename(archive, odd / "img");
  archive = odd / "img";
  RunResult r = updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace wexo::updater::testing
