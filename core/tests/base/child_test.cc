#include "base/child.h"
#include "child_support.h"
#include "clocks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace wexo::proc {
namespace {

using namespace std::chrono_literals;

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

Command sh(std::string script) { return std::move(Command("sh").arg("-c").arg(std::move(script))); }

// More than any child here writes.
constexpr std::size_t kPlenty = 64 << 20;

// How long a test waits for what should come at once before it calls it a hang: room for a
// loaded machine and the sanitizers.
constexpr auto kHangGuard = hang_guard(60s);

TEST(OutputWithin, CollectsStatusAndBothStreams) {
  Command c = sh("printf x >&2; exit 3");
  auto out = output_within(c, 30s, kPlenty);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status.code(), 3);
  EXPECT_EQ(text(out->stdout_bytes), "");
  EXPECT_EQ(text(out->stderr_bytes), "x");

  // Standard input is the null device: a read sees end of file at once.
  Command reads = sh("read line; echo \"read=$?\"; echo oops >&2");
  out = output_within(reads, 30s, kPlenty);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(text(out->stdout_bytes), "read=1\n");
  EXPECT_EQ(text(out->stderr_bytes), "oops\n");
}

TEST(OutputWithin, DrainsLargeOutputOfBothStreams) {
  // Far more than a pipe holds on each stream: the child would block if either were not read.
  Command c = sh("head -c 5000000 /dev/zero; head -c 3000000 /dev/zero >&2");
  auto out = output_within(c, 60s, kPlenty);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->stdout_bytes.size(), 5000000u);
  EXPECT_EQ(out->stderr_bytes.size(), 3000000u);
}

// Each stream keeps what the caller asked for; a child that writes more to either is killed at
// once, long before its time limit (each writer here would otherwise sleep past it), and the call
// fails. Exactly the bound is kept whole.
TEST(OutputWithin, KillsAChildThatWritesPastTheBound) {
  struct Case {
    std::string script;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"head -c 1000 /dev/zero; head -c 1000 /dev/zero >&2", std::nullopt},
      {"head -c 1001 /dev/zero; exec sleep 60", "sh wrote more than 1000 bytes to its standard output"},
      {"head -c 1001 /dev/zero >&2; exec sleep 60", "sh wrote more than 1000 bytes to its standard error"},
  };
  for (const Case& c : cases) {
    Command child = sh(c.script);
    auto out = output_within(child, 30s, 1000);
    if (!c.error) {
      ASSERT_TRUE(out) << out.error().to_string();
      EXPECT_EQ(out->stdout_bytes.size(), 1000u);
      EXPECT_EQ(out->stderr_bytes.size(), 1000u);
      continue;
    }
    ASSERT_FALSE(out) << c.script;
    EXPECT_EQ(out.error().kind(), ErrorKind::FileTooLarge) << c.script;
    EXPECT_EQ(out.error().to_string(), *c.error);
  }
}

// A caller that does not rely on standard error lets its excess go: the child runs on, the first
// bytes are kept, and standard output is bounded as before. Standard error without end is still
// stopped, at 16 times the bound.
TEST(OutputWithin, DroppedExcessErrorKeepsItsStartAndTheRun) {
  Command loud = sh("head -c 16000 /dev/zero | tr '\\0' e >&2; echo done");
  auto out = output_within(loud, 30s, 1000, ExcessError::Dropped);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(text(out->stdout_bytes), "done\n");
  EXPECT_EQ(text(out->stderr_bytes), std::string(1000, 'e'));

  Command chatty = sh("head -c 1001 /dev/zero; exec sleep 60");
  out = output_within(chatty, 30s, 1000, ExcessError::Dropped);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "sh wrote more than 1000 bytes to its standard output");

  Command endless = sh("head -c 16001 /dev/zero >&2; exec sleep 60");
  out = output_within(endless, 30s, 1000, ExcessError::Dropped);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "sh wrote more than 16000 bytes to its standard error");
}

