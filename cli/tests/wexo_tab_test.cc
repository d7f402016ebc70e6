// The tab verbs (`tab ls|new|close|rename|move`) end to end: the real `wexo` against the
// stand-in server over its sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Expected whole on standard error, line end included, when a verb is given no address and no
// WEXO_WS to take its place.
const std::string kNotInAShell = "wexo: not inside a wexo shell — pass an explicit %pane/@tab/workspace\n";

// Asks the server for the layout over the test's own connection, so a check rests on what the
// server holds and not on what `wexo` printed. The tabs come in workspace order and are a
// snapshot: call it again after each change.
std::vector<model::Tab> tabs_of(const Standin& s, const records::WorkspaceId& ws) {
  return get<ctl::ReplyOk::WorkspaceTree>(testing::call(s, ctl::ControlRequest{rq::WorkspaceTree{ws}}))->tabs;
}

// The workspace whose tab holds the pane, if any.
bool holds(const Standin& s, const records::WorkspaceId& ws, std::uint64_t pane) {
  // This asks about the layout alone. A pane that a tab names but the server does not run, such as
  // 77 further down, counts as held too.
  for (const model::Tab& tab : tabs_of(s, ws))
    if (tab.root.contains(pane)) return true;
  return false;
}

// Each call draws a new random id, so groups are told apart by id even where their names or
// folders agree.
model::PinnedGroup pinned(std::optional<std::string> name, std::optional<std::string> folder) {
  return {records::GroupId{Uuid::new_v4()}, std::move(name), std::move(folder), false};
}

