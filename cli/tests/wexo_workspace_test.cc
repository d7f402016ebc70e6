// The workspace verbs (`ws new|tree|rename|rm|attach|detach|stop`) and `new` end to end: the real
// `wexo` against the stand-in server over its sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/codec.h"
#include "protocol/control/control_reply.h"
#include "standin_support.h"
#include "wexo_layout_support.h"

namespace wexo::cli {
namespace {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;
using testing::add_tab;
using testing::check_runs;
using testing::quoted;
using testing::Standin;

// Reads the server's own record over the control socket instead of through `wexo`, so that
// expectations do not rest on the verbs under test. The answer is dereferenced unchecked: call it
// only for a workspace the server holds.
model::Workspace workspace_record(const Standin& s, const records::WorkspaceId& ws) {
  return *get<ctl::ReplyOk::WorkspaceTree>(testing::call(s, ctl::ControlRequest{rq::WorkspaceTree{ws}}));
}

TEST(WorkspaceVerbs, NewRenameAttachAndDetachPrintIdsOrNothing) {
  Standin s;
  auto made = s.wexo({"ws", "new", "work"});
  ASSERT_EQ(made.status, 0) << made.err;
  // 37 is the 36 characters of the id plus the line feed.
  ASSERT_EQ(made.out.size(), 37u) << made.out;
  const std::string id = made.out.substr(0, 36);
  auto unnamed = s.wexo({"--json", "ws", "new"});
  EXPECT_EQ(unnamed.out.substr(0, 7), "{\"id\":\"");
  // The opening `{"id":"` takes 7 characters and the id 36, so the rest of the object starts at
  // 43.
  EXPECT_EQ(unnamed.out.substr(43), "\",\"name\":null}\n");
  EXPECT_EQ(s.wexo({"-q", "ws", "new", "third"}).out, "");
  // The output options change what is printed, not what is sent: the plain, `--json` and `-q` runs
  // each left one request, in the order they ran.
  EXPECT_EQ(testing::logged_requests(s, "workspace_create"),
            (std::vector<std::string>{R"({"name":"work","workspace":null})", R"({"name":null,"workspace":null})",
                                      R"({"name":"third","workspace":null})"}));

  // The host name that `wexo` gives when attaching comes from here, and the last check of this
  // test reads it back from the server.
  const testing::Env host = {{"HOSTNAME", "cli-host"}, {"COMPUTERNAME", std::nullopt}};
  // The rows build on each other. Once "work" is renamed the old name no longer resolves, so the
  // second row goes by a six-character prefix of the id; that row empties the name, so the attach
  // and detach rows use the full id.
  check_runs(s,
        {
            {{"ws", "rename", "work", "play"}, ""},
            // An empty name is still sent, as the empty text.
            {{"--json", "ws", "rename", id.substr(0, 6), ""}, "{\"id\":" + quoted(id) + ",\"name\":\"\"}\n"},
            {{"ws", "attach", id}, ""},
            {{"--json", "ws", "detach", id}, "{\"detached\":" + quoted(id) + "}\n"},
            {{"ws", "detach", id}, ""},
            {{"ws", "rename", "nope", "x"}, "", 1, "wexo: no workspace named 'nope' — `wexo ls` lists them\n"},
            {{"ws", "rm", "00000000-0000-0000-0000-00000000000a"},
             "",
             1,
             "wexo: no workspace with id 00000000-0000-0000-0000-00000000000a on this machine\n"},
        },
        host);
  // Two requests for three runs: the unknown name `nope` was turned down before a rename was sent.
  // Both carry the full id, although one run typed a name and the other a prefix.
  EXPECT_EQ(testing::logged_requests(s, "workspace_rename"),
            (std::vector<std::string>{"{\"workspace\":" + quoted(id) + ",\"name\":\"play\"}",
                                      "{\"workspace\":" + quoted(id) + ",\"name\":\"\"}"}));

  // Another client takes the workspace over; attaching again names it.
  const records::WorkspaceId ws = *records::WorkspaceId::from_str(id);
  // This connection attaches under the name "tests", which is the name the next attach has to
  // report.
  testing::call(s, ctl::ControlRequest{rq::WorkspaceAttach{id}});
  check_runs(s, {{{"--json", "ws", "attach", id}, "{\"attached\":" + quoted(id) + ",\"took_over_from\":\"tests\"}\n"}},
        host);
  // The attach above made `wexo` the holder again, so "tests" must take the workspace once more
  // before the plain-text form has a take-over to report.
  testing::call(s, ctl::ControlRequest{rq::WorkspaceAttach{id}});
  check_runs(s, {{{"ws", "attach", id}, "took over from tests\n"}, {{"-q", "ws", "attach", id}, ""}}, host);
  EXPECT_EQ(workspace_record(s, ws).attachment->hostname, "cli-host");
}

// One text is expected in a directory with no server and for a workspace that does not exist, so
// the refusal has to come ahead of any complaint about the connection or the name.
TEST(WorkspaceVerbs, StopIsRefusedWithOrWithoutAServer) {
  const std::string refusal =
      "wexo: `wexo ws stop` is not implemented yet — the control dialect has no workspace-stop request; it arrives "
      "with the multi-subscriber slice\n";
  standin::testing::ScratchDir nowhere;
  auto r = testing::wexo_in(nowhere.path(), {"ws", "stop", "work"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusal);
  Standin s;
  check_runs(s, {{{"--json", "ws", "stop", "no-such-workspace"}, "", 1, refusal}});
}

// Tab ordinals run on across workspaces: the lone tab of the first one is @1, so the tabs of
// "work" are @2 to @4. No shell is started for these pane numbers, since the tree is drawn from
// the layout alone.
TEST(WorkspaceVerbs, TreeDrawsEachTabWithItsOrdinalLabelAndSplits) {
  Standin s;
  const records::WorkspaceId first = s.new_workspace(std::nullopt);
  const records::TabId lone = add_tab(s, first, 100);
  const records::WorkspaceId work = s.new_workspace("work");
  const records::WorkspaceId empty = s.new_workspace("empty");
  add_tab(s, work, 101, "/src/app");
  model::PaneSeed second;
  second.pane = 102;
  // The ratio is the share of the pane being split: 0.25 for %101 is drawn as `h 25%`, with %101
  // first and the new %102 below it.
  testing::call(s, ctl::ControlRequest{rq::PaneSplit{work, 101, model::Axis::Horizontal, 0.25f, second, false}});
  add_tab(s, work, 103);
  const records::TabId logs = add_tab(s, work, 104, "/var/log");
  testing::call(s, ctl::ControlRequest{rq::TabRename{work, logs, "logs"}});

  // A tab's label is its name if it has one (logs), otherwise the last part of its pane's
  // directory (/src/app gives app). @3 has neither and shows its ordinal alone.
  const std::string tree = "work (" + testing::short_of(work) +
                           ")\n"
                           "  @2  app\n"
                           "    h 25%\n"
                           "      %101  /src/app\n"
                           "      %102\n"
                           "  @3\n"
                           "    %103\n"
                           "  @4  logs\n"
                           "    %104  /var/log\n";
  // The server sets `last_active`, so its value is read back for the expected JSON instead of
  // being written down here.
  const model::Workspace empty_record = workspace_record(s, empty);
  const model::Workspace first_record = workspace_record(s, first);
  const std::string empty_json = "{\"id\":" + quoted(empty.to_string()) +
                                 ",\"name\":\"empty\",\"last_active\":" + std::to_string(empty_record.last_active) +
                                 ",\"tabs\":[],\"active_tab\":null}\n";
  const std::string first_json = "{\"id\":" + quoted(first.to_string()) +
                                 ",\"name\":null,\"last_active\":" + std::to_string(first_record.last_active) +
                                 ",\"tabs\":[{\"id\":" + quoted(lone.to_string()) +
                                 ",\"name\":null,\"root\":{\"Leaf\":{\"pane\":100}}}],\"active_tab\":" +
                                 quoted(lone.to_string()) + "}\n";
  // The workspace may be given by name, full id or shortened id, and `--json` may stand before or
  // after the verb. A workspace without a name is drawn as `-`, one without tabs as its heading
  // alone.
  check_runs(s, {
               {{"ws", "tree", "work"}, tree},
               {{"ws", "tree", "empty"}, "empty (" + testing::short_of(empty) + ")\n"},
               {{"ws", "tree", first.to_string()}, "- (" + testing::short_of(first) + ")\n  @1\n    %100\n"},
               {{"ws", "tree", "empty", "--json"}, empty_json},
               {{"--json", "ws", "tree", testing::short_of(first)}, first_json},
               {{"-q", "ws", "tree", "work"}, ""},
               {{"ws", "tree", "elsewhere"}, "", 1, "wexo: no workspace named 'elsewhere' — `wexo ls` lists them\n"},
           });
  // Inside a pane the context names the workspace.
  check_runs(s, {{{"ws", "tree"}, tree}}, {{"WEXO_WS", work.to_string()}});
}

// Removing a workspace takes two steps on two sockets: the control socket drops the layout, then
// each pane that was in it is hung up over the pane socket. The second step can fail after the
// first has succeeded.
TEST(WorkspaceVerbs, RmHangsUpEveryPaneItRemovedAndReportsThoseItCouldNot) {
  Standin s;
  const records::WorkspaceId gone = s.new_workspace("gone");
  // A real shell, which starts in no tab; the next line places it. Pane 105 has no process behind
  // it, and the removal must still succeed silently.
  const std::uint64_t shell = testing::spawn_orphan(s, gone.to_string());
  add_tab(s, gone, shell);
  add_tab(s, gone, 105);
  const records::WorkspaceId kept = s.new_workspace("kept");
  check_runs(s, {
               {{"ws", "rm", "gone"}, ""},
               {{"--json", "ws", "rm", "kept"}, "{\"removed\":" + quoted(kept.to_string()) + "}\n"},
               {{"ls"}, "no workspaces — `wexo new <path>` starts one\n"},
           });
  // The shell ends some time after the hang-up was sent, so its end is polled for.
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_running(s, shell); }));

