/*
 * Checks the install hooks and asset-name interning in isolation: a confirm hook that denies, a
 * list that merges version-mismatch reports by host, and a lookup that returns views of known
 * names. The list is filled through record and read through servers, and the threaded test joins
 * its writers before reading.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/route/remote_install.h"

namespace wexo::protocol::install {
namespace {

InstallRequest request_for(std::string host) {
  return {std::move(host), "26.10.0", asset::interned("wexo-server-linux-x86_64-musl"),
          "https://example.invalid/x", "~/.wexo/bin/wexo-server", 123, "ab"};
}

TEST(InstallHooks, TheClientsHookDeniesEveryInstall) {
  DenyInstall deny;
  for (const char* host : {"a", "b"}) EXPECT_EQ(deny.confirm(request_for(host)), InstallDecision::Deny);
}

TEST(InstallHooks, MismatchReportsKeepTheFirstPerHost) {
  MismatchList list;
  list.record({{"h1", "2", std::nullopt, std::nullopt}, {"h2", "2", "x", "1"}});
  // h1 returns with other values, but its first record wins, so servers[0] keeps wanted version
  // "2"; h3 is new and lands after h1 and h2.
  list.record({{"h1", "3", "y", "9"}, {"h3", "2", std::nullopt, std::nullopt}});
  const auto servers = list.servers();
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0], (MismatchedRemoteDaemon{"h1", "2", std::nullopt, std::nullopt}));
  EXPECT_EQ(servers[1].host, "h2");
  EXPECT_EQ(servers[2].host, "h3");
}

TEST(InstallHooks, MismatchListTakesReportsFromSeveralThreads) {
  MismatchList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 50; ++i)
        list.record({{"h" + std::to_string(i), std::to_string(t), std::nullopt, std::nullopt}});
    });
  }
  for (auto& t : threads) t.join();
  // Four threads each report h0 to h49, 200 records in all, which must collapse to 50. Whose
  // version survives depends on scheduling, so only the count is checked.
  EXPECT_EQ(list.servers().size(), 50u);
}

TEST(InstallHooks, AssetNamesAreInterned) {
  const std::string known = "wexo-server-linux-x86_64-musl";
  EXPECT_EQ(asset::interned(known).data(), asset::KNOWN[2].data());
  const std::string other = "wexo-server-linux-x86_64";
  auto a = asset::interned(other);
  EXPECT_EQ(a, other);
  // Equal text at a different address shows that an unknown name is not returned as a view of the
  // caller's string.
  EXPECT_NE(a.data(), other.data());
  EXPECT_EQ(asset::interned(""), "");
}

}  // namespace
}  // namespace wexo::protocol::install
