// The `wexo` program end to end: exit statuses, and how standard output behaves when it cannot
// be written; in process, the address context and the printing of a report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "entry.h"
#include "wexo_run_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::RunOptions;
using testing::run_wexo;

TEST(Program, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exactly, or a prefix when it ends in "..."
  };
  const std::vector<Case> cases = {
      {{"--json", "pane", "ls", "-q"}, 1, "wexo: could not reach the wexo server on this machine..."},
      {{"exec", "%3", "--", "true"}, 1, "wexo: observing pane %3: could not reach the wexo server on this machine..."},
      {{"-m", "box"}, 1, "wexo: `wexo [PATH]` controls the GUI on this machine and cannot be combined with -m box\n"},
      {{"ls", "extra"}, 2, "error: unexpected argument 'extra' found\n\nUsage: wexo ls [OPTIONS]\n\nFor more information, try '--help'.\n"},
      {{"ls", "--version"}, 2, "error: unexpected argument '--version' found..."},
      {{"send", "%3", "hi", "--stdin"}, 2, "error: the argument '[TEXT]' cannot be used with '--stdin'..."},
      {{"--version"}, 0, ""},
      {{"tab", "-h"}, 0, ""},
  };
  for (const Case& c : cases) {
    auto r = run_wexo(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// Runs `wexo` with WEXO_PANE and WEXO_WS as given (unset when absent) and expects it to fail with
// exactly `err`: every verb fails for now, after its target is resolved.

TEST(Program, StandardOutputFailures) {
  auto full = run_wexo({"--version"}, RunOptions{.stdout_path = "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "wexo: writing to stdout: No space left on device (os error 28)\n");

  // A parent that ignores SIGPIPE does not stop a closed pipe from ending the process.
  auto killed = run_wexo({"--version"}, RunOptions{.stdout_closed_pipe = true, .ignore_sigpipe = true});
  EXPECT_EQ(killed.signal, SIGPIPE);

  // When the signal cannot arrive, the broken pipe ends the process quietly with status 0.
  auto blocked = run_wexo({"--version"}, RunOptions{.stdout_closed_pipe = true, .block_sigpipe = true});
  EXPECT_EQ(blocked.signal, 0);
  EXPECT_EQ(blocked.status, 0);
  EXPECT_EQ(blocked.err, "");
}

// A standard stream that is closed when `wexo` starts stays closed: no descriptor that it opens
// (its control socket first) takes the number, so a verb's output never goes into the socket and
// standard input is never read from it. A write to the closed output fails as on any closed
// descriptor, and the verb says so and ends with 1, whatever the server answered.
TEST(Program, ClosedStandardStreamsStayClosed) {
  testing::Standin s;
  const std::string pane = "%" + std::to_string(s.spawn_pane("sleep", {"600"}));
  s.new_workspace("work");
  struct Case {
    std::vector<std::string> args;
    int closed;
    std::string err;
  };
  const std::string no_output = "wexo: writing to stdout: Bad file descriptor (os error 9)\n";
  const Case cases[] = {
      {{"ls"}, 1, no_output},
      {{"status"}, 1, no_output},
      {{"pane", "ls", "--all"}, 1, no_output},
      {{"--json", "doctor"}, 1, no_output},
      {{"send", pane, "--stdin"}, 0, "wexo: reading stdin: Bad file descriptor (os error 9)\n"},
  };
  for (const Case& c : cases) {
    auto options = testing::options_in(s.dir());
    options.closed = {c.closed};
    auto r = testing::finish_wexo_within(testing::start_wexo(c.args, options), hang_guard(std::chrono::seconds(30)));
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    // The server took nothing that was meant for the stream as a request of the connection.
    EXPECT_EQ(s.wexo({"status", "-q"}).status, 0) << c.args[0];
  }
}

// ---- in-process: the address context and the printing of a report ----------------------------

TEST(ProgramInProcess, AddressContextCountsEmptyAndNonUnicodeValuesAsUnset) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt}, {"", std::nullopt}, {"%\xff", std::nullopt}, {" %7 ", " %7 "}, {"%7", "%7"}};
  for (const Case& c : cases) {
    for (const char* name : {"WEXO_PANE", "WEXO_WS", "WEXO_CONFIG_DIR"}) {
      if (c.value) {
        ::setenv(name, c.value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    Context ctx = read_context();
    EXPECT_EQ(ctx.pane, c.expected);
    EXPECT_EQ(ctx.ws, c.expected);
    EXPECT_EQ(ctx.config_dir, c.expected);
  }
  for (const char* name : {"WEXO_PANE", "WEXO_WS", "WEXO_CONFIG_DIR"}) ::unsetenv(name);
}

// What `emit` writes to standard output, run in a child so the test's own output is untouched.
std::string emitted(std::string_view text, std::optional<std::string_view> json_line, bool json, bool quiet) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    emit(text, json_line, json, quiet);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

TEST(ProgramInProcess, EmitPrintsTextOrOneJsonLineAndNothingWhenQuiet) {
  struct Case {
    std::string text;
    std::optional<std::string> json_line;
    bool json, quiet;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a\nb", "{\"a\":1}", false, false, "a\nb\n"},
      {"a\n", "{\"a\":1}", false, false, "a\n"},
      {"", "{\"a\":1}", false, false, ""},
      {"a", "{\"a\":1}", true, false, "{\"a\":1}\n"},
      {"a", std::nullopt, true, false, ""},
      {"a", "{\"a\":1}", true, true, ""},
      {"a", "{\"a\":1}", false, true, ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> line;
    if (c.json_line) line = *c.json_line;
    EXPECT_EQ(emitted(c.text, line, c.json, c.quiet), c.out) << c.text << " json=" << c.json << " quiet=" << c.quiet;
  }
}

}  // namespace
}  // namespace wexo::cli