  // The pane socket cannot be reached: the removal stands, the hang-ups are reported together.
  const records::WorkspaceId far = s.new_workspace("far");
  add_tab(s, far, 201);
  add_tab(s, far, 202);
  // An empty configuration directory hides the pane socket from `wexo`, while WEXO_CONTROL_SOCK
  // still leads to the running server. That separates the two steps: the removal goes through and
  // both hang-ups fail.
  standin::testing::ScratchDir elsewhere;
  const std::string cause =
      "could not reach the wexo server on this machine — `wexo server start` brings one up: No such file or directory "
      "(os error 2)";
  // One failure does not stop the other hang-up: both panes are named in a single message,
  // separated by a semicolon, each with its own cause.
  check_runs(s,
        {{{"ws", "rm", "far"},
          "",
          1,
          "wexo: failed to hang up 2 pane(s) removed by WorkspaceRemove: %201: hanging up pane %201: " + cause +
              "; %202: hanging up pane %202: " + cause + "\n"}},
        {{"WEXO_CONFIG_DIR", elsewhere.path().string()}, {"WEXO_CONTROL_SOCK", (s.dir() / "control.sock").string()}});
  // Status 1 does not mean that the workspace was kept.
  check_runs(s, {{{"ls"}, "no workspaces — `wexo new <path>` starts one\n"}});
}

