// `--machine`: requests travel through the local server's link to another machine's server. The
// other machine is a second stand-in that the first one relays to.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "regex_support.h"
#include "standin_support.h"
#include "wexo_layout_support.h"
#include "wexo_pane_io_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;

std::string links_to(const Standin& far, const std::string& more = "") {
  return R"([{"key":"me@box:22","kind":"ssh","connected":true,"config_dir":")" + far.dir().string() + "\"}" + more + "]";
}

TEST(MachineRoute, EveryListingReachesTheOtherMachinesServer) {
  Standin local, far;
  far.new_workspace("far-side");
  local.new_workspace("near-side");
  local.set_links(links_to(far));
  const std::string far_pid = std::to_string(far.pid());
  for (const std::string name : {"box", "me@box:22"}) {
    auto ls = local.wexo({"-m", name, "ls"});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_NE(ls.out.find("far-side"), std::string::npos) << ls.out;
    EXPECT_EQ(ls.out.find("near-side"), std::string::npos) << ls.out;
    for (const auto& verb : {std::vector<std::string>{"status"}, {"server", "status"}}) {
      std::vector<std::string> args{"--machine", name, "--json"};
      args.insert(args.end(), verb.begin(), verb.end());
      auto status = local.wexo(args);
      EXPECT_TRUE(status.out.starts_with("{\"pid\":" + far_pid + ",")) << status.out << status.err;
    }
    // The far server has no links of its own.
    EXPECT_EQ(local.wexo({"-m", name, "machine", "ls", "--json"}).out, "{\"machines\":[]}\n");
  }
}

