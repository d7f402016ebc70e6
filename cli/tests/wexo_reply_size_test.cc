// What a server's reply may cost the verb that reads it: the real `wexo` against the stand-in,
// made to answer in shapes that take a hundred times their bytes once decoded, or to send what no
// call asked for before the answer. Each run has a memory cap and a deadline, which the verbs
// kept to no better than the frame limit allowed (gigabytes, minutes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clocks.h"
#include "json/codec.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;

// Makes the stand-in answer requests named `request` as `as` says (test_hooks.h) with the text
// `head`, `count` times `item`, then `tail`.
void shape(Standin& s, const std::string& request, const std::string& as, const std::string& head,
           const std::string& item, std::size_t count, const std::string& tail) {
  s.test_request(R"({"shape":{"request":)" + json::to_string(request) + R"(,"as":)" + json::to_string(as) +
                 R"(,"head":)" + json::to_string(head) + R"(,"item":)" + json::to_string(item) +
                 R"(,"count":)" + std::to_string(count) + R"(,"tail":)" + json::to_string(tail) + "}}");
}

void unshape(Standin& s, const std::string& request) {
  s.test_request(R"({"shape":{"request":)" + json::to_string(request) + "}}");
}

testing::RunResult guarded_run(const Standin& s, const std::vector<std::string>& args, int mib,
                               const testing::Env& env = {}) {
  auto options = testing::options_in(s.dir(), env);
  options.wrapper = testing::guarded(60, mib);
  return testing::run_wexo(args, options);
}

// Each reply is some ten megabytes of records given by a few bytes each (`[1]` for a pane, `{}`
// for a workspace): gigabytes once decoded. The verb fails, saying why, having cost no more than
// the bound on what one frame may decode into.
TEST(ReplySize, CheapShapesFailClearlyWithinTheDecodingBound) {
  Standin s;
  const std::uint64_t pane = s.spawn_pane("sleep", {"600"});
  standin::testing::ScratchDir home;
  const struct {
    std::vector<std::string> args;
    std::string request, head, item;
    std::size_t count;
    std::string tail, said;
  } cases[] = {
      {{"ls"}, "MachineGet", R"({"ok":{"machine_tree":{"panes":[)", "[1]", 4'000'000, "]}}}",
       "the reply to control request 1: "},
      {{"pane", "ls"}, "MachineGet", R"({"ok":{"machine_tree":{"workspaces":[)", "{}", 3'000'000, "]}}}",
       "the reply to control request 1: "},
      {{"agents"}, "AgentStates", R"({"ok":{"agent_states":[)", "[1,null,{}]", 2'000'000, "]}}",
       "the reply to control request 1: "},
      {{"procs", "%" + std::to_string(pane)}, "QueryProcs", R"({"procs":[)", R"([1,"",0])", 3'000'000,
       R"(],"ports":[]})", "the answer to QueryProcs: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.request);
    shape(s, c.request, "reply", c.head, c.item, c.count, c.tail);
    auto r = guarded_run(s, c.args, 640, {{"HOME", home.path().string()}});
    unshape(s, c.request);
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 300);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("wexo: " + c.said +
                                  "too large to decode: it would take more than 256 MiB of memory at line 1 column "))
        << r.err.substr(0, 300);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err.substr(0, 300);
  }
}

