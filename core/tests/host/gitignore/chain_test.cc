#include "host/gitignore/chain.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "host/gitignore/gitignore.h"

#include "../host_support.h"

namespace wexo::host {
namespace {

using testing::put;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(GitignoreChain, DeepestMatchingFileDecides) {
  TempDir t;
  put(t / ".gitignore", "*.log\nout/\n");
  put(t / "a/.gitignore", "!keep.log\n");
  GitignoreChain chain;
  const std::string r = t.str();
  EXPECT_TRUE(chain.is_ignored(t / "a/x.log", false, r));
  EXPECT_FALSE(chain.is_ignored(t / "a", true, r));
  EXPECT_FALSE(chain.is_ignored(t / "a/keep.log", false, r));
  EXPECT_TRUE(chain.is_ignored(t / "a/other.log", false, r));
  EXPECT_TRUE(chain.is_ignored(t / "keep.log", false, r));
  // Directory-only rules, and only the entry itself counts, not an ignored ancestor.
  EXPECT_TRUE(chain.is_ignored(t / "out", true, r));
  EXPECT_FALSE(chain.is_ignored(t / "out", false, r));
  EXPECT_FALSE(chain.is_ignored(t / "out/x.o", false, r));
  // The root itself, paths outside it, and the same path spelt with extra separators.
  EXPECT_FALSE(chain.is_ignored(r, false, r));
  EXPECT_FALSE(chain.is_ignored("/elsewhere/x.log", false, r));
  EXPECT_TRUE(chain.is_ignored(r + "//a///x.log", false, r + "/"));
}

TEST(GitignoreChain, RootBoundsTheFilesAndComponentsCompareWhole) {
  TempDir t;
  put(t / ".gitignore", "x\n");
  put(t / "ab/x", "");
  GitignoreChain chain;
  EXPECT_FALSE(chain.is_ignored(t / "ab/x", false, t / "ab"));  // the parent's file is above the root
  EXPECT_FALSE(chain.is_ignored(t / "ab/x", false, t / "a"));   // /…/ab does not start with /…/a
  EXPECT_TRUE(chain.is_ignored(t / "ab/x", false, t.str()));
}

TEST(GitignoreChain, CachesUntilCleared) {
  TempDir t;
  GitignoreChain chain;
  EXPECT_FALSE(chain.is_ignored(t / "x.tmp", false, t.str()));
  put(t / ".gitignore", "*.tmp\n");
  EXPECT_FALSE(chain.is_ignored(t / "x.tmp", false, t.str()));
  chain.clear();
  EXPECT_TRUE(chain.is_ignored(t / "x.tmp", false, t.str()));
  put(t / ".gitignore", "");
  EXPECT_TRUE(chain.is_ignored(t / "x.tmp", false, t.str()));
  chain.clear();
  EXPECT_FALSE(chain.is_ignored(t / "x.tmp", false, t.str()));
}

TEST(GitignoreChain, WhatCountsAsTheFile) {
  TempDir t;
  fs::create_directories(t / "d/.gitignore");
  put(t / "rules", "*.o\n");
  fs::create_directories(t / "l");
  fs::create_symlink(t / "rules", t / "l/.gitignore");
  put(t / "bom/.gitignore", "\xEF\xBB\xBF*.a\n*.b\n");
  put(t / "bad/.gitignore", "*.a\n\xFF\xFE\n*.b\n");
  GitignoreChain chain;
  EXPECT_FALSE(chain.is_ignored(t / "d/x.o", false, t / "d"));
  EXPECT_TRUE(chain.is_ignored(t / "l/x.o", false, t / "l"));
  EXPECT_TRUE(chain.is_ignored(t / "bom/x.a", false, t / "bom"));
  EXPECT_TRUE(chain.is_ignored(t / "bom/x.b", false, t / "bom"));
  EXPECT_TRUE(chain.is_ignored(t / "bad/x.a", false, t / "bad"));
  EXPECT_FALSE(chain.is_ignored(t / "bad/x.b", false, t / "bad"));  // reading stopped at the bad line
  // A FIFO put in the file's place after the chain looked is not waited on: it has no rules.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(Gitignore::from_file(t / "fifo").empty());
  // A file past what any rules file needs (here mostly a hole) is not read into memory: it counts
  // as one that cannot be read, and has no rules.
  put(t / "huge", "*.o\n");
  ASSERT_EQ(::truncate((t / "huge").c_str(), off_t{1} << 30), 0);
  EXPECT_TRUE(Gitignore::from_file(t / "huge").empty());
}

// A file past what is read has no rules, and the chain says so once, naming it: its rules were
// dropped without a word.
TEST(GitignoreChain, AFileTooLargeToReadIsReported) {
  TempDir t;
  put(t / "big/.gitignore", "*.o\n");
  ASSERT_EQ(::truncate((t / "big/.gitignore").c_str(), off_t{1} << 30), 0);
  log::Capture logs;
  GitignoreChain chain;
  EXPECT_FALSE(chain.is_ignored(t / "big/x.o", false, t / "big"));
  EXPECT_FALSE(chain.is_ignored(t / "big/y.o", false, t / "big"));
  EXPECT_EQ(logs.messages(log::Level::Warn),
            std::vector<std::string>{t / "big/.gitignore" + ": it is larger than 16 MiB; none of its rules apply"});
}

}  // namespace
}  // namespace wexo::host
