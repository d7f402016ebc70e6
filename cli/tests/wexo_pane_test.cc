// The pane verbs (`pane ls`, `split` / `pane split`, `pane close`) end to end: the real `wexo`
// against the stand-in server over its sockets, with real shells in its panes.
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

std::string p(std::uint64_t id) { return "%" + std::to_string(id); }

std::string tree_of(const Standin& s, const records::WorkspaceId& ws) { return s.wexo({"ws", "tree", ws.to_string()}).out; }

// Builds up one server in stages: empty, then tabs holding panes without a process and one
// hibernated live shell, then two orphans. Plain ls reads what tabs hold, running or not, while
// --all reads what runs, so panes 101, 102 and 104 are missing from the second table.
TEST(PaneVerbs, LsListsTheHeldPanesOrEveryRunningOneWithTheOrphans) {
  Standin s;
  check_runs(s, {
               {{"pane", "ls"}, "no panes\n"},
               {{"pane", "ls", "--json"}, "{\"panes\":[]}\n"},
               {{"pane", "ls", "--all"}, "no panes\n"},
               {{"--json", "pane", "ls", "--all"}, "{\"panes\":[],\"orphans\":0}\n"},
           });
  const records::WorkspaceId work = s.new_workspace("work");
  const records::WorkspaceId unnamed = s.new_workspace(std::nullopt);
  check_runs(s, {{{"pane", "ls"}, "no panes\n"}, {{"pane", "ls", "work", "--json"}, "{\"panes\":[]}\n"}});
  const records::TabId first = add_tab(s, work, 101, "/src/app");
  model::PaneSeed lower;
  lower.pane = 102;
  // The seed has no cwd, which the table shows as a dash and the JSON as null.
  testing::call(s, ctl::ControlRequest{rq::PaneSplit{work, 101, model::Axis::Vertical, 0.5f, lower, false}});
  // A live shell in a hibernated tab is "asleep" in the table, live in the JSON.
  const std::string dir = s.dir().string();
  const std::uint64_t shell = testing::spawn_orphan(s, work.to_string(), dir);
  const records::TabId sleeping = add_tab(s, work, shell);
  testing::call(s, ctl::ControlRequest{rq::TabSetHibernated{work, sleeping, true}});
  const records::TabId last = add_tab(s, unnamed, 104);
  const std::string short_unnamed = testing::short_of(unnamed);
  // The CWD column is as wide as dir, its longest entry, so a cell is padded by dir.size() minus
  // its own length: for a 20-character dir, 17 spaces after the header, 12 after /src/app and 19
  // after the dash. A dir shorter than 8 characters would wrap the unsigned subtraction. The four
  // spaces after the shell's id fit a one-digit id, "%1" being two characters shorter than "%101".
  const std::string table = "PANE  WS        TAB  CWD" + std::string(dir.size() - 3, ' ') + "  LIVE\n" +
                            "%101  work      @1   /src/app" + std::string(dir.size() - 8, ' ') + "  no\n" +
                            "%102  work      @1   -" + std::string(dir.size() - 1, ' ') + "  no\n" + p(shell) +
                            "    work      @2   " + dir + "  asleep\n" + "%104  " + short_unnamed + "  @3   -" +
                            std::string(dir.size() - 1, ' ') + "  no\n";
  const std::string w = quoted(work.to_string());
  const std::string held_json =
      "{\"pane\":101,\"workspace\":" + w + ",\"tab\":" + quoted(first.to_string()) +
      ",\"cwd\":\"/src/app\",\"live\":false,\"hibernated\":false},{\"pane\":102,\"workspace\":" + w +
      ",\"tab\":" + quoted(first.to_string()) + ",\"cwd\":null,\"live\":false,\"hibernated\":false},{\"pane\":" +
      std::to_string(shell) + ",\"workspace\":" + w + ",\"tab\":" + quoted(sleeping.to_string()) +
      ",\"cwd\":" + quoted(dir) + ",\"live\":true,\"hibernated\":true}";
  // Filtering by workspace keeps pane 104 out of the JSON, and a short id serves where a workspace
  // has no name. With just a dash to show, the CWD column shrinks to its header. Tabs are numbered
  // across workspaces, so 104 keeps @3 when listed alone.
  check_runs(s, {
               {{"pane", "ls"}, table},
               {{"--json", "pane", "ls", "work"}, "{\"panes\":[" + held_json + "]}\n"},
               {{"pane", "ls", short_unnamed},
                "PANE  WS        TAB  CWD  LIVE\n%104  " + short_unnamed + "  @3   -    no\n"},
               {{"pane", "ls", "elsewhere"}, "", 1, "wexo: no workspace named 'elsewhere' — `wexo ls` lists them\n"},
           });
  (void)last;

  // The running panes: the held shell, and two orphans — one spawned for `work` but in no tab. An
  // owner is cut to 8 characters, not bytes.
  const std::uint64_t lost = testing::spawn_orphan(s, work.to_string(), dir);
  // Ten characters but 15 bytes in UTF-8, as é takes two. Eight characters leave "ééééé-el"; a cut
  // at eight bytes would leave "éééé".
  const std::uint64_t foreign = testing::spawn_orphan(s, "ééééé-else", dir);
  const std::string owner8 = work.to_string().substr(0, 8);
  // The hibernated shell reads yes here instead of asleep. Its owner shows as a dash because a tab
  // holds it, though the JSON below still gives the owner.
  const std::string all_table = "PANE  WS        OWNER     CWD" + std::string(dir.size() - 3, ' ') + "  LIVE\n" +
                                p(shell) + "    " + testing::short_of(work) + "  -         " + dir + "  yes\n" +
                                p(lost) + "    -         " + owner8 + "  " + dir + "  yes\n" + p(foreign) +
                                "    -         ééééé-el  " + dir + "  yes\n" +
                                "\n2 pane(s) held by no workspace — `wexo tab new --pane %<id>` puts one back in a "
                                "tab, `wexo pane close %<id>` stops one, `wexo pane close --orphans` stops all of "
                                "them\n";
  const std::string all_json =
      "{\"panes\":[{\"pane\":" + std::to_string(shell) + ",\"workspace\":" + w + ",\"orphan\":false,\"owner\":" + w +
      ",\"title\":\"bash\",\"cwd\":" + quoted(dir) + ",\"live\":true},{\"pane\":" + std::to_string(lost) +
      ",\"workspace\":null,\"orphan\":true,\"owner\":" + w + ",\"title\":\"bash\",\"cwd\":" + quoted(dir) +
      ",\"live\":true},{\"pane\":" + std::to_string(foreign) +
      ",\"workspace\":null,\"orphan\":true,\"owner\":\"ééééé-else\",\"title\":\"bash\",\"cwd\":" + quoted(dir) +
      ",\"live\":true}],\"orphans\":2}\n";
  check_runs(s, {{{"pane", "ls", "--all"}, all_table}, {{"pane", "ls", "--all", "--json"}, all_json}});
}