// A reply to a request nobody made and an event nobody follows, both before the answer: they cost
// the verb their bytes, not what they would decode into, and its answer comes as always.
//
// Reading the tens of megabytes takes the verb's request deadline, so the verb is `ls`, whose
// deadline is ten seconds, and the sanitized build, which caps no memory and so cannot show what
// a held flood would cost, sends an eighth of it: the answer must still come, however busy the
// machine.
TEST(ReplySize, WhatNoCallWaitsForCostsOnlyItsBytes) {
  Standin s;
  const std::string plain = s.wexo({"ls", "--json"}).out;
  ASSERT_NE(plain.find("\"workspaces\""), std::string::npos) << plain;
  const std::size_t share = kSanitizedBuild ? 8 : 1;
  const struct {
    std::string as, head, item;
    std::size_t count;
    std::string tail;
  } cases[] = {
      // Nine megabytes of panes, each a whole record from three bytes.
      {"unasked", R"({"ok":{"machine_tree":{"panes":[)", "[1]", 2'250'000, "]}}}"},
      // A watch event of some sixty megabytes of empty paths.
      {"event", R"({"watch":{"id":1,"paths":[)", R"("")", 21'000'000, "]}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as);
    shape(s, "MachineGet", c.as, c.head, c.item, c.count / share, c.tail);
    auto r = guarded_run(s, {"ls", "--json"}, 256);
    unshape(s, "MachineGet");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_EQ(r.out.substr(0, 20), plain.substr(0, 20));
    EXPECT_EQ(r.err, "");
  }
}

// Tables pad every row to the widest cell, and a pane that many leaves name shows its long text
// once for each: the output may be far larger than the reply, and is written as it is formed.
// Each run's address space is capped below what its output takes (which went to /dev/null), so
// a verb that held its output whole ran out of memory. With `--json`, no text is formed at all.
TEST(ReplySize, OutputFarLargerThanTheReplyIsWrittenWithoutBeingHeld) {
  Standin s;
  const std::uint64_t pane = s.spawn_pane("sleep", {"600"});
  const std::string long_text(256 * 1024, 'c');
  // 250 MiB of output. A sanitized build caps no address space, so it cannot show the fault, and
  // writes that much several times slower: there the verbs' roads run on a tenth of it.
  const std::size_t kMany = testing::sanitized() ? 100 : 1000;
  const std::string ws_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string tab_id = "00000000-0000-4000-8000-000000000001";
  const std::string leaf = R"({"id":")" + tab_id + R"(","root":{"Leaf":{"pane":1}}})";
  const struct {
    const char* what;
    std::string request, head, item, tail;
    std::vector<std::vector<std::string>> runs;
  } cases[] = {
      {"one long workspace name among many workspaces", "MachineGet",
       R"({"ok":{"machine_tree":{"workspaces":[{"id":")" + ws_id + R"(","name":")" + long_text + R"(","tabs":[)" +
           leaf + "]},",
       R"({"name":"w","tabs":[)" + leaf + "]}", "]}}}", {{"ls"}, {"ws", "ls"}, {"pane", "ls"}}},
      {"many tabs naming one pane of a long directory", "MachineGet",
       R"({"ok":{"machine_tree":{"panes":[{"id":1,"cwd":"/)" + long_text + R"("}],"workspaces":[{"id":")" + ws_id +
           R"(","name":"w","tabs":[)",
       leaf, "]}]}}}", {{"pane", "ls"}, {"tab", "ls", ws_id}, {"ws", "tree", ws_id}, {"--json", "pane", "ls"}, {"--json", "tab", "ls", ws_id},
        {"--json", "ws", "tree", ws_id}}},
      {"one long process name among many processes", "QueryProcs", R"({"procs":[[1,")" + long_text + R"(",0],)",
       R"([2,"x",0])", R"(],"ports":[]})", {{"procs", "%" + std::to_string(pane)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shape(s, c.request, "reply", c.head, c.item, kMany, c.tail);
    // The workspace's own answer, for `ws tree`: the snapshot's workspace.
    shape(s, "WorkspaceTree", "reply", R"({"ok":{"workspace_tree":{"id":")" + ws_id + R"(","name":"w","tabs":[)",
          leaf, kMany, "]}}}");
    for (const auto& args : c.runs) {
      SCOPED_TRACE(args.back());
      auto options = testing::options_in(s.dir());
      options.wrapper = testing::guarded(120, 192);
      options.stdout_path = "/dev/null";
      auto r = testing::run_wexo(args, options);
      EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
      EXPECT_EQ(r.err, "");
    }
    unshape(s, c.request);
    unshape(s, "WorkspaceTree");
  }
}

}  // namespace
}  // namespace wexo::cli