TEST(TabVerbs, LsLabelsEachTabAndShowsItsPinnedGroup) {
  Standin s;
  const records::WorkspaceId other = s.new_workspace("other");
  // This tab takes @1, which shows that ordinals run on across workspaces: the first tab of `work`
  // is @2 in the output below.
  add_tab(s, other, 90);
  const records::WorkspaceId work = s.new_workspace("work");
  const records::WorkspaceId empty = s.new_workspace("empty");
  const records::TabId named = add_tab(s, work, 101, "/src/app");
  // The padded name shows the two forms apart: the JSON `name` keeps the blanks, while `label` and
  // the table have `build`. It also wins over the directory, which would have given `app`.
  testing::call(s, ctl::ControlRequest{rq::TabRename{work, named, "  build  "}});
  model::PaneSeed claude;
  claude.pane = 102;
  // With no name and no directory on this tab, the agent is what is left to label it: `Claude
  // Code`.
  claude.agent = model::AgentFacts{records::CLIAgent::Claude, std::nullopt, std::nullopt, std::nullopt};
  records::NativeSshSpec ssh;
  ssh.user = "me";
  ssh.host = "box";
  // A password that occurs nowhere else in the test, so that finding it in the server's log could
  // only mean that a seed's secret was written out.
  ssh.password = "hunter2";
  claude.ssh_spec = Boxed<records::NativeSshSpec>(ssh);
  const records::TabId agent = add_tab(s, work, claude);
  const records::TabId split = add_tab(s, work, 103, "/src/lib");
  model::PaneSeed lower;
  lower.pane = 104;
  lower.ssh_spec = Boxed<records::NativeSshSpec>(ssh);
  // The second pane makes the PANES count 2 and puts 104 after 103 in the JSON list. It carries
  // the SSH description so that a split request, too, is checked for the password.
  testing::call(s, ctl::ControlRequest{rq::PaneSplit{work, 103, model::Axis::Vertical, 0.5f, lower, false}});
  // Only the JSON tells that a tab is hibernated; its row in the table looks like the others.
  testing::call(s, ctl::ControlRequest{rq::TabSetHibernated{work, split, true}});
  // No name, agent or directory: the label falls back to `-`.
  const records::TabId loose = add_tab(s, work, 105);
  // A named group, a blank-named one known by its folder, and one the workspace does not pin.
  const model::PinnedGroup reviews = pinned(" Reviews ", std::nullopt), lib = pinned("  ", "/src/lib/"),
                           stray = pinned("stray", std::nullopt);
  // Only these two are pinned. The tab given `stray` below is therefore listed as in no group, `-`
  // in the table and null in the JSON, although its group id was set.
  model::WorkspaceGroups groups;
  groups.pinned = {reviews, lib};
  testing::call(s, ctl::ControlRequest{rq::WorkspaceSetGroups{work, groups}});
  testing::call(s, ctl::ControlRequest{rq::TabSetGroup{work, agent, reviews.id, std::nullopt}});
  testing::call(s, ctl::ControlRequest{rq::TabSetGroup{work, split, lib.id, std::nullopt}});
  testing::call(s, ctl::ControlRequest{rq::TabSetGroup{work, loose, stray.id, std::nullopt}});

  // Each column but the last is as wide as its longest cell plus two blanks: `Claude Code` has 11
  // characters, so GROUP starts 13 after NAME. The second group's name is blank, so it shows as
  // the last part of its folder, `/src/lib/` giving `lib`.
  const std::string table =
      "TAB  NAME         GROUP    PANES\n"
      "@2   build        -        1\n"
      "@3   Claude Code  Reviews  1\n"
      "@4   lib          lib      2\n"
      "@5   -            -        1\n";
  // The group's name is trimmed here, unlike the tab's: ` Reviews ` becomes `Reviews`, and a blank
  // one becomes null beside its folder, which is given as stored.
  const std::string json =
      "{\"workspace\":" + quoted(work.to_string()) + ",\"tabs\":[" +
      "{\"ordinal\":2,\"id\":" + quoted(named.to_string()) +
      ",\"name\":\"  build  \",\"label\":\"build\",\"agent\":null,\"group\":null,\"panes\":[101],"
      "\"hibernated\":false}," +
      "{\"ordinal\":3,\"id\":" + quoted(agent.to_string()) +
      ",\"name\":null,\"label\":\"Claude Code\",\"agent\":\"Claude Code\",\"group\":{\"id\":" +
      quoted(reviews.id.to_string()) + ",\"name\":\"Reviews\",\"folder\":null},\"panes\":[102],\"hibernated\":false}," +
      "{\"ordinal\":4,\"id\":" + quoted(split.to_string()) +
      ",\"name\":null,\"label\":\"lib\",\"agent\":null,\"group\":{\"id\":" + quoted(lib.id.to_string()) +
      ",\"name\":null,\"folder\":\"/src/lib/\"},\"panes\":[103,104],\"hibernated\":true}," +
      "{\"ordinal\":5,\"id\":" + quoted(loose.to_string()) +
      ",\"name\":null,\"label\":\"-\",\"agent\":null,\"group\":null,\"panes\":[105],\"hibernated\":false}]}\n";
  // The flag `--json` counts before the verb and after it, and a workspace without tabs still
  // prints its header or an empty list, with status 0.
  check_runs(s, {
               {{"tab", "ls", "work"}, table},
               {{"--json", "tab", "ls", "work"}, json},
               {{"-q", "tab", "ls", "work"}, ""},
               {{"tab", "ls", "empty"}, "TAB  NAME  GROUP  PANES\n"},
               {{"tab", "ls", "empty", "--json"}, "{\"workspace\":" + quoted(empty.to_string()) + ",\"tabs\":[]}\n"},
               {{"tab", "ls"}, "", 1, kNotInAShell},
               {{"tab", "ls", "nowhere"}, "", 1, "wexo: no workspace named 'nowhere' — `wexo ls` lists them\n"},
           });
  // The context stands in for the address, and takes a workspace's name as the argument does.
  check_runs(s, {{{"tab", "ls"}, table}}, {{"WEXO_WS", "work"}});
  // The server's log of the requests keeps the seeds' SSH passwords out.
  const std::string log = standin::testing::read_file(s.dir() / "wexo.log");
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  // Not finding the password would prove nothing if the split had never been logged. So the
  // request must be there once, with the password field present and its value replaced.
  EXPECT_EQ(testing::logged_requests(s, "pane_split").size(), 1u);
  EXPECT_NE(testing::logged_requests(s, "pane_split")[0].find("\"password\":\"<redacted>\""), std::string::npos);
}

