// `wexo procs` end to end: the real `wexo` against the stand-in server, which reports the process
// tree and listening ports of real programs in its panes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "clients/pane_client.h"
#include "clocks.h"
#include "json/reader.h"
#include "protocol/control/control_reply.h"
#include "regex_support.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::check_runs;
using testing::Standin;

// Replaces parts of the pane's process reports with fixed ones (`parts` is the inside of a JSON
// object, after the pane id).
void report_for(Standin& s, std::uint64_t pane, const std::string& parts) {
  // Empty `parts` also drops the comma, because `{"pane_id":7,}` would not be valid JSON. With
  // parts given, the request reads `{"procs":{"pane_id":7,"procs":[],...}}`.
  s.test_request("{\"procs\":{\"pane_id\":" + std::to_string(pane) + (parts.empty() ? "" : "," + parts) + "}}");
}

// Runs real programs, so pids, sizes and the port differ on each run and the table is matched by
// pattern. The `; exit` after perl keeps sh from replacing itself with its last command, which
// would cost the tree its root. Perl runs `sleep 600` without a shell between, as the string holds
// no shell metacharacters, so exactly three processes are expected. Port 0 lets the kernel pick a
// free port.
TEST(Procs, ShowsTheRealTreeWithTheForegroundMarkAndTheListeningPort) {
  Standin s;
  // A shell whose child listens on a port and whose grandchild sleeps.
  const std::uint64_t pane = s.spawn_pane(
      "sh", {"-c",
             "perl -MIO::Socket::INET -e '$s = IO::Socket::INET->new(Listen => 1, LocalAddr => \"127.0.0.1\", "
             "LocalPort => 0) or die; system(\"sleep 600\")'; exit"});
  const std::string id = std::to_string(pane);
  // Wait until the whole tree is up: the sleep exists once the socket is listening.
  testing::RunResult r;
  // The steady clock keeps the deadline unaffected by changes to the system time. When it passes,
  // the loop simply ends and the checks below fail, showing the last output.
  const auto guard = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(30));
  while (std::chrono::steady_clock::now() < guard) {
    r = s.wexo({"procs", "%" + id});
    if (r.out.find("sleep") != std::string::npos) break;
    ::usleep(20'000);
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Fits both plain bytes and scaled sizes, such as `1023 B` and `1.0 KB`.
  const std::string size = "[0-9.]+ [KMGT]?B";
  // All three rows carry the mark because a non-interactive sh has no job control, so its children
  // stay in its own process group, the terminal's foreground one. The ` +` before each name also
  // takes extra spaces, so this pattern sets only a minimum indentation; the next test checks
  // exact columns.
  EXPECT_TRUE(testing::matches(r.out, "PID +NAME +FG +RSS\n"
                                      "[0-9]+ +sh +\\* +" + size + "\n"
                                      "[0-9]+ +  perl +\\* +" + size + "\n"
                                      "[0-9]+ +    sleep +\\* +" + size + "\n"
                                      "\n"
                                      "PORT +PID +NAME\n"
                                      "[0-9]+ +[0-9]+ +perl\n"))
      << r.out;

  // The same report as JSON: keys in order, the port held by the perl process.
  auto j = s.wexo({"--json", "procs", id});
  EXPECT_EQ(j.status, 0);
  auto value = json::parse(j.out);
  ASSERT_TRUE(value) << j.out;
  const auto& o = *value->as_object();
  // Stops the test here on a wrong count, since the indexed reads below need all four members.
  ASSERT_EQ(o.size(), 4u) << j.out;
  EXPECT_EQ(o.at_index(0).first, "procs");
  EXPECT_EQ(o.at_index(1).first, "ports");
  EXPECT_EQ(o.at_index(2).first, "probe");
  EXPECT_EQ(o.at_index(3).first, "context");
  const auto& procs = *o.at_index(0).second.as_array();
  // Rows run from parent to child, sh, perl, sleep, so index 1 below is perl.
  ASSERT_EQ(procs.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *procs[1].as_object()) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "name", "depth", "foreground", "rss", "cpu_ns", "started"}));
  const auto& port = *o.at_index(1).second.as_array()->at(0).as_object();
  // Compares the two JSON values directly, so the test need not know perl's pid.
  EXPECT_EQ(*port.find("pid"), *procs[1].as_object()->find("pid"));
  EXPECT_EQ(*port.find("addr")->as_string(), "127.0.0.1");
  EXPECT_TRUE(j.out.find(R"("probe":{"state":"ok"},"context":{"local_pty":true,"remote_prompt_seen":false,"bracketed_paste":false}})") !=
              std::string::npos)
      << j.out;
  // The pane's own WEXO_PANE stands in for the address.
  EXPECT_EQ(s.wexo({"--json", "procs"}, {{"WEXO_PANE", "%" + id}}).out.substr(0, 12), j.out.substr(0, 12));
  EXPECT_EQ(s.wexo({"-q", "procs", id}).out, "");
}

