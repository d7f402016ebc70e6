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