TEST(OutputWithin, KillsAChildStillRunningAtTheLimit) {
  // A limit of zero kills a child that has not exited by the first check.
  Command c("sleep");
  c.arg("30");
  auto out = output_within(c, 0s, kPlenty);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), ErrorKind::TimedOut);
  EXPECT_EQ(out.error().to_string(), "sleep did not finish within 0ns");

  // The program is named as it was given (not as found), made valid text.
  const std::string link = testing::TempDir() + "wexo-sl\xFF" "eep";
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink("/bin/sleep", link.c_str()), 0);
  Command named(link);
  named.arg("30");
  EXPECT_EQ(output_within(named, 0s, kPlenty).error().to_string(),
            testing::TempDir() + "wexo-sl\uFFFD" "eep did not finish within 0ns");
  ::unlink(link.c_str());
}

TEST(OutputWithin, ReturnsTheStartError) {
  Command c("/nonexistent/wexo-no-such-program");
  auto out = output_within(c, 30s, kPlenty);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(out.error().to_string(), "No such file or directory (os error 2)");

  Command bare("wexo-no-such-program-either");
  EXPECT_EQ(output_within(bare, 30s, kPlenty).error().kind(), ErrorKind::NotFound);

  const std::string plain_file = testing::TempDir() + "wexo-child-test-not-executable";
  ASSERT_TRUE(write_all(UniqueFd(::creat(plain_file.c_str(), 0644)).get(), "echo hi\n"));
  Command not_exec(plain_file);
  EXPECT_EQ(output_within(not_exec, 30s, kPlenty).error().kind(), ErrorKind::PermissionDenied);
  ::unlink(plain_file.c_str());

  // A NUL byte anywhere would cut the text short and run something else: nothing starts.
  const std::string nul("x\0y", 3);
  Command in_program("sh" + nul), in_arg = sh("exit 0"), in_env = sh("exit 0"), in_cwd = sh("exit 0");
  in_arg.arg(nul);
  in_env.set_env("WEXO_CHILD_TEST", nul);
  in_cwd.cwd = "/" + nul;
  for (Command* c : {&in_program, &in_arg, &in_env, &in_cwd}) {
    auto r = output_within(*c, 30s, kPlenty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().to_string(), "nul byte found in provided data");
  }
}

pid_t pid_in(const std::string& file) { return child_support::pid_in(file, kHangGuard); }

// Whether the process runs (a zombie, killed and not yet reaped by its new parent, does not).
bool runs(pid_t pid) {
  const auto fields = proc_stat_fields(pid);
  return fields && !fields->starts_with("Z") && !fields->empty();
}