TEST(MachineRoute, ANameThatPicksNoUsableLinkIsRefusedWithItsReason) {
  Standin local, far;
  standin::testing::ScratchDir silent;
  struct Case {
    std::string links;
    std::string name;
    std::string err;
  };
  const std::string down_text =
      " is down — the CLI will not dial a fresh connection of its own (that would guess at auth instead of using "
      "the profile's credentials); reconnect the link from the GUI or its SSH profile, then retry\n";
  const std::vector<Case> cases = {
      {"[]", "box",
       "wexo: the local server holds no machine links — connect one from the GUI first (`wexo machine ls` shows "
       "them)\n"},
      {links_to(far, R"(,{"key":"ubuntu","kind":"wsl","connected":true})"), "nope",
       "wexo: no machine 'nope' — known machines: me@box:22, ubuntu\n"},
      {links_to(far, R"(,{"key":"you@box:2222","kind":"ssh","connected":true})"), "box",
       "wexo: 'box' names 2 machines — use the full key: me@box:22, you@box:2222\n"},
      {R"([{"key":"me@box:22","kind":"ssh","connected":false}])", "box", "wexo: the link to machine 'me@box:22'" + down_text},
      {R"([{"key":"ubuntu","kind":"wsl","connected":true}])", "ubuntu",
       "wexo: machine 'ubuntu' is a wsl link — wexo can only route over ssh links yet\n"},
      // The server's kind and key go on one line of ours: a line feed in them cannot start another.
      {R"([{"key":"ubuntu","kind":"wsl\nwexo: forged","connected":true}])", "ubuntu",
       "wexo: machine 'ubuntu' is a wsl\\u{a}wexo: forged link — wexo can only route over ssh links yet\n"},
      {R"([{"key":"me@box:22|you@inner:22","kind":"ssh","connected":true}])", "box",
       "wexo: machine 'me@box:22|you@inner:22' is reached through a jump/proxy chain, which cannot be rebuilt from "
       "the link key yet — use the GUI for this machine\n"},
      {R"([{"key":"me@box:99999","kind":"ssh","connected":true}])", "box",
       "wexo: unrecognized machine key 'me@box:99999'\n"},
      // The link is up but nothing answers at its far end: the route's own refusal, in context.
      {R"([{"key":"me@box:22","kind":"ssh","connected":true,"config_dir":")" + silent.path().string() + "\"}]", "box",
       "wexo: routing to machine 'box' through the local server: me@box:22 does not answer: "},
  };
  for (const Case& c : cases) {
    local.set_links(c.links);
    auto r = local.wexo({"-m", c.name, "ls"});
    EXPECT_EQ(r.status, 1) << c.links;
    EXPECT_EQ(r.out, "");
    if (c.err.ends_with(": ")) {
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// WEXO_PANE and WEXO_WS name a pane and a workspace of this machine's server. With -m no verb
// takes them as its default on the other machine, where pane %1 is another shell: each asks for
// an explicit address, and nothing is done there.
TEST(MachineRoute, NoVerbTakesThisMachinesPaneOrWorkspaceAsItsDefaultOnAnother) {
  Standin local, far;
  local.set_links(links_to(far));
  // Inside pane %1 of this machine; the other machine has a pane %1 of its own.
  const records::WorkspaceId near_ws = local.new_workspace("near-side");
  const std::uint64_t near_pane = local.spawn_pane();
  local.new_tab(near_ws, near_pane);
  const records::WorkspaceId far_ws = far.new_workspace("far-side");
  const std::uint64_t far_pane = far.spawn_pane();
  far.new_tab(far_ws, far_pane);
  ASSERT_EQ(far_pane, near_pane);
  const std::uint64_t orphan = far.spawn_pane();
  const testing::Env inside{{"WEXO_PANE", "%" + std::to_string(near_pane)}, {"WEXO_WS", near_ws.to_string()}};
  const auto state = [&] {
    return far.wexo({"ls", "--json"}).out + far.wexo({"pane", "ls", "--all", "--json"}).out;
  };
  const std::string before = state();

  const std::string in_a_shell = "wexo: not inside a wexo shell — pass an explicit %pane/@tab/workspace";
  const std::string pane_word = in_a_shell + " (WEXO_PANE names a pane of this machine, not of 'box')\n";
  const std::string ws_word = in_a_shell + " (WEXO_WS names a workspace of this machine, not of 'box')\n";
  const std::string orphan_text = "%" + std::to_string(orphan);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"exec", "--", "echo", "ran-there"}, pane_word},
      {{"send", "typed-there"}, pane_word},
      {{"send", "--key", "enter"}, pane_word},
      {{"capture"}, pane_word},
      {{"procs"}, pane_word},
      {{"wait", "--until", "free"}, pane_word},
      {{"split", "--vertical"}, pane_word},
      {{"pane", "split", "--horizontal"}, pane_word},
      {{"pane", "close"}, pane_word},
      {{"tab", "ls"}, ws_word},
      {{"tab", "new"}, ws_word},
      {{"ws", "tree"}, ws_word},
      {{"run", "--keep", "--", "true"},
       "wexo: `run --keep` keeps the pane alive, so it must be filed into a workspace — pass --ws, or run inside a "
       "wexo shell where $WEXO_WS names one (WEXO_WS names a workspace of this machine, not of 'box')\n"},
      // The pane's own workspace is the default left: this one was spawned for none.
      {{"tab", "new", "--pane", orphan_text},
       "wexo: " + orphan_text + " does not name a workspace that still exists — say which one to re-home it into: "
       "`wexo -m box tab new <workspace> --pane " + orphan_text + "`\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-m", "box"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = local.wexo(args, inside);
    EXPECT_EQ(r.status, 1) << c.args.front() << " " << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Nothing happened there: no pane closed, spawned or filed, no workspace or tab changed, and
  // nothing typed.
  EXPECT_EQ(state(), before);
  const std::string screen = far.wexo({"capture", "%" + std::to_string(far_pane)}).out;
  EXPECT_EQ(screen.find("there"), std::string::npos) << screen;

  // A verb that does without the default runs as it does outside a wexo shell: `run` files its
  // pane into no workspace.
  auto run = local.wexo({"-m", "box", "run", "--", "/bin/sh", "-c", "echo \"ws=[$WEXO_WS]\""}, inside);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("ws=[]"), std::string::npos) << run.out;
  // An explicit address is taken.
  auto tree = local.wexo({"-m", "box", "ws", "tree", "far-side"}, inside);
  EXPECT_EQ(tree.status, 0) << tree.err;
  EXPECT_NE(tree.out.find("far-side"), std::string::npos) << tree.out;

  // The other machine's busy pane of the same number as this shell's is not this shell.
  const std::string far_text = "%" + std::to_string(far_pane);
  auto busy = far.wexo({"exec", "--timeout", "1", far_text, "--", "sleep 600"});
  ASSERT_EQ(busy.status, 124) << busy.err;
  auto refused = local.wexo({"-m", "box", "exec", far_text, "--", "echo", "x"}, inside);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "wexo: pane " + far_text + " is not at a shell prompt — something is already running "
                         "there. `wexo -m box wait " + far_text + " --until free` waits for it\n");
}

