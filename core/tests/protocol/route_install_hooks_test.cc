/*
 * Checks the hooks through which a remote install asks for consent, reports progress and records
 * mismatched daemons. Without a hook the answer is Deny; a scoped object replaces the hook for the
 * thread that creates it. The asset name helper that install requests use is checked here as well.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/remote_install.h"

namespace wexo::daemon::install {
namespace {

// Only the host varies between the requests; the other values are fixed fillers.
InstallRequest request_for(std::string host) {
  return {std::move(host), "26.10.0", asset::interned("wexo-server-linux-x86_64-musl"),
          "https://example.invalid/x", "~/.wexo/bin/wexo-server", 123, "ab"};
}

TEST(InstallHooks, DefaultsDenyEveryInstallAndIgnoreProgress) {
  auto first = install_confirm();
  EXPECT_EQ(first->confirm(request_for("a")), InstallDecision::Deny);
  EXPECT_EQ(install_confirm()->confirm(request_for("b")), InstallDecision::Deny);
  EXPECT_EQ(install_confirm(), first);  // one slot for the process
  // Nothing is expected of the default progress hook except that the call returns.
  install_progress()->report("a", InstallPhase{InstallRestarting{}});
}

TEST(InstallHooks, ScopedHooksApplyToTheirThreadOnly) {
  struct Approve : InstallConfirm {
    InstallDecision confirm(const InstallRequest&) override { return InstallDecision::Approve; }
  };
  ScopedInstallConfirm scoped(std::make_shared<Approve>());
  EXPECT_EQ(install_confirm()->confirm(request_for("a")), InstallDecision::Approve);
  // Starts as Approve so that the Deny below can only come from the other thread; join() makes the
  // read after it free of a race.
  InstallDecision elsewhere = InstallDecision::Approve;
  std::thread([&] { elsewhere = install_confirm()->confirm(request_for("a")); }).join();
  EXPECT_EQ(elsewhere, InstallDecision::Deny);
}

TEST(InstallHooks, MismatchReportsKeepTheFirstPerHost) {
  auto list = std::make_shared<MismatchList>();
  ScopedMismatchList scoped(list);
  // Four reports name three hosts. The second report for h1, with version 3, is dropped, and h3
  // lands at index 2.
  record_mismatches({{"h1", "2", std::nullopt, std::nullopt}, {"h2", "2", "x", "1"}});
  record_mismatches({{"h1", "3", "y", "9"}, {"h3", "2", std::nullopt, std::nullopt}});
  ASSERT_EQ(list->daemons.size(), 3u);
  EXPECT_EQ(list->daemons[0], (MismatchedRemoteDaemon{"h1", "2", std::nullopt, std::nullopt}));
  EXPECT_EQ(list->daemons[2].host, "h3");
}

TEST(InstallHooks, AssetNamesAreInterned) {
  const std::string known = "wexo-server-linux-x86_64-musl";
  // Comparing data() pointers tells a view into the KNOWN table from a copy with equal text.
  EXPECT_EQ(asset::interned(known).data(), asset::KNOWN[2].data());
  const std::string other = "wexo-server-linux-x86_64";
  auto a = asset::interned(other);
  EXPECT_EQ(a, other);
  // An unlisted name must not point into the caller's string, which may be gone before the view
  // is.
  EXPECT_NE(a.data(), other.data());
  EXPECT_EQ(asset::interned(""), "");
}

}  // namespace
}  // namespace wexo::daemon::install