// Follows two splits through the printed id, the tree and the logged requests, then checks a
// refusal before the spawn and a failure after it. The second split targets the shell that the
// first one started, so their order is fixed.
TEST(PaneVerbs, SplitStartsAShellBesideThePaneInItsDirectory) {
  Standin s;
  const records::WorkspaceId work = s.new_workspace("work");
  const std::string dir = s.dir().string();
  add_tab(s, work, 101, dir);
  auto right = s.wexo({"split", "%101", "--horizontal"});
  ASSERT_EQ(right.status, 0) << right.err;
  // Skips the percent sign; stoull stops at the newline, and the next check pins the exact text.
  const std::uint64_t first = std::stoull(right.out.substr(1));
  EXPECT_EQ(right.out, p(first) + "\n");
  // No pane is named, so WEXO_PANE supplies the target.
  auto below = s.wexo({"--json", "pane", "split", "--ratio", "0.3", "--vertical"}, {{"WEXO_PANE", p(first)}});
  ASSERT_EQ(below.status, 0) << below.err;
  const std::uint64_t second = testing::running_panes(s).back().pane_id;
  EXPECT_EQ(below.out, "{\"pane\":" + std::to_string(second) + "}\n");
  // The vertical split takes the place of the first shell's leaf, one level under the horizontal
  // one, with the older pane listed first.
  EXPECT_EQ(tree_of(s, work), "work (" + testing::short_of(work) + ")\n  @1  " + s.dir().filename().string() +
                                  "\n    h 50%\n      %101  " + dir + "\n      v 30%\n        " + p(first) + "  " +
                                  dir + "\n        " + p(second) + "  " + dir + "\n");
  const std::string w = quoted(work.to_string());
  // Without --ratio the request carries 0.5. The new pane's cwd is sent outright, equal to that of
  // the pane being split, and "first" false goes with its second place in the tree.
  EXPECT_EQ(testing::logged_requests(s, "pane_split"),
            (std::vector<std::string>{
                "{\"workspace\":" + w + ",\"pane\":101,\"axis\":\"horizontal\",\"ratio\":0.5,\"new\":{\"pane\":" +
                    std::to_string(first) + ",\"cwd\":" + quoted(dir) +
                    ",\"ssh_spec\":null,\"agent\":null,\"shell\":null},\"first\":false}",
                "{\"workspace\":" + w + ",\"pane\":" + std::to_string(first) +
                    ",\"axis\":\"vertical\",\"ratio\":0.3,\"new\":{\"pane\":" + std::to_string(second) +
                    ",\"cwd\":" + quoted(dir) + ",\"ssh_spec\":null,\"agent\":null,\"shell\":null},\"first\":false}"}));
  for (const auto& r : testing::running_panes(s)) EXPECT_EQ(r.owner, work.to_string());

  // A pane that no tab holds is refused, and nothing is spawned.
  const std::uint64_t orphan = testing::spawn_orphan(s, work.to_string());
  // Counted after the orphan starts, so the comparison below sees just what the refused splits
  // might add.
  const std::size_t running = testing::running_panes(s).size();
  check_runs(s, {
               {{"split", p(orphan), "--v"},
                "",
                1,
                "wexo: no pane " + p(orphan) + " on this machine — `wexo pane ls` lists them\n"},
               {{"pane", "split", "%5000", "--vertical"}, "", 1, "wexo: no pane %5000 on this machine — `wexo pane ls` lists them\n"},
           });
  EXPECT_EQ(testing::running_panes(s).size(), running);

  // The layout change fails after the spawn: the new shell stays, held by no workspace.
  testing::bad_answers(s, "refuse PaneSplit\n");
  check_runs(s, {{{"split", "%101", "--h"}, "", 1, "wexo: PaneSplit refused for this test\n"}});
  EXPECT_EQ(testing::running_panes(s).size(), running + 1);
  // Two orphans: the one spawned above and the shell whose split was refused.
  auto all = s.wexo({"--json", "pane", "ls", "--all"});
  EXPECT_TRUE(all.out.ends_with("\"orphans\":2}\n")) << all.out;
}