// Under -m a pane, tab or workspace number is the other machine's. A message that advises a `wexo`
// command gives it the -m NAME the verb ran under, so that, followed as written, it acts there and
// not on this machine's pane of the same number; where it speaks of "this machine" it names that
// one instead. One row per message, as its verb prints it.
TEST(MachineRoute, AdviceUnderAMachineNameCarriesItAndNamesThatMachine) {
  Standin local, far;
  local.set_links(links_to(far));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out_tail = "";
  };
  const auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::vector<std::string> args{"-m", "box"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = local.wexo(args);
      EXPECT_EQ(r.status, c.status) << c.args.front() << " " << c.args.back();
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(r.out.ends_with(c.out_tail)) << r.out;
    }
  };
  check({{{"ls"}, 0, "", "no workspaces — `wexo -m box new <path>` starts one\n"}});

  const records::WorkspaceId ws = far.new_workspace("far-side");
  const std::uint64_t held = testing::bash_pane(far);
  far.new_tab(ws, held);
  const std::string h = "%" + std::to_string(held);
  const std::uint64_t typed = testing::bash_pane(far);
  const std::string t = "%" + std::to_string(typed);
  ASSERT_EQ(far.wexo({"send", t, "abc"}).status, 0);
  testing::await_output(far, typed, "abc");
  // An Escape left waiting for the next key takes the line's first character.
  const std::uint64_t waiting = testing::bash_pane(far);
  const std::string w = "%" + std::to_string(waiting);
  ASSERT_EQ(far.wexo({"send", w, "--key", "escape"}).status, 0);
  const std::string unmarked = "%" + std::to_string(far.spawn_pane("sleep", {"600"}));
  const std::string orphan = "%" + std::to_string(testing::spawn_orphan(far, std::nullopt));
  const std::string no_pane = "wexo: no pane %99 on machine 'box' — `wexo -m box pane ls` lists them\n";
  const std::string id = "aaaaaaaa-0000-4000-8000-000000000001";
  check({
      {{"exec", "%99", "--", "echo", "x"}, 1, no_pane},
      {{"capture", "%99"}, 1, no_pane},
      {{"send", "%99", "x"}, 1, no_pane},
      {{"split", "%99", "--vertical"}, 1, no_pane},
      {{"tab", "close", "@99"}, 1, "wexo: no tab @99 — `wexo -m box pane ls` shows the @ numbers\n"},
      {{"tab", "close", "@x"}, 1,
       "wexo: '@x' is not a tab address — @7 as numbered by `wexo -m box pane ls`, or a full tab id\n"},
      {{"tab", "close", id}, 1, "wexo: no tab with id " + id + " on machine 'box'\n"},
      {{"ws", "tree", "nope"}, 1, "wexo: no workspace named 'nope' — `wexo -m box ls` lists them\n"},
      {{"ws", "tree", id}, 1, "wexo: no workspace with id " + id + " on machine 'box'\n"},
      {{"tab", "new", "--pane", "%99"}, 1,
       "wexo: no pane %99 is running on machine 'box' — `wexo -m box pane ls --all` lists every pane the server "
       "holds\n"},
      {{"tab", "new", "--pane", h}, 1,
       "wexo: " + h + " is already in a tab of workspace " + testing::short_of(ws) +
           " — `wexo -m box pane split` adds to that tab, and `wexo -m box tab new --pane` is for panes no tab "
           "holds\n"},
      {{"tab", "new", "--pane", orphan}, 1,
       "wexo: " + orphan + " does not name a workspace that still exists — say which one to re-home it into: "
       "`wexo -m box tab new <workspace> --pane " + orphan + "`\n"},
      {{"pane", "ls", "--all"}, 0, "",
       "pane(s) held by no workspace — `wexo -m box tab new --pane %<id>` puts one back in a tab, `wexo -m box "
       "pane close %<id>` stops one, `wexo -m box pane close --orphans` stops all of them\n"},
      {{"exec", t, "--", "true"}, 1,
       "wexo: pane " + t + "'s command line already holds `abc`, which the line would join — nothing was typed. "
       "`wexo -m box send " + t + " --key C-c --key enter` abandons it and draws a fresh prompt\n"},
      {{"exec", w, "--", "echo", "x"}, 1,
       "wexo: pane " + w + "'s line editor did not take `e`, the first of the line that exec typed at its empty "
       "prompt, as text: the screen shows nothing of it: a key left waiting for the next one (an Escape, a C-x) or vi "
       "command mode took it, or output is stopped (C-s), most likely — the rest of the line and its Enter were not "
       "typed. `wexo -m box send " + w + " --key C-q --key C-c --key enter` resumes stopped output, abandons the line "
       "and draws a fresh prompt\n"},
      {{"exec", unmarked, "--", "true"}, 1,
       "wexo: pane " + unmarked + " has sent no shell-integration prompt marks, so nothing would say when a "
       "command there ends — exec needs wexo's shell integration loaded in the pane's shell (`wexo -m box "
       "doctor`); without it, `send … --enter` and `wait --until free` are the way\n"},
      {{"exec", "--timeout", "1", h, "--", "sleep 600"}, 124,
       "wexo: pane " + h + ": still running after 1s — timed out, and left running (`wexo -m box send " + h +
           " --key C-c` interrupts it)\n"},
  });
  // The pane now runs that line.
  check({
      {{"exec", h, "--", "true"}, 1,
       "wexo: pane " + h + " is not at a shell prompt — something is already running there. `wexo -m box wait " + h +
           " --until free` waits for it\n"},
      {{"wait", h, "--timeout", "0"}, 124, "wexo: pane " + h + ": still no-agent — timed out\n",
       "for an agent check `wexo -m box agents` for a missing status hook\n"},
  });
}