TEST(WorkspaceVerbs, AnAnswerOfTheWrongKindNamesTheRequest) {
  Standin s;
  const records::WorkspaceId ws = s.new_workspace("work");
  add_tab(s, ws, 7);
  // Each line names a request to be answered with the wrong kind. A line is not used up by one
  // request: `ws new` and `new` both meet the one for WorkspaceCreate.
  testing::bad_answers(s, "wrong WorkspaceCreate\nwrong WorkspaceTree\nwrong WorkspaceAttach\nwrong WorkspaceRemove\n");
  check_runs(s, {
               {{"ws", "new"}, "", 1, "wexo: the server answered WorkspaceCreate with Pong\n"},
               {{"new"}, "", 1, "wexo: the server answered WorkspaceCreate with Pong\n"},
               {{"ws", "tree", "work"}, "", 1, "wexo: the server answered WorkspaceTree with Pong\n"},
               {{"ws", "attach", "work"}, "", 1, "wexo: the server answered WorkspaceAttach with Pong\n"},
               {{"ws", "rm", "work"}, "", 1, "wexo: the server answered WorkspaceRemove with Pong\n"},
           });
  // A refusal is a proper answer, so the server's own text is printed after `wexo: `. The
  // workspace still resolves here, as the removal answered with Pong was not carried out.
  testing::bad_answers(s, "refuse WorkspaceRename\n");
  check_runs(s, {{{"ws", "rename", "work", "x"}, "", 1, "wexo: WorkspaceRename refused for this test\n"}});
}

