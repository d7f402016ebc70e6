// A file whose wildcard rules fill many of the sets matched together decides as its rules do one
// by one: the last rule that matches, wildcard or not, in whichever set it lies; and an entry
// looked up from where the rules stand after its folder's path decides as one looked up whole.
// Past the first set's bound a file had no rules at all.
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/gitignore/gitignore.h"

namespace wexo::host {
namespace {

using Match = Gitignore::Match;

Gitignore one_rule(const std::string& line) {
  Gitignore::Builder b;
  b.add_line(line);
  return std::move(b).build();
}

TEST(GitignoreSets, TheLastMatchingRuleDecidesAcrossSets) {
  std::mt19937 rng(5907);
  const auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> dirs = {"a", "b", "src", "pkg-1", "pkg-2", "deep"};
  const std::vector<std::string> names = {"x.log", "y.tmp", "main.c", "keep.log", "out", "z.o", "a.tsbuildinfo"};
  // Rules of every kind, wildcard ones the most, re-inclusions and directory-only ones among them.
  const auto rule = [&](int i) -> std::string {
    const std::string bang = rng() % 4 == 0 ? "!" : "", slash = rng() % 5 == 0 ? "/" : "";
    switch (rng() % 8) {
      case 0: return bang + pick(names) + slash;                                  // a name
      case 1: return bang + "/" + pick(dirs) + "/" + pick(names);                 // an anchored path
      case 2: return bang + "*" + pick(names).substr(1);                          // an ending
      case 3: return bang + pick(dirs) + fmt::format("/**/*{}", pick(names).substr(2)) + slash;
      case 4: return bang + fmt::format("/{}/*/{}{}", pick(dirs), pick(names).substr(0, 2), "*") + slash;
      case 5: return bang + fmt::format("[{}q]{}*", pick(names).substr(0, 1), pick(names).substr(1, 2));
      case 6: return bang + fmt::format("**/{}/[a-z]*", pick(dirs)) + slash;
      default: return bang + fmt::format("/{}/{}*.{}", pick(dirs), pick(dirs), i % 3 == 0 ? "log" : "o");
    }
  };
  // Between them, wildcard rules that meet none of the paths: each set holds some of the others.
  std::vector<std::string> lines;
  std::string content;
  for (int i = 0; i < 6'000; ++i) {
    lines.push_back(i % 2 == 1 ? rule(i) : i % 4 == 0 ? fmt::format("/zz{}/*.q", i) : fmt::format("zz{}?*", i));
    content += lines.back() + "\n";
  }
  const Gitignore together = Gitignore::from_content(content);
  ASSERT_TRUE(together.refusal().empty());
  std::vector<Gitignore> alone;
  for (const std::string& line : lines) alone.push_back(one_rule(line));

  std::size_t decided = 0;
  for (int p = 0; p < 300; ++p) {
    std::string folder;
    for (int depth = static_cast<int>(rng() % 4); depth > 0; --depth) folder += (folder.empty() ? "" : "/") + pick(dirs);
    Gitignore::Folder from = together.folder(folder);
    for (const std::string& name : names) {
      const std::string path = folder.empty() ? name : folder + "/" + name;
      for (const bool is_dir : {false, true}) {
        Match expected = Match::None;
        for (std::size_t i = alone.size(); i-- > 0 && expected == Match::None;) expected = alone[i].matched(path, is_dir);
        decided += expected != Match::None;
        ASSERT_EQ(together.matched(path, is_dir), expected) << path << (is_dir ? "/" : "");
        ASSERT_EQ(together.matched(path, is_dir, from), expected) << path << (is_dir ? "/" : "") << " from " << folder;
      }
    }
  }
  // Most paths meet some rule, so agreeing says something.
  EXPECT_GT(decided, 300u * names.size());
}

// A folder's progress belongs to the rules it was made of: handed to other rules, even of as
// many sets, it leaves them to look the entry up whole. Those rules went on from where the first
// ones stood, and answered with a rule they do not hold.
TEST(GitignoreSets, AFolderOfOtherRulesIsNotGoneOnFrom) {
  // One set each, the first one's of a hundred words, the other's of one.
  std::string many;
  for (int i = 0; i < 800; ++i) many += fmt::format("/d/**/{}*\n", i);
  const struct {
    std::string made_of, used_by, path;
  } cases[] = {
      {"/d/*.x\n", "/q/*.y\n", "d/f.y"},
      {many + "/d/**/*.x\n", "/q/**/*.y\n", "d/e/f.y"},
  };
  for (const auto& c : cases) {
    const Gitignore first = Gitignore::from_content(c.made_of), other = Gitignore::from_content(c.used_by);
    const std::string dir = c.path.substr(0, c.path.rfind('/'));
    Gitignore::Folder folder = first.folder(dir);
    EXPECT_EQ(first.matched(dir + "/f.x", false, folder), Match::Ignored);
    EXPECT_EQ(other.matched(c.path, false, folder), Match::None) << c.path;
    // Its own rules still go on from it.
    EXPECT_EQ(first.matched(dir + "/g.x", false, folder), Match::Ignored);
  }
}

}  // namespace
}  // namespace wexo::host