// The other machine's server restarted in place while an exec's line and a run's command ran there,
// and a wait watched: each is cut off, and what it advises for the pane that runs on reaches that
// machine.
TEST(MachineRoute, ACutUnderAMachineNameAdvisesCommandsThatReachIt) {
  Standin local, far({"WEXO_STANDIN_HANDOFF=1"});
  local.set_links(links_to(far));
  const std::uint64_t pane = testing::bash_pane(far);
  far.new_tab(far.new_workspace("far-side"), pane);
  const std::string p = "%" + std::to_string(pane);
  // In a subshell, so that the pane's shell has a child (and counts as busy) all the while.
  const std::string until_go = "(while [ ! -e '" + (far.dir() / "go").string() + "' ]; do sleep 0.05; done)";
  const auto guard = hang_guard(std::chrono::seconds{60});

  const auto line = local.start({"-m", "box", "exec", p, "--", "echo one-$((1+1)); " + until_go});
  testing::await_output(far, pane, "one-2");
  const auto run = local.start({"-m", "box", "run", "--", "sh", "-c", "echo run-$((2+2)); " + until_go});
  testing::RunResult run_so_far;
  ASSERT_TRUE(testing::read_until(run, false, "run-4", guard, run_so_far)) << run_so_far.err;
  const auto wait = local.start({"-m", "box", "wait", p, "--until", "free"});
  ASSERT_TRUE(testing::eventually([&] { return far.clients() >= 2; })) << "`wexo wait` never connected";

  auto restart = far.wexo({"server", "restart"}, {{"WEXO_SERVER_EXE", testing::standin_path()}});
  ASSERT_EQ(restart.out, "restarted in place (build standin-26.10.0); sessions kept running\n") << restart.err;

  auto l = testing::finish_wexo_within(line, guard);
  EXPECT_EQ(l.err, "wexo: pane " + p + ": the server closed the connection while the line ran, and the pane still "
                   "runs — `wexo -m box wait " + p + " --until free` waits for it\n");
  EXPECT_EQ(l.status, 1);
  auto r = testing::finish_wexo_within(run, guard, run_so_far);
  EXPECT_TRUE(testing::matches(r.err, "wexo: streaming the command's output: the server closed the connection while "
                                      "the command ran, and pane (%[0-9]+) still runs it — `wexo -m box capture \\1` "
                                      "shows what it prints, `wexo -m box pane close \\1` stops it\n"))
      << r.err;
  EXPECT_EQ(r.status, 1);
  auto w = testing::finish_wexo_within(wait, guard);
  EXPECT_EQ(w.err, "wexo: pane " + p + ": the server closed the connection while the wait ran, and the pane still "
                   "runs — `wexo -m box wait " + p + " --until free` resumes the wait\n");
  EXPECT_EQ(w.status, 1);
}