// `new` does three things in turn: it creates the workspace, starts a shell owned by it, and
// creates a tab around that shell. The server's records are checked for each.
TEST(NewVerb, MakesAWorkspaceWithOneTabAroundAFreshShell) {
  Standin s;
  auto made = s.wexo({"--json", "new", s.dir().string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto report = json::from_str<json::Value>(made.out);
  ASSERT_TRUE(report.has_value()) << made.out;
  const std::string id(*report->get("id")->as_string());
  const std::uint64_t pane = *report->get("pane")->as_u64();
  // Rebuilding the whole line from the two parsed values proves the order of the fields and that
  // there are no others.
  EXPECT_EQ(made.out, "{\"id\":" + quoted(id) + ",\"pane\":" + std::to_string(pane) + ",\"opened\":false}\n");
  EXPECT_EQ(made.err, "");
  // The shell runs for the new workspace, and the tab was asked for with PATH as typed.
  const auto running = testing::running_panes(s);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].pane_id, pane);
  EXPECT_EQ(running[0].owner, id);
  EXPECT_EQ(running[0].cwd, s.dir());
  // Exact comparison with a list of one also proves that the tab was asked for once.
  EXPECT_EQ(testing::logged_requests(s, "tab_create"),
            std::vector<std::string>{"{\"workspace\":" + quoted(id) + ",\"at\":null,\"pane\":{\"pane\":" +
                                     std::to_string(pane) + ",\"cwd\":" + quoted(s.dir().string()) +
                                     ",\"ssh_spec\":null,\"agent\":null,\"shell\":null},\"tab\":null}"});
  auto plain = s.wexo({"new"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.size(), 37u);
  // Without PATH no directory is sent. The log still holds the first run's request, so the latest
  // entry is the one to look at.
  EXPECT_NE(testing::logged_requests(s, "tab_create").back().find("\"cwd\":null"), std::string::npos);
  // The workspace was given no name and shows as `-`; its tab is labelled with the last part of
  // PATH.
  auto tree = s.wexo({"ws", "tree", id});
  EXPECT_EQ(tree.out, "- (" + id.substr(0, 8) + ")\n  @1  " + s.dir().filename().string() + "\n    %" +
                          std::to_string(pane) + "  " + s.dir().string() + "\n");
}

// Opening comes after the workspace is made. A missing GUI or a refusal is therefore only a note
// on the error output with status 0, while an answer of the wrong kind is an error.
TEST(NewVerb, OpenAsksTheGuiAndOnlyNotesWhatStandsInTheWay) {
  Standin s;
  const std::string no_gui = "wexo: no GUI is running on this machine; the workspace was made all the same\n";
  auto alone = s.wexo({"new", "--open"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.err, no_gui);
  EXPECT_EQ(alone.out.size(), 37u);
  // The note is written whatever the output options say.
  auto quiet = s.wexo({"-q", "--json", "new", "--open"});
  // `-q` wins over `--json`, so not even the id is printed.
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, no_gui);

  ctl::ControlHello gui_hello;
  gui_hello.control_version = ctl::kControlVersion;
  gui_hello.client_token = "gui";
  // This flag is what makes the server count the connection as a GUI. The connection stays open to
  // the end of the test, so the later runs fail on the answer and not for want of a GUI.
  gui_hello.gui = true;
  auto gui = standin::testing::ControlConn::open(s.dir(), gui_hello);
  ASSERT_TRUE(gui.has_value());
  auto opened = s.wexo({"--json", "new", "--open"});
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.err, "");
  EXPECT_TRUE(opened.out.ends_with(",\"opened\":true}\n")) << opened.out;
  // The GUI was asked to open the new workspace (after the layout events of its making).
  std::optional<ctl::event::GuiOpen> asked;
  // The layout events come first on the same connection. The bound of 20 ends the loop if the
  // request to open never arrives.
  for (int i = 0; i < 20 && !asked; ++i) {
    auto event = gui->next_event();
    ASSERT_TRUE(event.has_value()) << event.error().to_string();
    if (auto* open = get_if<ctl::event::GuiOpen>(&*event)) asked = *open;
  }
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->path, std::nullopt);
  // The id is cut out of the JSON line: 36 characters after the 7 of `{"id":"`.
  EXPECT_EQ(asked->workspace->to_string(), opened.out.substr(7, 36));

  testing::bad_answers(s, "refuse GuiOpen\n");
  auto refused = s.wexo({"--json", "new", "--open"});
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.err,
            "wexo: could not ask the GUI to open it (GuiOpen refused for this test); the workspace was made all the "
            "same\n");
  EXPECT_TRUE(refused.out.ends_with(",\"opened\":false}\n")) << refused.out;

  // A wrong answer fails the verb, but the workspace and its tab stay.
  testing::bad_answers(s, "wrong GuiOpen\n");
  auto wrong = s.wexo({"new", "--open"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "wexo: the server answered GuiOpen with Pong\n");
  auto ls = s.wexo({"--json", "ls"});
  // Every run of `new` in this test made a workspace, whatever became of the opening: no GUI,
  // quiet, opened, refused and wrong answer make five.
  EXPECT_EQ(json::from_str<json::Value>(ls.out)->get("workspaces")->as_array()->size(), 5u);
}

