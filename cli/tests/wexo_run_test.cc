// `wexo run` end to end: a command in a pane of its own on the stand-in, streamed, its exit code
// passed through, the pane killed afterwards or, with --keep, filed into a new tab.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "regex_support.h"
#include "wexo_pane_io_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;

// The pane id of run's JSON report.
std::uint64_t pane_of(const std::string& json) {
  auto m = testing::search(json, "\\{\"pane\":([0-9]+),");
  if (!m) return 0;
  return std::stoull((*m)[1]);
}

void await_gone(const Standin& s, std::uint64_t pane) {
  const auto guard = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(60));
  while (testing::listed(s, pane) && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(testing::listed(s, pane)) << pane;
}

const std::string kNoCode =
    "wexo: the command exited but its real exit code could not be determined — exiting 1 as a stand-in, not as the "
    "command's own code\n";

TEST(Run, StreamsTheOutputPassesTheExitCodeAndKillsThePane) {
  Standin s;
  auto r = s.wexo({"run", "--", "sh", "-c", "echo out; exit 3"});
  EXPECT_EQ(r.out, "out\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 3);

  r = s.wexo({"--json", "run", "--", "sh", "-c", "printf 'a\\nb'; exit 3"});
  EXPECT_EQ(r.status, 3);
  const std::uint64_t pane = pane_of(r.out.substr(4));
  ASSERT_NE(pane, 0u) << r.out;
  EXPECT_EQ(r.out,
            "a\r\nb\n{\"pane\":" + std::to_string(pane) + ",\"exit\":3,\"exit_code_known\":true,\"kept\":false}\n");
  await_gone(s, pane);

  // The words reach the program as they are: no shell parses them.
  r = s.wexo({"run", "--cwd", "/tmp", "--", "sh", "-c", "pwd; echo \"$1\"", "-", "a  'b' $HOME"});
  EXPECT_EQ(r.out, "/tmp\r\na  'b' $HOME\r\n");
  EXPECT_EQ(r.status, 0);

  // A program ended by a signal has no exit code.
  r = s.wexo({"--json", "run", "--", "sh", "-c", "kill -9 $$"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(",\"exit\":1,\"exit_code_known\":false,\"kept\":false}"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, kNoCode);

  // A WEXO_WS that is no workspace id is ignored.
  r = s.wexo({"-q", "run", "--", "true"}, {{"WEXO_WS", "not-an-id"}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);

  // A program that cannot be run is refused by the server: there is no pane and no exit code.
  for (const std::string program : {"no-such-program", "/no/such/program"}) {
    r = s.wexo({"run", "--", program});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("wexo: spawning `" + program + "`: daemon refused Spawn: ")) << r.err;
    EXPECT_EQ(r.status, 1);
  }
}

// With --json the report is a line of its own, the last one, whatever the command's output ended
// with: where that did not end its line, a line feed comes first. The plain form and --quiet print
// the output alone, as it came.
TEST(Run, TheJsonReportIsALineOfItsOwnAfterTheOutput) {
  Standin s;
  struct Case {
    std::vector<std::string> options;
    std::string printf;
    std::string output;  // what precedes the report, or all there is without one
    bool report = true;
  };
  const std::vector<Case> cases = {
      {{"--json"}, "no-newline", "no-newline\n"},
      {{"--json"}, "line\\n", "line\r\n"},
      {{"--json"}, "", ""},
      {{}, "no-newline", "no-newline", false},
      {{"--json", "--quiet"}, "no-newline", "no-newline", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"run", "--", "printf", c.printf});
    auto r = s.wexo(args);
    SCOPED_TRACE(args.front() + " printf " + c.printf);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = c.output;
    if (c.report)
      expected += "{\"pane\":" + std::to_string(pane_of(r.out)) + ",\"exit\":0,\"exit_code_known\":true,"
                  "\"kept\":false}\n";
    EXPECT_EQ(r.out, expected);
  }
}

TEST(Run, KeepFilesThePaneIntoANewTabOfItsWorkspace) {
  Standin s;
  auto r = s.wexo({"run", "--keep", "--", "echo", "never"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "wexo: `run --keep` keeps the pane alive, so it must be filed into a workspace — pass --ws, or run inside "
            "a wexo shell where $WEXO_WS names one\n");
  EXPECT_FALSE(testing::listed(s, 1));

  const records::WorkspaceId work = s.new_workspace("work");
  r = s.wexo({"--json", "run", "--keep", "--ws", "work", "--", "sh", "-c", "echo kept"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::uint64_t pane = pane_of(r.out.substr(6));
  EXPECT_EQ(r.out, "kept\r\n{\"pane\":" + std::to_string(pane) + ",\"exit\":0,\"exit_code_known\":true,\"kept\":true}\n");
  EXPECT_TRUE(testing::listed(s, pane));

  // Inside a wexo shell, WEXO_WS names the workspace.
  r = s.wexo({"run", "--keep", "--", "true"}, {{"WEXO_WS", work.to_string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  auto ls = s.wexo({"--json", "ls"});
  EXPECT_NE(ls.out.find("\"name\":\"work\",\"tabs\":2,\"panes\":2"), std::string::npos) << ls.out;

  r = s.wexo({"run", "--ws", "nowhere", "--", "echo", "never"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("wexo: ")) << r.err;
}

}  // namespace
}  // namespace wexo::cli

namespace wexo::cli {
namespace {

TEST(PaneIo, EveryPaneVerbReachesTheOtherMachinesPanesThroughTheLink) {
  Standin local, far;
  local.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true,"config_dir":")" + far.dir().string() +
                  "\"}]");
  const std::uint64_t pane = testing::bash_pane(far);
  const std::string p = "%" + std::to_string(pane);
  auto r = local.wexo({"-m", "box", "exec", p, "--", "echo", "far"});
  EXPECT_EQ(r.out, "far\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(local.wexo({"-m", "box", "send", p, "--paste", "echo sent"}).status, 0);
  EXPECT_EQ(local.wexo({"-m", "box", "send", p, "--enter"}).status, 0);
  testing::await_output(far, pane, "sent\r\n\x1b]133;D;0");
  r = local.wexo({"-m", "box", "capture", p, "--plain", "--tail", "2"});
  EXPECT_EQ(r.out, "sent\n#\n");
  r = local.wexo({"-m", "box", "run", "--", "sh", "-c", "echo there; exit 4"});
  EXPECT_EQ(r.out, "there\r\n");
  EXPECT_EQ(r.status, 4);
  // Nothing ran on this machine.
  EXPECT_FALSE(testing::listed(local, 1));
}

}  // namespace
}  // namespace wexo::cli