// The -m name is given as it was typed, as one word to the shell: followed as written through a
// shell, the advice reaches the same machine, whatever the name holds.
TEST(MachineRoute, TheAdvisedCommandRunsAsWrittenThroughAShell) {
  Standin local, far;
  const std::string at = R"(","kind":"ssh","connected":true,"config_dir":")" + far.dir().string() + "\"}";
  local.set_links(R"([{"key":"me@box:22)" + at + R"(,{"key":"me@o'box:22)" + at + R"(,{"key":"me@-box:22)" + at +
                  "]");
  far.new_tab(far.new_workspace("far-side"), far.spawn_pane());
  const std::string far_panes = far.wexo({"pane", "ls"}).out;
  ASSERT_NE(far_panes, local.wexo({"pane", "ls"}).out);
  standin::testing::ScratchDir bin;
  std::filesystem::create_symlink(testing::wexo_path(), bin.path() / "wexo");
  const std::vector<std::pair<std::string, std::string>> names = {
      {"box", "`wexo -m box pane ls`"},
      {"me@box:22", "`wexo -m me@box:22 pane ls`"},
      {"o'box", R"(`wexo -m 'o'\''box' pane ls`)"},
      {"-box", "`wexo --machine=-box pane ls`"},
  };
  for (const auto& [name, advised] : names) {
    SCOPED_TRACE(name);
    auto r = local.wexo({"--machine=" + name, "exec", "%99", "--", "echo", "x"});
    EXPECT_EQ(r.err, "wexo: no pane %99 on machine '" + name + "' — " + advised + " lists them\n");
    testing::RunOptions options = testing::options_in(local.dir(), {{"PATH", bin.path().string() + ":/usr/bin:/bin"}});
    options.program = "/bin/sh";
    auto followed = testing::run_wexo({"-c", advised.substr(1, advised.size() - 2)}, options);
    EXPECT_EQ(followed.status, 0) << followed.err;
    EXPECT_EQ(followed.out, far_panes);
  }
}

TEST(MachineRoute, WorkOnThisMachineOnlyRefusesAMachineNameBeforeContactingAnything) {
  standin::testing::ScratchDir nothing;
  const std::string tail =
      " manages only the server on THIS machine — with -m box it would still have acted on the LOCAL server, so it "
      "was refused; a remote machine's server lifecycle is handled by the install/reconnect flows, not the CLI\n";
  for (const std::string verb : {"start", "stop", "restart", "logs"}) {
    auto r = testing::wexo_in(nothing.path(), {"-m", "box", "server", verb});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wexo: `wexo server " + verb + "`" + tail);
  }
  auto worktree = testing::wexo_in(nothing.path(), {"-m", "box", "worktree", "ls"});
  EXPECT_EQ(worktree.status, 1);
  EXPECT_EQ(worktree.err,
            "wexo: `wexo worktree` works on this machine's repositories only — -m box would have run git here, not "
            "there\n");
}

}  // namespace
}  // namespace wexo::cli
