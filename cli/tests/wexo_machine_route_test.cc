// `--machine`: requests travel through the local server's link to another machine's server. The
// other machine is a second stand-in that the first one relays to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_support.h"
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
       "`wexo tab new <workspace> --pane " + orphan_text + "`\n"},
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
                         "there. `wexo wait " + far_text + " --until free` waits for it\n");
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