// Feeds in fixed reports so that whole outputs can be compared exactly. The sleeping pane only
// supplies an id that the server knows.
TEST(Procs, RendersIndentationSizesNotesAndEmptyReports) {
  Standin s;
  const std::uint64_t pane = s.spawn_pane("sleep", {"600"});
  const std::string id = std::to_string(pane);
  const std::string restricted =
      "note: some processes here belong to another user; a probe running as you cannot see their sockets\n";

  // The sizes sit on the edges of the units: 1023 stays in bytes, 1024 becomes `1.0 KB`, and
  // 10485760 (10 × 1024 × 1024) becomes `10 MB`. The last process has no `rss`, which the table
  // shows as `-`.
  report_for(s, pane,
             R"("procs":[{"pid":10,"name":"bash","depth":0,"foreground":false,"rss":1023},)"
             R"({"pid":11,"name":"make","depth":1,"foreground":false,"rss":1024},)"
             R"({"pid":12,"name":"cc1","depth":2,"foreground":true,"rss":10485760,"cpu_ns":5,"started":7},)"
             R"({"pid":13,"name":"ghost","depth":1,"foreground":false}],)"
             R"("ports":[],"probe":{"state":"unavailable","detail":"no /proc/net"})");
  check_runs(s, {
               {{"procs", id},
                "PID  NAME     FG  RSS\n"
                "10   bash         1023 B\n"
                "11     make       1.0 KB\n"
                "12       cc1  *   10 MB\n"
                "13     ghost      -\n"
                "\n"
                "note: could not check for listening ports (no /proc/net)\n"},
               {{"--json", "procs", id},
                R"({"procs":[{"pid":10,"name":"bash","depth":0,"foreground":false,"rss":1023},)"
                R"({"pid":11,"name":"make","depth":1,"foreground":false,"rss":1024},)"
                R"({"pid":12,"name":"cc1","depth":2,"foreground":true,"rss":10485760,"cpu_ns":5,"started":7},)"
                R"({"pid":13,"name":"ghost","depth":1,"foreground":false}],"ports":[],)"
                R"("probe":{"state":"unavailable","detail":"no /proc/net"},"context":{"local_pty":true,)"
                R"("remote_prompt_seen":false,"bracketed_paste":false}})"
                "\n"},
           });

  // Ports without processes: the header alone, then the port table.
  report_for(s, pane,
             R"("procs":[],"ports":[{"port":8080,"pid":77,"name":"node","addr":"::"}],"probe":{"state":"ok"},)"
             R"("context":{"remote":{"kind":"native-ssh","argv":["ssh","box"],"target":"me@box"},"local_pty":false,)"
             R"("at_prompt":true,"remote_prompt_seen":true,"bracketed_paste":false})");
  // One port is enough for the tables to be printed instead of the "nothing running" line. The
  // address `::` appears only in the JSON, and `--json` works after the verb as well as before it.
  check_runs(s, {
               {{"procs", id}, "PID  NAME  FG  RSS\n\nPORT  PID  NAME\n8080  77   node\n"},
               {{"procs", id, "--json"},
                R"({"procs":[],"ports":[{"port":8080,"pid":77,"name":"node","addr":"::"}],"probe":{"state":"ok"},)"
                R"("context":{"remote":{"kind":"native-ssh","argv":["ssh","box"],"target":"me@box"},)"
                R"("local_pty":false,"at_prompt":true,"remote_prompt_seen":true,"bracketed_paste":false}})"
                "\n"},
           });

  // Nothing at all; a server too old to send a context leaves the key out.
  report_for(s, pane, R"("procs":[],"ports":[],"probe":{"state":"ok"},"context":null)");
  check_runs(s, {
               {{"procs", id}, "nothing running in this pane\n"},
               {{"procs", id, "--json"}, R"({"procs":[],"ports":[],"probe":{"state":"ok"}})" "\n"},
           });
  report_for(s, pane, R"("procs":[],"ports":[],"probe":{"state":"restricted"})");
  // The note still follows when both lists are empty, since a restricted probe may have missed
  // ports.
  check_runs(s, {
               {{"procs", id}, "nothing running in this pane\n" + restricted},
               {{"--json", "procs", id},
                R"({"procs":[],"ports":[],"probe":{"state":"restricted"},)"
                R"("context":{"local_pty":true,"remote_prompt_seen":false,"bracketed_paste":false}})"
                "\n"},
           });
}

