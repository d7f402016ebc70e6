/*
 * Checks how a client finds a local server's control socket, learns who holds the server's seat,
 * and tidies up after it. The path tests set environment variables and compare the result, or the
 * error text, with a table. The seat and pid tests work on real files in a scratch configuration
 * directory. There a held lock, not the file's text, marks a seat as taken, so tests that need a
 * holder keep its descriptor open across the call under test. The last test covers only the
 * formatting of byte counts.
 */
#include "local_server/housekeeping.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/socket_path.h"
#include "server_standin.h"

namespace wexo::local_server {
namespace {

using namespace testing;

// A directory "/" followed by (len - 1) letters.
std::string dir_of(std::size_t len) { return "/" + std::string(len - 1, 'c'); }

TEST(ControlSocketPath, FromTheEnvironmentOrTheConfigurationDirectory) {
  const std::string dir87 = dir_of(87);  // + "/control.sock" = exactly 100 bytes
  const std::string dir88 = dir_of(88);
  // The hash is taken from the configuration directory, not from the directory the socket lands
  // in. The name is 34 bytes, so "/r/" gives a path of 37, while the 90-byte directory gives 90 +
  // 1 + 34 = 125 and is passed over.
  const std::string name88 = "wexo-" + protocol::socket_hash_hex(dir88) + "-control.sock";
  const std::string long_dir = dir_of(90);
  const std::string too_long = "/" + std::string(120, 's');
  struct Case {
    const char* what;
    std::optional<std::string> sock, config, runtime, tmp;
    std::string want;
  } cases[] = {
      {"named outright, however long", too_long, "/c", "/r", "/t", too_long},
      {"named empty: the directory decides", "", "/c", "/r", "/t", "/c/control.sock"},
      {"a trailing separator is not doubled", {}, "/c/", "/r", "/t", "/c/control.sock"},
      {"100 bytes fit", {}, dir87, "/r", "/t", dir87 + "/control.sock"},
      {"101 bytes go to the runtime dir", {}, dir88, "/r", "/t", "/r/" + name88},
      {"an empty runtime dir is skipped", {}, dir88, "", "/t", "/t/" + name88},
      {"a runtime dir too long falls to TMPDIR", {}, dir88, long_dir, "/t", "/t/" + name88},
      {"no runtime dir and no TMPDIR: /tmp", {}, dir88, {}, {}, "/tmp/" + name88},
      {"an empty TMPDIR is /tmp, never a relative path", {}, dir88, {}, "", "/tmp/" + name88},
      {"nothing short enough", {}, dir88, long_dir, long_dir,
       "no directory short enough for a control socket (100-byte sun_path limit); set WEXO_CONTROL_SOCK to one "
       "that is"},
      {"no configuration directory", {}, {}, "/r", "/t", "no config directory to place the control socket in"},
  };
  for (const auto& c : cases) {
    // HOME is cleared in each case as well, or the home directory of whoever runs the tests could
    // supply a configuration directory where the case wants none.
    ScopedEnv sock("WEXO_CONTROL_SOCK", c.sock), config("WEXO_CONFIG_DIR", c.config), home("HOME", std::nullopt),
        runtime("XDG_RUNTIME_DIR", c.runtime), tmp("TMPDIR", c.tmp);
    auto path = control_socket_path();
    if (path) {
      EXPECT_EQ(path->native(), c.want) << c.what;
    } else {
      // In the failing cases `want` holds the error's text instead of a path.
      EXPECT_EQ(path.error().kind(), ErrorKind::Other) << c.what;
      EXPECT_EQ(path.error().to_string(), c.want) << c.what;
    }
  }
}

TEST(ControlSocketPath, FallbackSharesItsDigitsWithThePaneSocket) {
  const std::string dir = dir_of(120);
  ScopedEnv sock("WEXO_CONTROL_SOCK", std::nullopt), config("WEXO_CONFIG_DIR", dir), runtime("XDG_RUNTIME_DIR", "/r");
  auto control = control_socket_path();
  ASSERT_TRUE(control);
  // The first 21 characters are "wexo-" and the 16 digits. At 120 bytes the directory is too long
  // for either socket's plain name, so both names carry the hash, and it has to be the same one.
  auto pane = protocol::pane_socket_path_in(dir, protocol::SocketEnv::current()).filename().native();  // wexo-{16}.sock
  EXPECT_EQ(control->filename().native(), pane.substr(0, 21) + "-control.sock");
}

// The seat lock's content, and whether another open file holds it, against what holder_pid says.
TEST(SeatHolder, OnlyAHeldSeatNamesItsPid) {
  ScratchConfig config;
  struct Case {
    std::string content;
    bool held;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"4242", false, std::nullopt},  // the content alone proves nothing
      {"4242", true, 4242},
      {" 4242\n", true, 4242},
      {"+17", true, 17},
      {"4294967295", true, 4294967295u},
      {"4294967296", true, std::nullopt},
      {"0", true, std::nullopt},
      {"1", true, std::nullopt},
      {"-7", true, std::nullopt},
      {"42x", true, std::nullopt},
      {"4 2", true, std::nullopt},
      {"+", true, std::nullopt},
      {"", true, std::nullopt},
      {"\xff" "42", true, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(config.lock(), c.content);
    // The descriptor lives for one iteration, so its lock is gone before the next case rewrites
    // the file. 4294967295 is the largest pid that fits 32 bits; one more is refused, not wrapped
    // to 0.
    UniqueFd holder = c.held ? hold_seat(config.lock(), c.content) : UniqueFd();
    EXPECT_EQ(singleton::holder_pid(), c.want) << '"' << c.content << "\" held " << c.held;
  }
}

TEST(SeatHolder, AbsentLockOrDirectoryIsAFreeSeat) {
  ScratchConfig config;
  EXPECT_EQ(singleton::holder_pid(), std::nullopt);
  EXPECT_FALSE(fs::exists(config.lock()));  // never created by the client
  ScopedEnv no_dir("WEXO_CONFIG_DIR", std::nullopt), no_home("HOME", std::nullopt);
  EXPECT_EQ(singleton::holder_pid(), std::nullopt);
}

// Unlike the seat's holder, a pid record may say 0 or 1. Surrounding blanks and a plus sign are
// accepted in both.
TEST(PidRecord, ReadsAnyPidIncludingLowOnes) {
  ScratchConfig config;
  EXPECT_EQ(pidfile::read(), std::nullopt);  // absent
  struct Case {
    std::string content;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"1", 1},   {"0", 0},   {"+17", 17}, {"\t42 \n", 42}, {"4294967296", std::nullopt}, {"-1", std::nullopt},
      {"x", std::nullopt},    {"", std::nullopt},           {"\xff", std::nullopt},
      // A pid record holds a few bytes: one of more than 64 is no record.
      {"42" + std::string(62, ' '), 42}, {"42" + std::string(63, ' '), std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(config.pid(), c.content);
    EXPECT_EQ(pidfile::read(), c.want) << '"' << c.content << '"';
  }
}

TEST(PidRecord, RemovalDeletesOnlyTheRecordAndIgnoresFailures) {
  ScratchConfig config;
  write_file(config.pid(), "42");
  write_file(config.lock(), "42");
  pidfile::remove();
  EXPECT_FALSE(fs::exists(config.pid()));
  EXPECT_TRUE(fs::exists(config.lock()));
  pidfile::remove();  // already gone: no complaint

  write_file(config.pid(), "42");
  // The variables go only after the file is written, so the record still exists at its old path
  // and a stray removal would show.
  ScopedEnv no_dir("WEXO_CONFIG_DIR", std::nullopt), no_home("HOME", std::nullopt);
  pidfile::remove();  // no configuration directory: nothing to remove
  EXPECT_TRUE(fs::exists(config.pid()));
}

TEST(ClearSeatRecord, EmptiesAFreeSeatAndNeverCreatesOne) {
  ScratchConfig config;
  singleton::clear_record_if_free();
  EXPECT_FALSE(fs::exists(config.lock()));

  write_file(config.lock(), "4242\n");
  singleton::clear_record_if_free();
  ASSERT_TRUE(fs::exists(config.lock()));
  EXPECT_EQ(slurp(config.lock()), "");

  // A FIFO in its place, which no one reads, is left alone rather than waited on.
  fs::remove(config.lock());
  // Opening a FIFO for writing normally blocks until a reader appears, so a plain open here would
  // hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(config.lock().c_str(), 0600), 0);
  singleton::clear_record_if_free();
  EXPECT_TRUE(fs::is_fifo(config.lock()));

  // Nor is a link in its place followed: the file it leads to keeps its content.
  fs::remove(config.lock());
  const fs::path other = config.lock().parent_path() / "other";
  write_file(other, "4242\n");
  fs::create_symlink(other, config.lock());
  singleton::clear_record_if_free();
  EXPECT_EQ(slurp(other), "4242\n");
}

// The holder stays open past the call, so the wait for the seat has to give up by itself for this
// test to end.
TEST(ClearSeatRecord, LeavesASeatHeldThroughoutUntouched) {
  ScratchConfig config;
  UniqueFd holder = hold_seat(config.lock(), "4242\n");
  singleton::clear_record_if_free();
  EXPECT_EQ(slurp(config.lock()), "4242\n");
}

TEST(ClearSeatRecord, EmptiesASeatReleasedWhileItWaits) {
  ScratchConfig config;
  UniqueFd holder = hold_seat(config.lock(), "4242\n");
  // The release may come before the wait starts or during it; both orders must leave the file
  // empty.
  std::thread release([&] { holder.reset(); });
  // A limit far beyond the release, so the outcome cannot depend on scheduling.
  singleton::clear_record_if_free_within(std::chrono::seconds(60));
  // The thread uses `holder` by reference, so it is joined before that goes out of scope.
  release.join();
  EXPECT_EQ(slurp(config.lock()), "");
}

// The unit is chosen before rounding: 1048575 is below 1 MB, so it stays in KB and 1023.999 rounds
// to "1024 KB". One decimal is shown below 10 of a unit and none from 10 on, hence "10.0 KB" for
// 10239 but "10 KB" for 10240.
TEST(CompactBytes, UnitsAndPrecision) {
  struct Case {
    std::uint64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {10239, "10.0 KB"},  // 9.999 to one decimal
      {10240, "10 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {5000000, "4.8 MB"},
      {10485760, "10 MB"},
      {5ull << 30, "5.0 GB"},
      {1ull << 50, "1024 TB"},  // TB is the last unit
      {UINT64_MAX, "16777216 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(procstat::compact_bytes(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace wexo::local_server
