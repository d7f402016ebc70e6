/*
 * Pins how an agent's session state and a past session are read, written and shown as debug text.
 * The two records differ in strictness: a session state fills whatever is absent with defaults, in
 * object and array form alike, while a past session requires its main fields and a full array.
 * Both are written with all their fields, nulls included.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/codec.h"
#include "records/session_state.h"
#include "records_support.h"

namespace wexo::records {
namespace {

using testing::error_of;

// Keys are case-sensitive, so "Status" counts as unknown and is skipped, leaving the status idle.
// A short array fills the fields from the front: ["working","compiling"] sets status and message
// and leaves the other eight at their defaults.
TEST(SessionState, Decoding) {
  AgentSessionState waiting;
  waiting.status = AgentStatus::Waiting;
  waiting.turns = 3;
  AgentSessionState compiling;
  compiling.status = AgentStatus::Working;
  compiling.message = "compiling";
  AgentSessionState busiest;
  // The largest 64-bit value must survive exactly; a reader that went through a double would round
  // it.
  busiest.activity = std::numeric_limits<std::uint64_t>::max();
  // Positional, in the same order as the array form in the last row.
  AgentSessionState full{AgentStatus::Done, "m", "s", std::vector<std::string>{"claude", "-c"},
                         true, "/w", 4, 5, true, AgentReadout{"plan", "opus", "high"}};
  struct Case {
    std::string text;
    AgentSessionState want;
  } cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"status": "waiting", "turns": 3, "extra": [1, 2]})", waiting},
      {R"({"message": null, "Status": "done"})", {}},
      {R"({"readout": {}})", {}},
      {R"(["working", "compiling"])", compiling},
      {R"({"activity": 18446744073709551615})", busiest},
      {R"({"status":"done","message":"m","session_id":"s","launch_argv":["claude","-c"],)"
       R"("rich":true,"cwd":"/w","activity":4,"turns":5,"inferred":true,)"
       R"("readout":{"permission_mode":"plan","model":"opus","effort":"high"}})",
       full},
      {R"(["done","m","s",["claude","-c"],true,"/w",4,5,true,["plan","opus","high"]])", full},
  };
  for (const auto& c : cases) {
    auto got = json::from_str<AgentSessionState>(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Absent and null are different things here: a missing status or readout takes its default, but an
// explicit null is refused, because neither field is optional. The last row has eleven elements
// for ten fields, so surplus elements are refused although missing ones are not.
TEST(SessionState, Refusals) {
  struct Case {
    std::string text;
    std::string error_prefix;
  } cases[] = {
      {R"({"status": null})", ""},
      {R"({"readout": null})", "invalid type: null, expected struct AgentReadout"},
      {R"({"turns": 1, "turns": 2})", "duplicate field `turns`"},
      {R"({"activity": -1})", ""},
      {R"({"activity": 1.5})", ""},
      {R"({"rich": 1})", ""},
      {R"("idle")", "invalid type: string \"idle\", expected struct AgentSessionState"},
      {R"(["idle",null,null,null,false,null,0,0,false,{},1])", ""},
  };
  for (const auto& c : cases) {
    std::string e = error_of<AgentSessionState>(c.text);
    // This is the check that counts for rows with an empty prefix, since starts_with("") holds for
    // every text.
    EXPECT_NE(e, "ok") << c.text;
    EXPECT_TRUE(e.starts_with(c.error_prefix)) << c.text << ": " << e;
  }
}

TEST(SessionState, EncodingAndDebugText) {
  EXPECT_EQ(json::to_string(AgentSessionState{}),
            R"({"status":"idle","message":null,"session_id":null,"launch_argv":null,"rich":false,)"
            R"("cwd":null,"activity":0,"turns":0,"inferred":false,)"
            R"("readout":{"permission_mode":null,"model":null,"effort":null}})");
  // Sets a quoted message and a list, so that the escaping and the Some(...) and None forms appear
  // in the debug text.
  AgentSessionState s;
  s.status = AgentStatus::Working;
  s.message = "a \"q\"";
  s.launch_argv = std::vector<std::string>{"codex"};
  EXPECT_EQ(debug(s),
            R"(AgentSessionState { status: Working, message: Some("a \"q\""), session_id: None, )"
            R"(launch_argv: Some(["codex"]), rich: false, cwd: None, activity: 0, turns: 0, )"
            R"(inferred: false, readout: AgentReadout { permission_mode: None, model: None, )"
            R"(effort: None } })");
  // Reading back what was written must give an equal value, escaped quotes included.
  auto round = json::from_str<AgentSessionState>(json::to_string(s));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, s);
}

// `cwd` and `branch` are optional. The row that lacks both `cwd` and `title` is refused for
// `title` alone, at the closing brace in column 40. The array form still needs all six elements,
// so leaving out the last one fails by length, even with `branch` given as null.
TEST(PastSession, ReadWriteAndDebugText) {
  const PastSession want{CLIAgent::Codex, "abc", "/repo", "fix it", std::nullopt, 0};
  struct Case {
    std::string text;
    std::string result;  // "ok" when `want` is expected
  } cases[] = {
      {R"({"agent":"Codex","id":"abc","cwd":"/repo","title":"fix it","updated":0})", "ok"},
      {R"({"agent":"Codex","id":"abc","cwd":"/repo","title":"fix it","branch":null,"updated":0})",
       "ok"},
      {R"(["Codex","abc","/repo","fix it",null,0])", "ok"},
      {R"({"agent":"Codex","id":"abc","updated":0})", "missing field `title` at line 1 column 40"},
      {R"(["Codex","abc","/repo","fix it",null])",
       "invalid length 5, expected struct PastSession with 6 elements at line 1 column 37"},
      {R"({"agent":"Codex","id":"abc","title":"t","updated":-1})", ""},
  };
  for (const auto& c : cases) {
    auto got = json::from_str<PastSession>(c.text);
    if (c.result == "ok") {
      ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
      EXPECT_EQ(*got, want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      // An empty `result` asks only for a refusal, as for the negative `updated`.
      if (!c.result.empty()) {
        EXPECT_EQ(got.error().to_string(), c.result) << c.text;
      }
    }
  }
  EXPECT_EQ(json::to_string(want),
            R"({"agent":"Codex","id":"abc","cwd":"/repo","title":"fix it","branch":null,"updated":0})");
  EXPECT_EQ(debug(want),
            R"(PastSession { agent: Codex, id: "abc", cwd: Some("/repo"), title: "fix it", )"
            R"(branch: None, updated: 0 })");
}

}  // namespace
}  // namespace wexo::records