// State carries over from step to step, so the steps cannot be reordered. Panes 5 to 8, 30 and 31
// exist in the layout without a process, while the spawned ones are real shells, whose end is
// polled for because it may come after the command returns.
TEST(PaneVerbs, CloseGoesOnPastFailuresAndReportsThemTogether) {
  Standin s;
  const records::WorkspaceId work = s.new_workspace("work");
  const records::WorkspaceId other = s.new_workspace("other");
  add_tab(s, work, 5);
  add_tab(s, work, 6);
  add_tab(s, work, 7);
  model::PaneSeed eight;
  eight.pane = 8;
  testing::call(s, ctl::ControlRequest{rq::PaneSplit{work, 7, model::Axis::Vertical, 0.5f, eight, false}});
  const std::uint64_t held = testing::spawn_orphan(s, work.to_string());
  add_tab(s, other, held);
  // WEXO_PANE is set for all five runs but matters just to the one without a target, which closes
  // 6. The one running shell is in a tab, hence no orphans. Closing one pane prints nothing in
  // text form; closing two prints a summary.
  check_runs(s, {
               {{"pane", "close", "--orphans"}, "no orphan panes\n"},
               {{"--json", "pane", "close", "--orphans"}, "{\"closed\":[]}\n"},
               {{"pane", "close", "%5"}, ""},
               {{"--json", "pane", "close"}, "{\"closed\":[6]}\n"},
               {{"pane", "close", "%7", p(held)}, "closed 2 panes: %7 " + p(held) + "\n"},
           },
           {{"WEXO_PANE", "6"}});
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_running(s, held); }));
  // Closing a shell's last pane took its tab; the split's other pane is all that is left.
  EXPECT_EQ(tree_of(s, work), "work (" + testing::short_of(work) + ")\n  @1\n    %8\n");

  // Pane 9 is neither in a tab nor running; the others are closed all the same.
  const std::uint64_t orphan = testing::spawn_orphan(s, std::nullopt);
  // Pane 8 is in a tab without a process and the orphan runs without a tab; either is enough to be
  // closed. The closed list keeps argument order, with the failed %9 left out.
  auto partial = s.wexo({"--json", "pane", "close", "%9", p(orphan), "%8"});
  EXPECT_EQ(partial.status, 1);
  EXPECT_EQ(partial.err, "wexo: closed 2 pane(s); 1 could not be closed — %9: no such pane\n");
  EXPECT_EQ(partial.out, "{\"closed\":[" + std::to_string(orphan) + ",8],\"failed\":[\"%9: no such pane\"]}\n");
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_running(s, orphan); }));
  auto text = s.wexo({"pane", "close", "%9"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "wexo: closed 0 pane(s); 1 could not be closed — %9: no such pane\n");

  // --orphans closes every running pane that no tab holds.
  const std::uint64_t a = testing::spawn_orphan(s, std::nullopt), b = testing::spawn_orphan(s, "x");
  check_runs(s, {{{"pane", "close", "--orphans"}, "closed 2 panes: " + p(a) + " " + p(b) + "\n"}});
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_running(s, a) && !testing::is_running(s, b); }));

  // A removal answered with something else fails its target only; nothing is hung up for it.
  add_tab(s, work, 30);
  add_tab(s, work, 31);
  const std::uint64_t c = testing::spawn_orphan(s, std::nullopt);
  testing::bad_answers(s, "wrong PaneClose\n");
  // Pane c is in no tab, so it is closed in spite of the wrong PaneClose answers.
  auto wrong = s.wexo({"pane", "close", "%30", p(c), "-q"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "wexo: closed 1 pane(s); 1 could not be closed — %30: the server answered PaneClose with Pong\n");
  testing::bad_answers(s, "refuse PaneClose\n");
  // Pane 30 is still in its tab after the wrong answer, so it can be tried again. Its failure does
  // not keep 31 from being tried, and the two causes are joined with a semicolon.
  check_runs(s, {{{"pane", "close", "%30", "%31"},
             "",
             1,
             "wexo: closed 0 pane(s); 2 could not be closed — %30: PaneClose refused for this test; %31: PaneClose "
             "refused for this test\n"}});
}

