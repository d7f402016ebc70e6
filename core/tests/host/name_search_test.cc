// File-name search: breadth-first order, its two caps, and what it skips or enters.
#include <fmt/format.h>

#include <limits>

#include <gtest/gtest.h>

#include "host/local_host.h"
#include "host_support.h"

namespace wexo::host {
namespace {

using namespace testing;

std::vector<std::string> paths(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

class NameSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    put(t / "b/deep/Match.txt", "");
    put(t / "a/z.txt", "");
    put(t / "match.md", "");
    put(t / ".hidden/match", "");
    put(t / "ign/match", "");
    put(t / ".gitignore", "ign/\n");
    fs::create_directories(t / "matchdir");
  }
  TempDir t;
  LocalHost host;
};

TEST_F(NameSearch, BreadthFirstDirectoriesFirstIgnoringCase) {
  EXPECT_EQ(paths(host.search({t.str()}, "MATCH", 100, 100, false)),
            (std::vector<std::string>{t / "matchdir", t / "match.md", t / "b/deep/Match.txt"}));
  EXPECT_EQ(paths(host.search({t.str()}, "", 100, 100, false)),
            (std::vector<std::string>{t / "a", t / "b", t / "matchdir", t / "match.md", t / "a/z.txt", t / "b/deep",
                                      t / "b/deep/Match.txt"}));
}

TEST_F(NameSearch, HiddenAndIgnoredReportedAndEnteredOnlyWhenAsked) {
  auto hits = host.search({t.str()}, "match", 100, 100, true);
  EXPECT_EQ(paths(hits), (std::vector<std::string>{t / "matchdir", t / "match.md", t / ".hidden/match",
                                                   t / "ign/match", t / "b/deep/Match.txt"}));
  auto ign = host.search({t.str()}, "ign", 100, 100, true);
  ASSERT_EQ(ign.size(), 2u);  // the directory, then .gitignore
  EXPECT_TRUE(ign[0].ignored);
  EXPECT_TRUE(ign[0].is_dir);
  EXPECT_EQ(ign[1].name, ".gitignore");
  EXPECT_FALSE(ign[1].ignored);
}

TEST_F(NameSearch, CapsAndRootsThatAreNoDirectory) {
  EXPECT_TRUE(host.search({t.str()}, "", 0, 100, false).empty());
  EXPECT_TRUE(host.search({t.str()}, "", 100, 0, false).empty());
  EXPECT_EQ(host.search({t.str()}, "", 2, 100, false).size(), 2u);
  // One visited directory: the root's own entries only.
  EXPECT_EQ(host.search({t.str()}, "", 100, 1, false).size(), 4u);
  // A root that is a file, or missing, uses up one directory and gives nothing.
  EXPECT_TRUE(host.search({t / "match.md", t.str()}, "", 100, 1, false).empty());
  EXPECT_TRUE(host.search({t / "missing"}, "", 100, 100, false).empty());
  // A root given twice is searched twice.
  EXPECT_EQ(host.search({t / "a", t / "a"}, "z", 100, 100, false).size(), 2u);
}

// A folder reached again through a link is reported but not entered again, and nothing is queued
// past what max_dirs lets through: one folder of 20,000 links to "." took 1.56 GB and 95 s at
// max_dirs 1,000, each listing of it queueing every link once more (2,000 links: 162 MiB).
TEST(NameSearchLinks, AFolderOfLinksToItselfIsListedOnce) {
  for (const int links : {2'000, 20'000}) {
    TempDir t;
    fs::create_directories(t / "f/real");
    for (int i = 0; i < links; ++i) fs::create_directory_symlink(".", t / fmt::format("f/l{}", i));
    const bool ended = ends_within(
        std::chrono::seconds(60),
        [&] {
          LocalHost host;
          const auto hits = host.search({t.str()}, "", std::numeric_limits<std::uint64_t>::max(), 1'000, false);
          // "f", then its entries once: every link, then "real".
          return hits.size() == static_cast<std::size_t>(links) + 2 && hits.back().path == t / "f/real";
        },
        std::size_t{64} << 20);
    EXPECT_TRUE(ended) << links;
  }
}

}  // namespace
}  // namespace wexo::host
