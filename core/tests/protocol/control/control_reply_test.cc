// Control replies: the envelope and each variant's payload as the server sends them, the refusals
// that make a reply undecodable, the mapping of server error kinds, and the one-line rendering
// that error messages quote.
#include "protocol/control/control_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/debug.h"
#include "control_variants.h"

namespace wexo::protocol::control {
namespace {

// Wraps a payload in the success envelope, so that the cases below need only the part that
// differs.
ReplyOk ok(const std::string& json) {
  auto reply = reply_from_json(R"({"ok":)" + json + "}");
  EXPECT_TRUE(reply) << json << ": " << reply.error().to_string();
  // After a failed decode the caller gets a default reply and the remaining cases still run.
  // Checking the alternative first matters because std::get throws when the reply holds an error
  // instead.
  if (!reply || !std::holds_alternative<ReplyOk>(*reply)) return ReplyOk{};
  return std::get<ReplyOk>(*reply);
}

// Returns the text of the refusal after checking that its kind is InvalidData. If the envelope
// decodes after all, the failure is recorded and the result is empty, so a search in it for an
// expected message fails too.
std::string refusal(const std::string& envelope) {
  auto reply = reply_from_json(envelope);
  EXPECT_FALSE(reply) << envelope;
  if (reply) return "";
  EXPECT_EQ(reply.error().kind(), ErrorKind::InvalidData);
  return reply.error().to_string();
}

TEST(ControlReplies, EachVariantDecodesFromItsWireForm) {
  const std::string meta = R"({"is_dir":false,"is_symlink":false,"len":3,"readonly":true})";
  const std::string tab = R"({"id":"00000000-0000-4000-8000-000000000001","root":{"Leaf":{"pane":1}}})";
  // Only the chosen variant is checked here; the contents are covered by the tests below. Some
  // variants appear twice because the wire allows more than one form: `"unit"` or `{"unit":null}`,
  // and file_meta as an object or as an array. A null reopened_tab still selects ReopenedTab, so
  // "nothing to reopen" remains different from unit.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"("unit")", ReplyOk::Unit},
      {R"({"unit":null})", ReplyOk::Unit},
      {R"("pong")", ReplyOk::Pong},
      {R"({"entries":[{"name":"a","is_dir":true,"is_symlink":false,"ignored":false,"extra":{}}]})", ReplyOk::Entries},
      {R"({"meta":)" + meta + "}", ReplyOk::Meta},
      {R"({"bool":true})", ReplyOk::Bool},
      {R"({"path":"/a"})", ReplyOk::Path},
      {R"({"opt_path":null})", ReplyOk::OptPath},
      {R"({"file_meta":{"meta":)" + meta + "}}", ReplyOk::FileMeta},
      {R"({"file_meta":[)" + meta + "]}", ReplyOk::FileMeta},
      {R"({"hits":[{"path":"/a/b","name":"b","is_dir":false,"ignored":false}]})", ReplyOk::Hits},
      {R"({"content_hits":{"hits":[],"truncated":true}})", ReplyOk::ContentHits},
      {R"({"output":{"stdout":"aGk=","stderr":""}})", ReplyOk::Output},
      {R"({"watch_id":4})", ReplyOk::WatchId},
      {R"({"shells":{"shells":[],"default_name":"bash"}})", ReplyOk::Shells},
      {R"({"agent_sessions":[]})", ReplyOk::AgentSessions},
      {R"({"attached":{}})", ReplyOk::Attached},
      {R"({"machine_tree":{}})", ReplyOk::MachineTree},
      {R"({"workspace_tree":{"tabs":[)" + tab + "]}}", ReplyOk::WorkspaceTree},
      {R"({"tab_tree":)" + tab + "}", ReplyOk::TabTree},
      {R"({"reopened_tab":null})", ReplyOk::ReopenedTab},
      {R"({"reopened_tab":[)" + tab + "]}", ReplyOk::ReopenedTab},
      {R"({"panes":[]})", ReplyOk::Panes},
      {R"({"agent_states":[{"pane_id":1,"state":{}}]})", ReplyOk::AgentStates},
      {R"({"pane_procs":{"procs":[],"ports":[]}})", ReplyOk::PaneProcs},
      {R"({"routes":[{"key":"u@h:22","kind":"ssh","connected":true}]})", ReplyOk::Routes},
      {R"({"status":[4242,10,3,12,6]})", ReplyOk::Status},
  };
  for (const auto& [json, index] : cases) EXPECT_EQ(ok(json).index(), index) << json;
}

// What a server writes, the client reads back unchanged.
TEST(ControlReplies, EveryVariantWrittenReadsBack) {
  std::vector<ControlReply> replies;
  // Each reply is moved out of the temporary list, which lives until the loop ends. The loop
  // variable hides the helper function `ok` in this line.
  for (auto& ok : every_reply_ok()) replies.emplace_back(std::move(ok));
  // The error side of the envelope is added by hand, since the list above yields only successes.
  replies.emplace_back(WireError{WireErrorKind::DirectoryNotEmpty, "full"});
  for (const auto& reply : replies) {
    auto json = reply_json(reply);
    ASSERT_TRUE(json);
    auto back = reply_from_json(*json);
    ASSERT_TRUE(back) << *json << ": " << back.error().to_string();
    // Comparing the values rather than the text means that a field lost in writing or in reading
    // shows up, provided the sample does not leave it at its default.
    EXPECT_EQ(*back, reply) << *json;
  }
}

TEST(ControlReplies, PayloadsKeepWhatTheServerSent) {
  // A null status becomes an empty optional, `aGk=` decodes to the two bytes "hi", and the unknown
  // field `x` is skipped.
  auto output = ok(R"({"output":{"status":null,"stdout":"aGk=","stderr":"","x":1}})");
  EXPECT_EQ(get<ReplyOk::Output>(output), (records::Output{std::nullopt, {{'h', 'i'}}, {}}));

  EXPECT_FALSE(get<ReplyOk::ReopenedTab>(ok(R"({"reopened_tab":null})")));
  EXPECT_EQ(get<ReplyOk::Attached>(ok(R"({"attached":{"took_over_from":"laptop","x":[1]}})")).took_over_from,
            "laptop");

  // The same record in both of its forms. The object may leave `agent` out, but the array has to
  // hold all three elements, with null in the place of the agent; `[1,null]` is refused further
  // down.
  auto states = get<ReplyOk::AgentStates>(ok(R"({"agent_states":[{"pane_id":1,"state":{}},[2,null,{}]]})"));
  // The size is asserted first because the next lines index both elements.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], (PaneAgentState{1, std::nullopt, {}}));
  EXPECT_EQ(states[1], (PaneAgentState{2, std::nullopt, {}}));

  // Unlike an agent state, this array may stop early: it gives the hits and the truncated flag,
  // and the missing count of searched files becomes 0.
  auto results = get<ReplyOk::ContentHits>(ok(R"({"content_hits":[[],false]})"));
  EXPECT_EQ(results.files_searched, 0u);
}

TEST(ControlReplies, ErrorsCarryAKindAndTheServersText) {
  // The message comes before the kind here, so the fields of an error may arrive in either order.
  auto reply = reply_from_json(R"({"err":{"msg":"git is not installed","kind":"git_unavailable"}})");
  ASSERT_TRUE(reply) << reply.error().to_string();
  const auto& wire = std::get<WireError>(*reply);
  // The client reports missing git as NotFound and keeps the server's text, which is then all that
  // tells it apart from a missing file.
  EXPECT_EQ(wire.to_error(), Error(ErrorKind::NotFound, "git is not installed"));
  // The text goes on one line of ours ("wexo: …"): a line feed in it cannot start another.
  EXPECT_EQ((WireError{WireErrorKind::Other, "no\nwexo: forged\x1b[1m"}).to_error(),
            Error(ErrorKind::Other, "no\\u{a}wexo: forged\\u{1b}[1m"));

  // The array form takes the kind first and the text second. The kind itself may be written as an
  // object with a null value instead of a plain string.
  auto array = reply_from_json(R"({"err":[{"timed_out":null},"slow"]})");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(std::get<WireError>(*array), (WireError{WireErrorKind::TimedOut, "slow"}));
}

TEST(ControlReplies, ServerErrorKindsMapOntoTheClientsOwn) {
  // Each kind maps to the one of the same name, except GitUnavailable, which becomes NotFound. The
  // table is written out by hand, so a new server kind is tested only once it has a row here.
  const std::vector<std::pair<WireErrorKind, ErrorKind>> table = {
      {WireErrorKind::NotFound, ErrorKind::NotFound},
      {WireErrorKind::PermissionDenied, ErrorKind::PermissionDenied},
      {WireErrorKind::AlreadyExists, ErrorKind::AlreadyExists},
      {WireErrorKind::InvalidInput, ErrorKind::InvalidInput},
      {WireErrorKind::NotADirectory, ErrorKind::NotADirectory},
      {WireErrorKind::IsADirectory, ErrorKind::IsADirectory},
      {WireErrorKind::DirectoryNotEmpty, ErrorKind::DirectoryNotEmpty},
      {WireErrorKind::FileTooLarge, ErrorKind::FileTooLarge},
      {WireErrorKind::GitUnavailable, ErrorKind::NotFound},
      {WireErrorKind::TimedOut, ErrorKind::TimedOut},
      {WireErrorKind::ConnectionReset, ErrorKind::ConnectionReset},
      {WireErrorKind::Other, ErrorKind::Other},
  };
  for (const auto& [wire, kind] : table) EXPECT_EQ(client_error_kind(wire), kind) << debug(wire);
}

TEST(ControlReplies, MalformedPayloadsAreRefused) {
  // Several rows are near misses of forms accepted above. `{"unit":null}` is valid but
  // `{"unit":{}}` is not, and machine_tree takes an empty object but not null. Four elements for
  // Meta are refused because its array form needs five. In `{"ok":"pong","x":1}` the payload is
  // fine, but the envelope may hold only one key. An empty error object is reported for `kind`,
  // the first of its two missing fields.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"ok":{"unit":{}}})", "invalid type: map, expected unit"},
      {R"({"ok":"entries"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"ok":"nothing"})", "unknown variant `nothing`, expected one of `unit`, `pong`, `entries`"},
      {R"({"ok":7})", "expected value"},
      {R"({"ok":{"file_meta":{}}})", "missing field `meta`"},
      {R"({"ok":{"panes":[1,"2"]}})", R"(invalid type: string "2", expected u64)"},
      {R"({"ok":{"panes":{}}})", "invalid type: map, expected a sequence"},
      {R"({"ok":{"agent_states":[[1,null]]}})", "invalid length 2, expected struct PaneAgentState with 3 elements"},
      {R"({"ok":{"agent_states":[{"pane_id":1,"pane_id":2,"state":{}}]}})", "duplicate field `pane_id`"},
      {R"({"ok":{"machine_tree":null}})", "invalid type: null, expected struct Machine"},
      {R"({"ok":{"meta":[false,false,3,null]}})", "expected struct Meta with 5 elements"},
      {R"({"ok":{"entries":[{"name":"a","name":"b"}]}})", "duplicate field `name`"},
      {R"({"ok":{"output":{"stdout":"aGk"}})", "Invalid padding"},
      {R"({"ok":{"output":{"stderr":""}}})", "missing field `stdout`"},
      {R"({"ok":"pong","x":1})", "expected value"},
      {R"({"err":{"msg":"m"}})", "missing field `kind`"},
      {R"({"err":{}})", "missing field `kind`"},
      {R"({"err":{"kind":"broken","msg":"m"}})", "unknown variant `broken`, expected one of `not_found`"},
  };
  for (const auto& [envelope, message] : cases) {
    const std::string text = refusal(envelope);
    // The search is for a part of the text, because some messages continue: the row for `nothing`
    // gives only the first three names of the list of expected variants.
    EXPECT_NE(text.find(message), std::string::npos) << envelope << ": " << text;
  }
}