TEST(TabVerbs, RenameMoveAndCloseActOnTheAddressedTab) {
  Standin s;
  const records::WorkspaceId work = s.new_workspace("work");
  const records::TabId a = add_tab(s, work, 11);
  const records::TabId b = add_tab(s, work, 12);
  // A real shell, unlike the bare pane numbers 11 and 12, so that closing its tab has a process to
  // end.
  const std::uint64_t shell = testing::spawn_orphan(s, work.to_string());
  const records::TabId c = add_tab(s, work, shell);
  const std::string w = quoted(work.to_string());
  // The cases build on one another. Moving @3 to 0 turns a, b, c into c, a, b and so renumbers the
  // tabs, which is why the next move names its tab by id. Index 5 lies past the end and puts that
  // tab last: c, b, a.
  check_runs(s, {
               {{"tab", "rename", "@1", ""}, ""},
               {{"--json", "tab", "rename", "2", "two"}, "{\"tab\":" + quoted(b.to_string()) + ",\"name\":\"two\"}\n"},
               // INDEX is no ordinal: it goes to the server as given.
               {{"tab", "move", "@3", "0"}, ""},
               {{"--json", "tab", "move", "@" + a.to_string(), "5"}, "{\"tab\":" + quoted(a.to_string()) + ",\"to\":5}\n"},
           });
  // The address is resolved before the request goes out, so the server sees full ids. An empty
  // name is sent as an empty string.
  EXPECT_EQ(testing::logged_requests(s, "tab_rename"),
            (std::vector<std::string>{"{\"workspace\":" + w + ",\"tab\":" + quoted(a.to_string()) + ",\"name\":\"\"}",
                                      "{\"workspace\":" + w + ",\"tab\":" + quoted(b.to_string()) + ",\"name\":\"two\"}"}));
  EXPECT_EQ(testing::logged_requests(s, "tab_move"),
            (std::vector<std::string>{"{\"workspace\":" + w + ",\"tab\":" + quoted(c.to_string()) + ",\"to\":0}",
                                      "{\"workspace\":" + w + ",\"tab\":" + quoted(a.to_string()) + ",\"to\":5}"}));
  const auto order = tabs_of(s, work);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].id, c);
  EXPECT_EQ(order[2].id, a);

  // Closing the shell's tab hangs the shell up.
  check_runs(s, {
               {{"tab", "close", "@1"}, ""},
               {{"--json", "tab", "close", b.to_string()}, "{\"closed\":" + quoted(b.to_string()) + "}\n"},
               {{"tab", "close", "@9"}, "", 1, "wexo: no tab @9 — `wexo pane ls` shows the @ numbers\n"},
               {{"tab", "rename", "@0", "x"}, "", 1, "wexo: no tab @0 — `wexo pane ls` shows the @ numbers\n"},
               {{"tab", "move", "00000000-0000-0000-0000-00000000000A", "1"},
                "",
                1,
                "wexo: no tab with id 00000000-0000-0000-0000-00000000000A on this machine\n"},
           });
  // The shell ends some time after the close is answered, so this polls instead of looking once.
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_running(s, shell); }));
  // Two tabs closed out of three, and the refused addresses touched nothing. The one left is @1
  // for the cases below.
  ASSERT_EQ(tabs_of(s, work).size(), 1u);

  // Set only now, since it spoils the answers that the cases above depend on. A reply of the wrong
  // kind and a refusal must each end the verb with an error.
  testing::bad_answers(s, "wrong TabClose\nrefuse TabRename\n");
  check_runs(s, {
               {{"tab", "close", "@1"}, "", 1, "wexo: the server answered TabClose with Pong\n"},
               {{"tab", "rename", "@1", "x"}, "", 1, "wexo: TabRename refused for this test\n"},
           });
}