// True once `pid` no longer runs, looked at again and again for at most the hang guard.
bool ends(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (runs(pid)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string scratch_file(const std::string& name) {
  const std::string path = testing::TempDir() + name + "-" + std::to_string(::getpid());
  ::unlink(path.c_str());
  return path;
}

// The child's end ends the call, at once, however long what it started goes on holding its
// output open (a job started in the background, as hooks start one); that job is not ended.
TEST(OutputWithin, EndsWithTheChildNotWithWhatItLeftRunning) {
  const std::string file = scratch_file("wexo-child-left");
  Command c = sh("echo out; echo err >&2; sleep 3600 & echo $! > '" + file + "'");
  auto call = std::async(std::launch::async, [&] { return output_within(c, 3600s, kPlenty); });
  const pid_t left = pid_in(file);
  ASSERT_GT(left, 0);
  const bool ended = call.wait_for(kHangGuard) == std::future_status::ready;
  EXPECT_TRUE(runs(left));
  ::kill(left, SIGKILL);  // lets a call that waits for the job's end go on
  ASSERT_TRUE(ended) << "the call waited for the job the child left running";
  auto out = call.get();
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(text(out->stdout_bytes), "out\n");
  EXPECT_EQ(text(out->stderr_bytes), "err\n");
}

// At the limit, what the child started goes with it: the whole group is ended.
TEST(OutputWithin, AtTheLimitEndsWhatTheChildStartedToo) {
  const std::string file = scratch_file("wexo-child-group");
  // The limit must fall after the shell has started its job: a run whose limit came first shows
  // nothing, and the next is given a longer one, so that a slow machine costs only time.
  pid_t started = 0;
  for (const auto limit : {2s, 10s, 60s, 300s}) {
    Command c = sh("sleep 3600 & echo $! > '" + file + "'; exec sleep 3600");
    auto out = output_within(c, limit, kPlenty);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::TimedOut);
    started = child_support::pid_in(file, 0s);
    if (started > 0) break;
  }
  ASSERT_GT(started, 0) << "the shell did not start its job within any of the limits";
  const bool ended = ends(started);
  if (!ended) ::kill(started, SIGKILL);
  EXPECT_TRUE(ended) << "the child's job outlived it";
}

// The child runs in a process group of its own, out of reach of the terminal's signals: those
// this process gets are passed on to it, and then act here as they did before (an interrupt
// still ends this process, by that signal).
TEST(OutputWithinDeathTest, PassesAnInterruptOnToTheChild) {
  const std::string file = scratch_file("wexo-child-interrupted");
  EXPECT_EXIT(
      {
        // A run started in the background of a script has interrupts ignored, which are then
        // rightly not passed on; here one must act.
        std::signal(SIGINT, SIG_DFL);
        std::thread interrupt([&] {
          if (pid_in(file) > 0) ::kill(::getpid(), SIGINT);
        });
        // The child keeps none of the death test's own descriptors, whose end its parent awaits.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        Command c = sh("echo $$ > '" + file + "'; exec sleep 3600");
        (void)output_within(c, kHangGuard, kPlenty);  // an interrupt not passed on ends it so
        interrupt.join();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
  const pid_t child = pid_in(file);
  ASSERT_GT(child, 0);
  const bool ended = ends(child);
  if (!ended) ::kill(child, SIGKILL);
  EXPECT_TRUE(ended) << "the interrupt did not reach the child";
}

TEST(Spawn, AppliesEnvironmentAndWorkingDirectory) {
  ::setenv("WEXO_CHILD_TEST_DROP", "present", 1);
  Command c = sh("echo \"$WEXO_CHILD_TEST_SET|${WEXO_CHILD_TEST_DROP-unset}|$(pwd)\"");
  c.set_env("WEXO_CHILD_TEST_SET", "one").set_env("WEXO_CHILD_TEST_SET", "two").remove_env("WEXO_CHILD_TEST_DROP");
  c.cwd = "/tmp";
  auto out = output_within(c, 30s, kPlenty);
  ASSERT_TRUE(out);
  EXPECT_EQ(text(out->stdout_bytes), "two|unset|/tmp\n");

  // The child's PATH decides where a bare program name is found.
  Command found("sh");
  found.env_clear = true;
  found.set_env("PATH", "/nonexistent:/bin");
  found.arg("-c").arg("echo $PATH");
  out = output_within(found, 30s, kPlenty);
  ASSERT_TRUE(out);
  EXPECT_EQ(text(out->stdout_bytes), "/nonexistent:/bin\n");
}

TEST(ExitStatus, Describes) {
  Command c = sh("kill -9 $$");
  auto out = output_within(c, 30s, kPlenty);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status.signal(), SIGKILL);
  EXPECT_FALSE(out->status.code());
  EXPECT_EQ(out->status.to_string(), "signal: 9 (SIGKILL)");
  EXPECT_EQ(ExitStatus{3 << 8}.to_string(), "exit status: 3");
}

TEST(DurationText, UsesTheLargestWholeUnit) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {30s, "30s"}, {1500ms, "1.5s"}, {1s + 1ns, "1.000000001s"}, {250ms, "250ms"}, {1ms + 500us, "1.5ms"},
      {999us, "999\u00B5s"}, {1500ns, "1.5\u00B5s"}, {12ns, "12ns"}, {0ns, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.d), c.text);
}

}  // namespace
}  // namespace wexo::proc
