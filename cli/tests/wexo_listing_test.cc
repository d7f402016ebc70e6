// The listing verbs end to end: the real `wexo` against the stand-in server over its sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex_support.h"
#include "resolve.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::check_runs;
using testing::Expect;
using testing::Standin;


TEST(Listing, AnEmptyServerSaysSoInEveryForm) {
  Standin s;
  const std::string none = "no workspaces — `wexo new <path>` starts one\n";
  const std::string links = "MACHINE  KIND   CONNECTED\nlocal    local  yes\n";
  check_runs(s, {
               {{"ls"}, none},
               {{"ws", "ls"}, none},
               {{"--json", "ls"}, "{\"workspaces\":[]}\n"},
               {{"ws", "ls", "--json"}, "{\"workspaces\":[]}\n"},
               {{"-q", "ls"}, ""},
               {{"--json", "--quiet", "ls"}, ""},
               {{"machine", "ls"}, links},
               {{"machine", "ls", "--json"}, "{\"machines\":[]}\n"},
               {{"machine", "ls", "-q"}, ""},
           });
}

TEST(Listing, LsCountsTabsAndPanesAndNeverPrintsASecret) {
  Standin s;
  const WorkspaceId work = s.new_workspace("work");
  const WorkspaceId plain = s.new_workspace(std::nullopt);
  s.new_tab(work, 1, "/src/app", 2, "hunter2");
  s.new_tab(work, 3);
  s.new_tab(plain, 4);
  s.attach(plain);
  const std::string w = work.to_string(), p = plain.to_string();
  const std::string text = "WORKSPACE  NAME  TABS  PANES  ATTACHED\n" + w.substr(0, 8) + "   work  2     3      -\n" +
                           p.substr(0, 8) + "   -     1     1      desk\n";
  const std::string json = "{\"workspaces\":[{\"id\":\"" + w + "\",\"name\":\"work\",\"tabs\":2,\"panes\":3,\"attached\":null}," +
                           "{\"id\":\"" + p + "\",\"name\":null,\"tabs\":1,\"panes\":1,\"attached\":\"desk\"}]}\n";
  check_runs(s, {
               {{"ls"}, text},
               {{"ws", "ls"}, text},
               {{"ls", "--json"}, json},
               {{"ws", "ls", "--json"}, json},
           });
  for (const auto& args : {std::vector<std::string>{"ls"}, {"--json", "ls"}}) {
    auto r = s.wexo(args);
    EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos);
  }
}

TEST(Listing, StatusShowsTheServersOwnReport) {
  Standin s;
  const std::string pid = std::to_string(s.pid());
  const std::string socket = (s.dir() / "daemon.sock").string();
  auto text = s.wexo({"status"});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(testing::matches(text.out, "SERVER\n"
                                         "pid      " + pid + "\n"
                                         "uptime   [0-9]+s\n"
                                         "panes    0\n"
                                         "dialect  control v12, protocol v6\n"
                                         "build    standin-26\\.10\\.0\n"
                                         "socket   " + socket + "\n"))
      << text.out;
  auto json = s.wexo({"--json", "status"});
  EXPECT_TRUE(testing::matches(json.out, "\\{\"pid\":" + pid + ",\"uptime_secs\":[0-9]+,\"panes\":0,"
                                         "\"control_version\":12,\"protocol_version\":6,"
                                         "\"build\":\"standin-26\\.10\\.0\",\"socket\":\"" + socket + "\"\\}\n"))
      << json.out;
  // `server status` is the same road.
  auto server_status = s.wexo({"server", "status", "--json"});
  EXPECT_EQ(server_status.out.substr(0, 20), json.out.substr(0, 20));
  EXPECT_EQ(s.wexo({"status", "-q"}).out, "");
}

TEST(Listing, MachineLsListsTheLocalServersLinksAfterThisMachine) {
  Standin s;
  s.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true},{"key":"ubuntu","kind":"wsl","connected":false}])");
  check_runs(s, {
               {{"machine", "ls"},
                "MACHINE    KIND   CONNECTED\nlocal      local  yes\nme@box:22  ssh    yes\nubuntu     wsl    no\n"},
               {{"machine", "ls", "--json"},
                "{\"machines\":[{\"key\":\"me@box:22\",\"kind\":\"ssh\",\"connected\":true},"
                "{\"key\":\"ubuntu\",\"kind\":\"wsl\",\"connected\":false}]}\n"},
               {{"machine", "connect", "p"}, "", 1,
                "wexo: managing machine links from the CLI is not implemented yet — use the GUI's connection manager "
                "for now\n"},
           });
}

TEST(Listing, NoServerMeansStatusOneAndOneLine) {
  standin::testing::ScratchDir dir;
  const std::string unreachable =
      "wexo: could not reach the wexo server on this machine — `wexo server start` brings one up: ";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"ls"}, {"status", "--json"}, {"machine", "ls"}, {"-m", "box", "ls"}}) {
    auto r = testing::wexo_in(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(unreachable)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // Refused before anything is contacted.
  auto connect = testing::wexo_in(dir.path(), {"machine", "disconnect", "box"});
  EXPECT_EQ(connect.status, 1);
  EXPECT_TRUE(connect.err.starts_with("wexo: managing machine links from the CLI")) << connect.err;
}

TEST(Listing, AReplyOfTheWrongKindNamesTheRequestAndTheReply) {
  Standin s({"WEXO_STANDIN_FAULT=wrong-kind"});
  check_runs(s, {
               {{"ls"}, "", 1, "wexo: the server answered MachineGet with Pong\n"},
               {{"status"}, "", 1, "wexo: the server answered Status with Pong\n"},
               {{"machine", "ls", "--json"}, "", 1, "wexo: the server answered Routes with Pong\n"},
           });
}

}  // namespace
}  // namespace wexo::cli
