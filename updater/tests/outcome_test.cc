#include "outcome.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fs.h"

namespace wexo::updater {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/wexo-out.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

using OutcomeFile = Scratch;

TEST_F(OutcomeFile, IsCompactJsonWithDetailOnlyOnFailure) {
  ASSERT_TRUE(write_outcome(dir / "r.json", {"1.2.3", true, std::nullopt}));
  EXPECT_EQ(slurp(dir / "r.json"), R"({"version":"1.2.3","ok":true})");
  ASSERT_TRUE(write_outcome(dir / "r.json", {"1.2.3", false, "bad \"x\"\nnext"}));
  EXPECT_EQ(slurp(dir / "r.json"), R"({"version":"1.2.3","ok":false,"detail":"bad \"x\"\nnext"})");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(OutcomeFile, ReplacesTheFileALinkLeadsToAndKeepsTheLink) {
  fs::create_directories(dir / "real");
  fs::create_symlink("real/target.json", dir / "link.json");          // relative to the link's folder
  fs::create_symlink(dir / "link.json", dir / "outer.json");         // a chain
  ASSERT_TRUE(write_outcome(dir / "outer.json", {"2", true, std::nullopt}));
  EXPECT_TRUE(fs::is_symlink(dir / "outer.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(slurp(dir / "real/target.json"), R"({"version":"2","ok":true})");
}

TEST_F(OutcomeFile, CutsAChainOfLinksAfterFortySteps) {
  // l0 -> l1 -> ... -> l41 -> end: after 40 steps l40, itself a link, is replaced.
  for (int i = 0; i <= 41; ++i)
    fs::create_symlink(i == 41 ? "end" : "l" + std::to_string(i + 1), dir / ("l" + std::to_string(i)));
  ASSERT_TRUE(write_outcome(dir / "l0", {"3", true, std::nullopt}));
  EXPECT_FALSE(fs::is_symlink(dir / "l40"));
  EXPECT_TRUE(fs::is_symlink(dir / "l39"));
  EXPECT_FALSE(fs::exists(dir / "end"));
}

TEST_F(OutcomeFile, NeverWritesThroughALinkPlantedAtTheTemporaryName) {
  fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir / (".r.json.tmp." + std::to_string(getpid())));
  ASSERT_TRUE(write_outcome(dir / "r.json", {"4", true, std::nullopt}));
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(slurp(dir / "r.json"), R"({"version":"4","ok":true})");
}

TEST_F(OutcomeFile, FailureInAMissingFolderGoesToTheLog) {
  fs::path missing = dir / "nope" / "r.json";
  EXPECT_EQ(write_outcome(missing, {"5", true, std::nullopt}).error().to_string(),
            "No such file or directory (os error 2)");
  report_outcome(missing, dir / "log", "5", std::nullopt);
  EXPECT_EQ(slurp(dir / "log"), "could not record the update outcome at " + missing.native() +
                                    ": No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(dir / "nope"));
  report_outcome(std::nullopt, dir / "log2", "5", "x");
  EXPECT_FALSE(fs::exists(dir / "log2"));
}

// A name too long to carry the temporary file's prefix and suffix within NAME_MAX still takes
// its outcome.
TEST_F(OutcomeFile, ALongNameIsWrittenAllTheSame) {
  const fs::path target = dir / std::string(250, 'r');
  ASSERT_TRUE(write_outcome(target, {"6", true, std::nullopt}));
  EXPECT_EQ(slurp(target), R"({"version":"6","ok":true})");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
}

// An outcome that cannot be written (here the file size limit, as a full disk would) leaves no
// temporary file, and no earlier outcome that would pass for this run's.
TEST_F(OutcomeFile, AWriteThatFailsLeavesNothingBehind) {
  const fs::path target = dir / "r.json";
  ASSERT_TRUE(write_outcome(target, {"7", true, std::nullopt}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0};
    signal(SIGXFSZ, SIG_IGN);
    _exit(setrlimit(RLIMIT_FSIZE, &none) == 0 && !write_outcome(target, {"8", false, "x"}) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0) << "a file was left";
}

using UpdateLog = Scratch;

TEST_F(UpdateLog, CreatesItsFolderAndAppendsAcrossRuns) {
  fs::path log = dir / "a" / "b" / "update.log";
  log_line(log, "first");
  log_line(log, "second");
  EXPECT_EQ(slurp(log), "first\nsecond\n");
  log_line(dir / "update.log" / "under-a-file", "dropped");  // cannot be written: silently dropped
}

using RemovePath = Scratch;

TEST_F(RemovePath, NeverFollowsALinkBelowThePath) {
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "precious") << "x";
  fs::create_directories(dir / "stage" / "deep");
  std::ofstream(dir / "stage" / "deep" / "f") << "y";
  fs::create_directory_symlink(dir / "outside", dir / "stage" / "deep" / "link");
  ASSERT_TRUE(remove_path(dir / "stage"));
  EXPECT_FALSE(fs::exists(dir / "stage"));
  EXPECT_TRUE(fs::exists(dir / "outside" / "precious"));
}

// A tree deeper than the folders it keeps open, with files and folders beside the way down and
// a link out of it far below, is removed without anything it leads to.
TEST_F(RemovePath, RemovesADeepTreeWithoutFollowingItsLinks) {
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "precious") << "x";
  fs::path at = dir / "stage";
  for (int i = 0; i < 60; ++i) {
    fs::create_directories(at / "side" / "more");
    std::ofstream(at / "f") << i;
    if (i == 45) fs::create_directory_symlink(dir / "outside", at / "link");
    at /= "d";
  }
  fs::create_directories(at);
  ASSERT_TRUE(remove_path(dir / "stage"));
  EXPECT_FALSE(fs::exists(dir / "stage"));
  EXPECT_TRUE(fs::exists(dir / "outside" / "precious"));
}

TEST_F(RemovePath, RemovesFilesAndIgnoresWhatIsNotThere) {
  std::ofstream(dir / "f") << "x";
  ASSERT_TRUE(remove_path(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_TRUE(remove_path(dir / "absent"));
  fs::create_symlink(dir / "absent", dir / "dangling");
  EXPECT_TRUE(remove_path(dir / "dangling"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

// Sizes in messages: bytes below a KiB, else the largest unit that keeps a whole part, its tenths
// rounded down (free room is never shown as more than there is) or up (a need is never shown as
// less), so that a need just above the room never reads as that room.
TEST(SizeText, PicksTheUnitAndRoundsAsAsked) {
  const struct {
    std::uint64_t bytes;
    const char* down;
    const char* up;
  } cases[] = {
      {0, "0 bytes", "0 bytes"},
      {1023, "1023 bytes", "1023 bytes"},
      {1024, "1.0 KiB", "1.0 KiB"},
      {1535, "1.4 KiB", "1.5 KiB"},
      {1024 * 1024 - 1, "1023.9 KiB", "1.0 MiB"},
      {359661568, "343.0 MiB", "343.0 MiB"},
      {359661569, "343.0 MiB", "343.1 MiB"},
      {8703180, "8.2 MiB", "8.3 MiB"},
      {5ull << 40, "5.0 TiB", "5.0 TiB"},
      {~0ull, "15.9 EiB", "16.0 EiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_text(c.bytes), c.down) << c.bytes;
    EXPECT_EQ(size_text(c.bytes, Rounding::Up), c.up) << c.bytes;
  }
}

// A file system's room as fstatvfs tells it: none where it tells no size or no block size, so
// that such a file system is never taken for a full one; a figure past 64 bits as the most.
TEST(RoomOf, TellsNothingWhereTheFileSystemDoesAndNeverWrapsAround) {
  const struct {
    const char* name;
    unsigned long frsize, bsize;
    fsblkcnt_t blocks, avail;
    std::optional<std::uint64_t> block, free;
  } cases[] = {
      {"blocks of the fragment size", 1024, 4096, 100, 10, 1024, 10240},
      {"no fragment size: the block size", 0, 4096, 100, 10, 4096, 40960},
      {"full", 4096, 4096, 100, 0, 4096, 0},
      {"no size at all", 4096, 4096, 0, 0, std::nullopt, std::nullopt},
      {"no block size", 0, 0, 100, 10, std::nullopt, std::nullopt},
      {"more free than 64 bits hold", 4096, 4096, ~fsblkcnt_t{0}, ~fsblkcnt_t{0}, 4096, ~std::uint64_t{0}},
  };
  for (const auto& c : cases) {
    struct statvfs vfs {};
    vfs.f_frsize = c.frsize;
    vfs.f_bsize = c.bsize;
    vfs.f_blocks = c.blocks;
    vfs.f_bavail = c.avail;
    const std::optional<Room> room = room_of(vfs);
    ASSERT_EQ(room.has_value(), c.block.has_value()) << c.name;
    if (room) {
      EXPECT_EQ(room->block, *c.block) << c.name;
      EXPECT_EQ(room->free, *c.free) << c.name;
    }
  }
}

}  // namespace
}  // namespace wexo::updater
