// What rules cost: compiling a rules file as large as one is read (16 MiB), holding it, looking
// paths up against it, and what the chain's cache holds of many.
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "host/content_search/search.h"
#include "host/gitignore/chain.h"
#include "host/gitignore/gitignore.h"
#include "host/local_host.h"
#include "../host_support.h"

namespace wexo::host {
namespace {

using testing::ends_within;
using testing::put;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr std::size_t kLargest = std::size_t{16} << 20;  // the most of a .gitignore that is read

// Lines from `line(0)`, `line(1)`, … up to `bytes` bytes.
std::string rules_of(std::size_t bytes, const std::function<std::string(std::size_t)>& line) {
  std::string out;
  out.reserve(bytes);
  for (std::size_t i = 0;; ++i) {
    const std::string next = line(i);
    if (out.size() + next.size() + 1 > bytes) return out;
    out += next;
    out += '\n';
  }
}

// One line over and over, up to `bytes` bytes.
std::string repeated(const std::string& line, std::size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (out.size() + line.size() + 1 <= bytes) {
    out += line;
    out += '\n';
  }
  return out;
}

// A rules file as large as is read compiles within memory in proportion to it, and each lookup
// costs about the path's length however many rules there are: 16 MiB of one name took 960 MiB
// and 0.17 s a lookup, so these lookups took most of an hour. The lookups are measured against
// the compile in the same run, by processor time: 20,000 of them cost less than reading the file
// once (a hundredth of it).
TEST(GitignoreCost, ALargeFileCompilesWithinMemoryAndLooksUpFast) {
  const struct {
    const char* what;
    std::function<std::string(std::size_t)> line;  // none: "a" over and over
    std::string ignored, reincluded;                // a path each
  } cases[] = {
      {"one name repeated", nullptr, "x/a", ""},
      {"names", [](std::size_t i) { return fmt::format("{}{:015x}", i % 2 ? "!" : "", i); },
       fmt::format("x/{:015x}", 4), fmt::format("x/{:015x}", 5)},
      {"paths, endings and stars",
       [](std::size_t i) {
         return i % 3 == 0 ? fmt::format("d{}/f{}", i % 1000, i) : i % 3 == 1 ? fmt::format("*.e{}", i) : "d[0-9]*/x";
       },
       "d6/f6", ""},
  };
  TempDir t;
  for (const auto& c : cases) {
    const std::string file = t / "rules";
    put(file, c.line ? rules_of(kLargest, c.line) : repeated("a", kLargest));
    const bool ended = ends_within(
        std::chrono::seconds(120),
        [&] {
          const auto start = cpu_used();
          const Gitignore g = Gitignore::from_file(file);
          const auto compiled = cpu_used();
          if (g.matched(c.ignored, false) != Gitignore::Match::Ignored) return false;
          if (!c.reincluded.empty() && g.matched(c.reincluded, false) != Gitignore::Match::Reincluded) return false;
          for (int i = 0; i < 20'000; ++i)
            if (g.matched(fmt::format("some/dir/file{}.txt", i), false) != Gitignore::Match::None) return false;
          return costs_at_most(cpu_used() - compiled, 1, compiled - start);
        },
        std::size_t{256} << 20);
    EXPECT_TRUE(ended) << c.what;
  }
}

// What compiled rules hold grows with the distinct rules, not with the lines: a rule repeated
// costs what one does, twice the rules cost about twice as much, and a file's rules never hold
// more than their bound: past it the file has none, and says why. Wildcard rules past what one
// set of them matched together holds all apply, in as many sets as they need.
TEST(GitignoreCost, WhatRulesHoldGrowsWithTheirDistinctText) {
  const auto held = [](std::size_t bytes, const std::function<std::string(std::size_t)>& line) {
    return Gitignore::from_content(rules_of(bytes, line)).footprint();
  };
  const auto held_repeated = [](const std::string& line, std::size_t bytes) {
    return Gitignore::from_content(repeated(line, bytes)).footprint();
  };
  const auto name = [](std::size_t i) { return fmt::format("name{}", i); };
  const std::size_t n = 1 << 20;
  EXPECT_LT(held(2 * n, name), 2.2 * held(n, name));
  EXPECT_LT(held(2 * n, name), 3 * 2 * n);
  for (const std::string line : {"same", "/a/b", "*.o", "a*b", "!x/**/y/"})
    EXPECT_LT(held_repeated(line, n), 16'384u) << line;

  const auto star = [](std::size_t i) { return fmt::format("x{}*", i); };
  const Gitignore within = Gitignore::from_content(rules_of(Gitignore::kGlobPositions / 2, star));
  EXPECT_EQ(within.matched("x7", false), Gitignore::Match::Ignored);
  const Gitignore past = Gitignore::from_content(rules_of(n, star) + "!x1234*\n");
  EXPECT_EQ(past.matched("x7", false), Gitignore::Match::Ignored);
  EXPECT_EQ(past.matched("x99999", false), Gitignore::Match::Ignored);
  EXPECT_EQ(past.matched("x12345", false), Gitignore::Match::Reincluded);
  EXPECT_EQ(past.matched("y7", false), Gitignore::Match::None);
  EXPECT_LT(past.footprint(), 16 * n);
  // Names of a few letters each, millions of them, pass what one file may hold.
  const Gitignore names = Gitignore::from_content(rules_of(kLargest, [](std::size_t i) { return fmt::format("{:06x}", i); }));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(names.refusal(), "its compiled rules would hold more than 32 MiB");
}

// Links to one rules file share its compiled rules, and what the chain holds stays within its
// bound however many files it reads, its answers the same after it has forgotten some. Six links
// to a 16 MiB file took 5.9 GB. Measured as work: the file is compiled once, and the five links
// after the first add no more than their folders' names to what the chain holds.
TEST(GitignoreCost, TheChainHoldsAFileOnceAndStaysWithinItsBound) {
  TempDir t;
  put(t / "big", rules_of(kLargest, [](std::size_t i) { return fmt::format("{:015x}", i); }));
  for (int i = 0; i < 6; ++i) {
    fs::create_directories(t / fmt::format("l{}", i));
    fs::create_symlink(t / "big", t / fmt::format("l{}/.gitignore", i));
  }
  const bool ended = ends_within(
      std::chrono::seconds(120),
      [&] {
        GitignoreChain chain;
        std::size_t first = 0;
        for (int i = 0; i < 6; ++i) {
          if (!chain.is_ignored(t / fmt::format("l{}/{:015x}", i, i), false, t.str())) return false;
          if (i == 0) first = chain.held();
        }
        return chain.compiled() == 1 && chain.held() < first + 4096;
      },
      std::size_t{256} << 20);
  EXPECT_TRUE(ended);

  // Eight directories whose rules hold about 200 KB each, under a bound of 1 MiB.
  for (int d = 0; d < 8; ++d)
    put(t / fmt::format("d/{}/.gitignore", d),
        rules_of(100'000, [&](std::size_t i) { return fmt::format("d{}n{}", d, i); }));
  GitignoreChain chain(std::size_t{1} << 20);
  for (int round = 0; round < 2; ++round)
    for (int d = 0; d < 8; ++d) {
      EXPECT_TRUE(chain.is_ignored(t / fmt::format("d/{}/d{}n7", d, d), false, t.str())) << d;
      EXPECT_FALSE(chain.is_ignored(t / fmt::format("d/{}/d{}n7", d, (d + 1) % 8), false, t.str())) << d;
      EXPECT_LE(chain.held(), std::size_t{1} << 20);
      EXPECT_GT(chain.held(), 0u);
    }
}

// Nested rules files that together pass the chain's bound are each compiled once however many
// entries below them are looked up: the chain forgets what is off the way down, never the files
// above the entry. Five nested files near their bound each took every lookup 0.5 s or more, as
// all five were forgotten and compiled again for each. Off that way, it comes back within bound.
TEST(GitignoreCost, NestedFilesPastTheBoundCompiledOncePerFile) {
  TempDir t;
  fs::create_directories(t / "other");
  std::string deepest = t.str();
  for (int d = 0; d < 5; ++d) {
    deepest += fmt::format("/n{}", d);
    put(deepest + "/.gitignore", rules_of(100'000, [&](std::size_t i) { return fmt::format("n{}r{}", d, i); }));
  }
  const std::size_t budget = std::size_t{512} << 10;
  GitignoreChain chain(budget);
  for (int i = 0; i < 50; ++i) {
    const int d = i % 5;
    EXPECT_TRUE(chain.is_ignored(fmt::format("{}/n{}r{}", deepest, d, i), false, t.str())) << i;
    EXPECT_FALSE(chain.is_ignored(fmt::format("{}/f{}", deepest, i), false, t.str())) << i;
  }
  EXPECT_GT(chain.held(), budget);
  EXPECT_EQ(chain.compiled(), 5u);
  EXPECT_FALSE(chain.is_ignored(t / "other/n0r1", false, t.str()));
  EXPECT_LE(chain.held(), budget);
}

// A walk past many folders under a large rules file looks each up quickly: 300 took 54 s (0.17 s
// a lookup), with no file among them to stop a search at its deadline, and these took minutes.
// Measured against compiling the file in the same run, by processor time: the walk, which
// compiles it too, costs less than four times as much (about as much; 300 times, looking each
// folder up as before).
TEST(GitignoreCost, AWalkUnderALargeFileEndsQuickly) {
  TempDir t;
  put(t / ".gitignore", repeated("a", kLargest));
  for (int i = 0; i < 1000; ++i) fs::create_directories(t / fmt::format("d{:03}/a", i));
  const bool ended = ends_within(std::chrono::seconds(120), [&] {
    const auto start = cpu_used();
    if (Gitignore::from_file(t / ".gitignore").empty()) return false;
    const auto compiled = cpu_used();
    std::size_t dirs = 0;
    content_search::walk(t.str(), false, [&](const content_search::WalkItem& item) {
      dirs += item.type == content_search::WalkItem::Type::Dir;
      return true;
    });
    // the root and its folders, not the ignored "a" in each
    return dirs == 1001 && costs_at_most(cpu_used() - compiled, 4, compiled - start);
  });
  EXPECT_TRUE(ended);
}

// "*.x", then `count` rules like "**/abc*", which keep every position of their automaton alive
// through a path; each lookup runs them all, as the rule that ignores comes first.
std::string alive_throughout(std::size_t count) {
  std::string rules = "*.x\n";
  for (std::size_t i = 0; i < count; ++i) {
    std::string letters;
    for (std::size_t k = 0, v = i; k < 3; ++k, v /= 26) letters += static_cast<char>('a' + v % 26);
    rules += fmt::format("**/{}*\n", letters);
  }
  return rules;
}

// Wildcard rules that keep every position alive through a path, as many as one set of them
// holds, and eight times as many: a listing and a content search of 3,000 ignored files 3.5 KiB
// deep end soon, all the rules applied. Under 9,300 rules like "**/abc*" in one set a lookup took
// 1.9 ms at 250 bytes and tens at 4 KiB, the search with a 1 s budget ran 45 s and the listing
// 52 s, holding the cache's lock.
TEST(GitignoreCost, RulesThatKeepEveryPositionAliveKeepListingsAndSearchesShort) {
  if (testing::kSanitized) GTEST_SKIP() << "a bound on time says something only in the optimised build";
  TempDir t;
  std::string deep = t.str();
  while (deep.size() < t.str().size() + 3'500) deep += "/" + std::string(200, '0');
  for (int i = 0; i < 3'000; ++i) put(fmt::format("{}/f{}.x", deep, i), "x\n");
  for (const std::size_t count : {Gitignore::kGlobPositions / 7 - 1, std::size_t{9'300}}) {
    put(t / ".gitignore", alive_throughout(count) + "!f7.x\n");
    // The work is real (a second or two, more on a loaded machine), where it took a minute.
    const bool ended = ends_within(std::chrono::seconds(90), [&] {
      LocalHost host;
      const auto rows = host.list(deep, t.str());
      ContentQuery q;
      q.pattern = "x";
      const auto found = content_search::search({t.str()}, q, ContentLimits{10, 5, 100'000, 1u << 20, 1'000});
      if (!rows || rows->size() != 3'000 || !found || found->files_searched > 1) return false;
      return std::count_if(rows->begin(), rows->end(), [](const auto& r) { return r.entry.ignored; }) == 2'999;
    });
    EXPECT_TRUE(ended) << count;
  }
}

// One rules file of a full set of wildcard rules, linked into each of 200 nested folders, costs a
// listing at the bottom each level's rules over its path once, not once per entry: the entries of
// a folder go on from where the rules stand after its path. Each lookup of an entry there ran
// every level's wildcard rules over the rest of its path, a tenth of a second for each.
TEST(GitignoreCost, ALargeFileLinkedIntoNestedFoldersCostsAListingItsPathOnce) {
  if (testing::kSanitized) GTEST_SKIP() << "a bound on time says something only in the optimised build";
  TempDir t;
  put(t / "rules", alive_throughout(Gitignore::kGlobPositions / 7 - 1));
  std::string dir = t.str();
  for (int d = 0;; ++d) {
    fs::create_symlink(t / "rules", dir + "/.gitignore");
    if (d == 200) break;
    dir += "/" + std::string(18, '0');
    fs::create_directories(dir);
  }
  for (int i = 0; i < 500; ++i) put(fmt::format("{}/f{}.x", dir, i), "");
  const bool ended = ends_within(std::chrono::seconds(20), [&] {
    LocalHost host;
    const auto rows = host.list(dir, t.str());
    return rows && rows->size() == 501 && rows->back().entry.ignored;  // its .gitignore, then the files
  });
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace wexo::host