// Each case gives arguments, standard output, exit status and standard error. Output must be empty
// on every refusal, so a script reading it never takes an error for a report.
TEST(Procs, RefusalsPrintOneLineAndNothingOnStandardOutput) {
  Standin s;
  const std::string missing = "wexo: no pane %42 on this machine — `wexo pane ls` lists them\n";
  // The first case has neither an address nor WEXO_PANE to fall back on. No pane has been spawned,
  // so `%42` is well formed but unknown, and `--json` leaves its error as plain text.
  check_runs(s, {
               {{"procs"}, "", 1, "wexo: not inside a wexo shell — pass an explicit %pane/@tab/workspace\n"},
               {{"procs", "@3"}, "", 1, "wexo: '@3' is not a pane address — panes look like %42\n"},
               {{"procs", "%42"}, "", 1, missing},
               {{"--json", "procs", "%42"}, "", 1, missing},
           });
  // A malformed variable is reported by name and value, not treated as unset, which would give the
  // "not inside a wexo shell" message above.
  check_runs(s, {{{"procs"}, "", 1, "wexo: WEXO_PANE='x' is not a pane id; unset it or pass %pane explicitly\n"}},
        {{"WEXO_PANE", "x"}});

  // The spawn's own answer comes back wrong too, but the pane runs.
  Standin wrong({"WEXO_STANDIN_FAULT=wrong-kind"});
  (void)clients::PaneClient::at(wrong.dir() / "daemon.sock")
      .spawn({std::nullopt, {120, 30, 8, 16}, records::ShellSpec{"sleep", {"600"}, false}, std::nullopt, std::nullopt});
  // The spawn's answer cannot supply the id, so the test counts on the server's first pane being
  // 1.
  auto r = wrong.wexo({"procs", "%1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("wexo: unexpected daemon reply to QueryProcs: Size(")) << r.err;

  standin::testing::ScratchDir nowhere;
  // The scratch directory has no server in it, so the verb must fail to connect. Only the prefix
  // and the shape of the message are checked.
  auto gone = testing::wexo_in(nowhere.path(), {"procs", "%1"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_TRUE(gone.err.starts_with("wexo: ")) << gone.err;
  // The first newline must be the last character, so the error is exactly one line: `wexo: x` and
  // a newline make 8 characters, with the newline at index 7.
  EXPECT_EQ(gone.err.find('\n'), gone.err.size() - 1) << gone.err;
}

}  // namespace
}  // namespace wexo::cli
