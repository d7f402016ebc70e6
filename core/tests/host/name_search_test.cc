// File-name search: breadth-first order, its two caps, and what it skips or enters.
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

}  // namespace
}  // namespace wexo::host