// Separates the client's two routes: layout changes reach the server while pane connections fail,
// so panes leave their tabs but their hang-up is reported as failed.
TEST(PaneVerbs, CloseReportsPanesItCouldNotHangUp) {
  Standin s;
  const records::WorkspaceId work = s.new_workspace("work");
  add_tab(s, work, 5);
  model::PaneSeed six;
  six.pane = 6;
  // Pane 6 keeps the tab alive after 5 is closed, so the tab close in the second run has a pane to
  // hang up.
  testing::call(s, ctl::ControlRequest{rq::PaneSplit{work, 5, model::Axis::Vertical, 0.5f, six, false}});
  add_tab(s, work, 7);
  // The control socket is the server's, but no pane socket is where the client looks.
  standin::testing::ScratchDir elsewhere;
  const testing::Env split_env = {{"WEXO_CONFIG_DIR", elsewhere.path().string()},
                                  {"WEXO_CONTROL_SOCK", (s.dir() / "control.sock").string()}};
  const std::string cause =
      "could not reach the wexo server on this machine — `wexo server start` brings one up: No such file or directory "
      "(os error 2)";
  // The runs build on one another: the first leaves 6 alone in @1, the second removes that tab. A
  // pane whose hang-up fails counts as not closed, hence 0, although the layout has already lost
  // it.
  check_runs(s,
        {
            {{"pane", "close", "%5"},
             "",
             1,
             "wexo: closed 0 pane(s); 1 could not be closed — %5: failed to hang up 1 pane(s) removed by PaneClose: "
             "%5: hanging up pane %5: " + cause + "\n"},
            {{"tab", "close", "@1"},
             "",
             1,
             "wexo: failed to hang up 1 pane(s) removed by TabClose: %6: hanging up pane %6: " + cause + "\n"},
            // Not held and the running list cannot be had: the verb ends at once, without a summary.
            {{"pane", "close", "%7", "%99"},
             "",
             1,
             "wexo: asking the server for its running panes: " + cause + "\n"},
        },
        split_env);
  // %7 was closed before the verb gave up: closings are never undone.
  EXPECT_EQ(tree_of(s, work), "work (" + testing::short_of(work) + ")\n");
}

}  // namespace
}  // namespace wexo::cli