// The shell is started before its tab is asked for, so a refused tab leaves it running. The verb
// reports the refusal and does not end the shell.
TEST(NewVerb, ATabThatCannotBeMadeLeavesItsShellRunningInNoTab) {
  Standin s;
  testing::bad_answers(s, "refuse TabCreate\n");
  check_runs(s, {{{"new"}, "", 1, "wexo: TabCreate refused for this test\n"}});
  const auto running = testing::running_panes(s);
  ASSERT_EQ(running.size(), 1u);
  auto all = s.wexo({"--json", "pane", "ls", "--all"});
  // A shell that no tab holds is listed by `--all`, marked as an orphan and counted in the total
  // at the end.
  EXPECT_NE(all.out.find("\"orphan\":true"), std::string::npos) << all.out;
  EXPECT_TRUE(all.out.ends_with("\"orphans\":1}\n")) << all.out;
}

TEST(LayoutVerbs, ActOnTheMachineThatMachineNames) {
  Standin local, far;
  local.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true,"config_dir":")" + far.dir().string() +
                  "\"}]");
  auto made = local.wexo({"-m", "box", "--json", "new"});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto report = json::from_str<json::Value>(made.out);
  const std::string id(*report->get("id")->as_string());
  const std::uint64_t pane = *report->get("pane")->as_u64();
  auto split = local.wexo({"-m", "box", "split", "%" + std::to_string(pane), "--h"});
  ASSERT_EQ(split.status, 0) << split.err;
  // The split prints the new pane's address and a line feed; the line feed is cut off so that the
  // address can be passed on.
  const std::string added = split.out.substr(0, split.out.size() - 1);
  // The last row leaves out `-m`: the local server must hold no workspace, which shows that the
  // layout was made on the other machine.
  check_runs(local, {
                   {{"-m", "box", "tab", "rename", "@1", "remote"}, ""},
                   {{"-m", "box", "pane", "close", added}, ""},
                   {{"ls"}, "no workspaces — `wexo new <path>` starts one\n"},
               });
  // Asked directly, the other server shows the rename and a single pane: closing the added one
  // also removed the split, so no ratio line is left.
  auto tree = far.wexo({"ws", "tree", id});
  EXPECT_EQ(tree.out, "- (" + id.substr(0, 8) + ")\n  @1  remote\n    %" + std::to_string(pane) + "  " +
                          testing::running_panes(far).front().cwd->string() + "\n");
  // The shells must have been started on the named machine too, not just recorded in its layout.
  EXPECT_TRUE(testing::running_panes(local).empty());
}

}  // namespace
}  // namespace wexo::cli
