// What a server's reply may cost the verb that reads it: the real `wexo` against the stand-in,
// made to answer in shapes that take a hundred times their bytes once decoded, or to send what no
// call asked for before the answer. Each run has a memory cap and a deadline, which the verbs
// kept to no better than the frame limit allowed (gigabytes, minutes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
TEST(ReplySize, WhatNoCallWaitsForCostsOnlyItsBytes) {
  Standin s;
  const std::string plain = s.wexo({"status", "--json"}).out;
  ASSERT_NE(plain.find("\"pid\":"), std::string::npos) << plain;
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
    shape(s, "Status", c.as, c.head, c.item, c.count, c.tail);
    auto r = guarded_run(s, {"status", "--json"}, 256);
    unshape(s, "Status");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_EQ(r.out.substr(0, 20), plain.substr(0, 20));
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace wexo::cli