TEST(TabVerbs, NewSpawnsAShellInTheWorkspaceOrRehomesARunningOrphan) {
  Standin s;
  const records::WorkspaceId work = s.new_workspace("work");
  const records::WorkspaceId other = s.new_workspace("other");
  const std::string dir = s.dir().string();
  auto fresh = s.wexo({"tab", "new", "work", "--cwd", dir});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  // Stops the test here, as the number is parsed from what follows the percent sign.
  ASSERT_TRUE(fresh.out.starts_with("%")) << fresh.out;
  const std::uint64_t pane = std::stoull(fresh.out.substr(1));
  // The parse stops at the first character that is no digit, so the line is rebuilt and compared
  // whole: `%12x` would parse as 12 but fail here.
  EXPECT_EQ(fresh.out, "%" + std::to_string(pane) + "\n");
  EXPECT_TRUE(holds(s, work, pane));
  const auto running = testing::running_panes(s);
  ASSERT_EQ(running.size(), 1u);
  // The workspace was given by name, but the pane's owner is recorded as its id.
  EXPECT_EQ(running[0].owner, work.to_string());
  EXPECT_EQ(running[0].cwd, s.dir());

  auto in_context = s.wexo({"--json", "tab", "new"}, {{"WEXO_WS", other.to_string()}});
  const records::TabId made = tabs_of(s, other).back().id;
  const std::uint64_t second = testing::running_panes(s).back().pane_id;
  EXPECT_EQ(in_context.out,
            "{\"tab\":" + quoted(made.to_string()) + ",\"pane\":" + std::to_string(second) + "}\n");
  // Without --cwd the directory is sent as null; the test's own is not filled in.
  EXPECT_NE(testing::logged_requests(s, "tab_create").back().find("\"cwd\":null"), std::string::npos);
  check_runs(s, {{{"tab", "new"}, "", 1, kNotInAShell}});

  // Re-homing: only a running pane that no tab holds.
  add_tab(s, work, 77);
  const std::string held = testing::short_of(work);
  // Four running panes in no tab, differing in the workspace they were spawned for: one that
  // exists, one that does not, none at all, and one that exists but is overruled by the context.
  const std::uint64_t owned = testing::spawn_orphan(s, work.to_string(), dir);
  const std::uint64_t lost = testing::spawn_orphan(s, "a-workspace-long-gone");
  const std::uint64_t nobody = testing::spawn_orphan(s, std::nullopt);
  const std::uint64_t context = testing::spawn_orphan(s, work.to_string());
  const auto p = [](std::uint64_t id) { return "%" + std::to_string(id); };
  // The refusals come first, while these panes are still free. With no workspace named, the pane's
  // own is used, and it must still exist; naming one, as for `lost` and `nobody`, settles it.
  check_runs(s, {
               {{"tab", "new", "--pane", "x"}, "", 1, "wexo: 'x' is not a pane address — panes look like %42\n"},
               {{"tab", "new", "--pane", "%999"},
                "",
                1,
                "wexo: no pane %999 is running on this machine — `wexo pane ls --all` lists every pane the server "
                "holds\n"},
               // A leaf of a tab is not enough: the server must run it.
               {{"tab", "new", "--pane", "77"},
                "",
                1,
                "wexo: no pane %77 is running on this machine — `wexo pane ls --all` lists every pane the server "
                "holds\n"},
               {{"tab", "new", "--pane", p(pane)},
                "",
                1,
                "wexo: " + p(pane) + " is already in a tab of workspace " + held +
                    " — `wexo pane split` adds to that tab, and `wexo tab new --pane` is for panes no tab holds\n"},
               {{"tab", "new", "--pane", p(lost)},
                "",
                1,
                "wexo: " + p(lost) + " does not name a workspace that still exists — say which one to re-home it "
                "into: `wexo tab new <workspace> --pane " + p(lost) + "`\n"},
               {{"tab", "new", "--pane", p(nobody)},
                "",
                1,
                "wexo: " + p(nobody) + " does not name a workspace that still exists — say which one to re-home it "
                "into: `wexo tab new <workspace> --pane " + p(nobody) + "`\n"},
               {{"tab", "new", "--pane", p(owned)}, p(owned) + "\n"},
               {{"tab", "new", "other", "--pane", p(lost)}, p(lost) + "\n"},
               {{"tab", "new", "--cwd", "/elsewhere", "other", "--pane", p(nobody)}, p(nobody) + "\n"},
           });
  // Inside a pane the context's workspace wins over the one the pane was spawned for.
  check_runs(s, {{{"tab", "new", "--pane", p(context)}, p(context) + "\n"}}, {{"WEXO_WS", "other"}});
  EXPECT_TRUE(holds(s, work, owned));
  EXPECT_TRUE(holds(s, other, lost));
  EXPECT_TRUE(holds(s, other, nobody));
  EXPECT_TRUE(holds(s, other, context));
  // The pane went to the context's workspace alone, not to both.
  EXPECT_FALSE(holds(s, work, context));
  // The tab starts in the pane's own directory unless --cwd says otherwise.
  const auto creates = testing::logged_requests(s, "tab_create");
  // Cuts the directory, quotes included, out of the request that made the tab for pane `id`. The
  // comma after the number in the key keeps pane 1 from matching pane 12. The value ends at the
  // next comma, so it suits directories without one.
  const auto sent_cwd = [&](std::uint64_t id) {
    const std::string key = "\"pane\":{\"pane\":" + std::to_string(id) + ",\"cwd\":";
    for (const std::string& c : creates)
      if (auto at = c.find(key); at != std::string::npos) return c.substr(at + key.size(), c.find(',', at + key.size()) - at - key.size());
    return std::string("(none)");
  };
  EXPECT_EQ(sent_cwd(owned), quoted(dir));
  EXPECT_EQ(sent_cwd(nobody), "\"/elsewhere\"");

  // A tab that cannot be made leaves the fresh shell running, in no tab.
  testing::bad_answers(s, "wrong TabCreate\n");
  const std::size_t before = testing::running_panes(s).size();
  check_runs(s, {{{"tab", "new", "work"}, "", 1, "wexo: the server answered TabCreate with Pong\n"}});
  // The shell is spawned before the tab is asked for, so the failed answer leaves exactly one more
  // pane running.
  EXPECT_EQ(testing::running_panes(s).size(), before + 1);
}

}  // namespace
}  // namespace wexo::cli