TEST(ControlReplies, RenderAsMessagesQuoteThem) {
  // The type of the value selects the variant: a list of 64-bit numbers is Panes, a bool is Bool
  // and an optional string is OptPath. An empty box prints as None, while an empty machine still
  // prints its two empty lists. Quotes inside a text are escaped, so the end of a quoted message
  // stays clear.
  const std::vector<std::pair<ControlReply, std::string>> cases = {
      {ReplyOk{reply::Pong{}}, "Ok(Pong)"},
      {ReplyOk{std::vector<std::uint64_t>{}}, "Ok(Panes([]))"},
      {ReplyOk{reply::Attached{}}, "Ok(Attached { took_over_from: None })"},
      {ReplyOk{true}, "Ok(Bool(true))"},
      {ReplyOk{std::optional<std::string>("/r")}, R"(Ok(OptPath(Some("/r"))))"},
      {ReplyOk{Boxed<model::ReopenedTab>()}, "Ok(ReopenedTab(None))"},
      {ReplyOk{Owned<model::Machine>()},
       "Ok(MachineTree(Machine { workspaces: [], panes: [] }))"},
      {ReplyOk{std::vector<PaneAgentState>{{3, records::CLIAgent::Codex, {}}}},
       "Ok(AgentStates([PaneAgentState { pane_id: 3, agent: Some(Codex), state: AgentSessionState {"},
      {WireError{WireErrorKind::NotADirectory, "not \"a\" dir"},
       R"(Err(WireError { kind: NotADirectory, msg: "not \"a\" dir" }))"},
  };
  for (const auto& [reply, text] : cases) {
    const std::string rendered = debug(reply);
    // Only the start is compared, because the AgentStates row stops at the opening brace of the
    // session state and leaves that record's own fields out of this test.
    EXPECT_TRUE(rendered.starts_with(text)) << rendered;
  }
}

}  // namespace
}  // namespace wexo::protocol::control
