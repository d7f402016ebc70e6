// Pushed control events: what the server may send for each kind, the canonical JSON line the
// events encoder writes back, the refusals that make an event frame undecodable, and the debug
// form of the plain output.
#include "protocol/control/control_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/debug.h"
#include "control_variants.h"
#include "protocol/control/control_frame.h"

namespace wexo::protocol::control {
namespace {

using ::testing::HasSubstr;

// A fixed tab id for the layout events. The raw string literals below are closed and reopened
// around it, so the received and the expected text hold the same id.
const std::string kTab = "00000000-0000-4000-8000-000000000001";

// The received text and the expected text differ wherever the decoder is lenient and the encoder
// is strict. Positional arrays become objects, fields go into a fixed order, absent optional
// fields are written as null, unknown fields are dropped and UUIDs become lower case. For example,
// a git_end with `signal` and without `code` comes back with `"code":null` and no `signal`.
// Because the comparison is on exact text, reordering the fields in the encoder breaks this test.
TEST(ControlEvents, DecodeAndWriteBackCanonically) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"watch":{"id":1,"paths":["/a","/b"]}})", R"({"watch":{"id":1,"paths":["/a","/b"]}})"},
      {R"({"watch":[1,["/a"]]})", R"({"watch":{"id":1,"paths":["/a"]}})"},
      {R"({"watch_overflow":{"id":2}})", R"({"watch_overflow":{"id":2}})"},
      {R"({"git_chunk":{"bytes":"aGk=","id":3}})", R"({"git_chunk":{"id":3,"bytes":"aGk="}})"},
      {R"({"git_chunk":{"id":3,"bytes":""}})", R"({"git_chunk":{"id":3,"bytes":""}})"},
      {R"({"git_end":{"id":3,"failed":false,"signal":9}})", R"({"git_end":{"id":3,"code":null,"failed":false}})"},
      {R"({"git_end":{"id":3,"code":-2,"failed":true}})", R"({"git_end":{"id":3,"code":-2,"failed":true}})"},
      {R"({"pane_exited":{"pane_id":4}})", R"({"pane_exited":{"pane_id":4,"code":null}})"},
      {R"({"agent_status":{"pane_id":5,"json":{"z":1,"a":[true,null,1.5]}}})",
       R"({"agent_status":{"pane_id":5,"json":{"z":1,"a":[true,null,1.5]}}})"},
      {R"({"preempted":{"workspace":"w","by":"laptop"}})", R"({"preempted":{"workspace":"w","by":"laptop"}})"},
      {R"({"gui_open":{}})", R"({"gui_open":{"path":null,"workspace":null}})"},
      {R"({"gui_open":{"path":"/p","workspace":"67E55044-10B1-426F-9247-BB680E5FE0C8"}})",
       R"({"gui_open":{"path":"/p","workspace":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})"},
      {R"({"layout":{"workspace":"w","delta":"workspace_deleted"}})",
       R"({"layout":{"workspace":"w","delta":"workspace_deleted"}})"},
      {R"({"layout":{"workspace":"w","delta":{"tab_moved":{"tab":")" + kTab + R"(","to":2}}}})",
       R"({"layout":{"workspace":"w","delta":{"tab_moved":{"tab":")" + kTab + R"(","to":2}}}})"},
      {R"({"layout":{"workspace":"w","delta":{"ratio_changed":{"tab":")" + kTab + R"(","path":["b"],"ratio":0.3}}}})",
       R"({"layout":{"workspace":"w","delta":{"ratio_changed":{"tab":")" + kTab + R"(","path":["b"],"ratio":0.3}}}})"},
      {R"("layout_resync")", R"("layout_resync")"},
      {R"( {"layout_resync":null} )", R"("layout_resync")"},
  };
  for (const auto& [received, written] : cases) {
    auto event = from_json<ControlEvent>(received);
    // ASSERT stops the test here because the next line dereferences the event. A wrong text there
    // is only recorded, and the remaining cases still run.
    ASSERT_TRUE(event) << received << ": " << event.error().to_string();
    EXPECT_EQ(to_json(*event), written) << received;
  }
}

// This goes the other way from the test above, from value to text to value. Comparing the values
// catches a field that the writer leaves out or the reader ignores, as long as the sample event
// gives that field something other than its default.
TEST(ControlEvents, EveryVariantWrittenReadsBack) {
  for (const auto& event : every_event()) {
    auto json = to_json(event);
    ASSERT_TRUE(json);
    auto back = from_json<ControlEvent>(*json);
    ASSERT_TRUE(back) << *json << ": " << back.error().to_string();
    EXPECT_EQ(*back, event) << *json;
  }
}

TEST(ControlEvents, MalformedEventsAreRefused) {
  // Each row pairs a frame with the part of the message that tells its fault apart from the
  // others. The code 4294967295 is 2^32 - 1, above the i32 maximum of 2147483647. `aGk` is three
  // base64 characters without the closing `=`, and in `a Gk=` the space is byte 32 at offset 1. An
  // object naming two variants is refused even though each of them would be valid alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("watch")", "invalid type: unit variant, expected struct variant"},
      {R"({"watch":{"id":1}})", "missing field `paths`"},
      {R"({"git_end":{"id":1,"id":2,"failed":true}})", "duplicate field `id`"},
      {R"({"layout_resync":{}})", "invalid type: map, expected unit"},
      {R"({"watch":[1]})", "invalid length 1, expected struct variant ControlEvent::Watch with 2 elements"},
      {R"({"watch_overflow":[]})", "invalid length 0, expected struct variant ControlEvent::WatchOverflow with 1 element"},
      {R"({"git_end":[1,null]})", "invalid length 2, expected struct variant ControlEvent::GitEnd with 3 elements"},
      {R"({"pane_exited":[4]})", "expected struct variant ControlEvent::PaneExited with 2 elements"},
      {R"({"watch":5})", "invalid type: integer `5`, expected struct variant ControlEvent::Watch"},
      {R"({"layout":"w"})", R"(invalid type: string "w", expected struct variant ControlEvent::Layout)"},
      {R"({"ping":null})",
       "unknown variant `ping`, expected one of `watch`, `watch_overflow`, `git_chunk`, `git_end`, `pane_exited`, "
       "`agent_status`, `preempted`, `gui_open`, `layout`, `layout_resync`"},
      {R"({"watch_overflow":{"id":1},"watch":{"id":2,"paths":[]}})", "expected value"},
      {R"({"watch_overflow":{"id":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"pane_exited":{"pane_id":1,"code":4294967295}})", "expected i32"},
      {R"({"git_chunk":{"id":1,"bytes":"aGk"}})", "Invalid padding"},
      {R"({"git_chunk":{"id":1,"bytes":"a Gk="}})", "Invalid symbol 32, offset 1."},
      {R"({"gui_open":{"workspace":"nope"}})", "UUID parsing failed: "},
      {R"({"layout":{"workspace":"w","delta":"tab_moved"}})", "invalid type: unit variant, expected struct variant"},
  };
  for (const auto& [json, message] : cases) {
    auto event = from_json<ControlEvent>(json);
    ASSERT_FALSE(event) << json;
    EXPECT_EQ(event.error().kind(), ErrorKind::InvalidData);
    // A substring is enough because the reader may put more text around the message, as with the
    // UUID row, which gives only the start of the parser's complaint.
    EXPECT_THAT(event.error().to_string(), HasSubstr(message)) << json;
  }
}

TEST(ControlEvents, DebugFormNamesTheVariantAndItsFields) {
  // The parse result is dereferenced without a check, so this text has to stay a valid UUID.
  const auto ws = *records::WorkspaceId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // Optional fields show as None or Some(...), even when the value is 0, so an exit code of zero
  // stays distinct from no code. Bytes print as a list of numbers: 104 and 105 are the letters
  // "hi". An event without fields prints its bare name, with no braces.
  const std::vector<std::pair<ControlEvent, std::string>> cases = {
      {event::GitEnd{3, 0, false}, "GitEnd { id: 3, code: Some(0), failed: false }"},
      {event::WatchOverflow{2}, "WatchOverflow { id: 2 }"},
      {event::Watch{1, {"/a"}}, R"(Watch { id: 1, paths: ["/a"] })"},
      {event::GitChunk{1, {{104, 105}}}, "GitChunk { id: 1, bytes: [104, 105] }"},
      {event::GuiOpen{std::nullopt, ws},
       "GuiOpen { path: None, workspace: Some(WorkspaceId(67e55044-10b1-426f-9247-bb680e5fe0c8)) }"},
      {event::AgentStatus{5, json::CompactValue(json::Value(true))}, "AgentStatus { pane_id: 5, json: Bool(true) }"},
      {event::LayoutResync{}, "LayoutResync"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(debug(event), text);
}

// What an event holds once read bounds the queue of pushed events, so each text, list and record
// it owns counts, however deep: at least what it holds, and not much more. Reading it counts the
// same as it goes, by which one frame's decoding is bounded.
TEST(ControlEvents, WhatAnEventHoldsCountsEverythingItOwns) {
  // 65536 characters are far more than a string object holds inline, so an owner that is not
  // counted leaves the total well below the minimum. `quoted` is the same text as a JSON string,
  // two characters longer.
  const std::string text(std::size_t{64} << 10, 'q'), quoted = '"' + text + '"';
  std::string empty_paths = R"("")";
  // Counting starts at 1 because the list already has one element, which makes 10,000 empty
  // strings in all. They hold no text, so what is measured is the list's own storage of one string
  // object each.
  for (int i = 1; i < 10'000; ++i) empty_paths += R"(,"")";
  const auto layout = [](const std::string& delta) { return R"({"layout":{"workspace":"w","delta":)" + delta + "}}"; };
  // The minimum is the large part of each event alone. The base64 row has 65536 / 3 * 4 = 87380
  // characters; the integer division keeps that a multiple of four, so it needs no padding. The
  // tab row has four nodes below its root: leaf 1, the inner split, and leaves 2 and 3.
  const std::vector<std::pair<std::string, std::size_t>> cases = {  // the event, at least what it holds
      {R"({"watch":{"id":1,"paths":[)" + quoted + "]}}", text.size()},
      {R"({"watch":{"id":1,"paths":[)" + empty_paths + "]}}", 10'000 * sizeof(std::string)},
      {R"({"git_chunk":{"id":1,"bytes":")" + std::string(text.size() / 3 * 4, 'A') + R"("}})", text.size()},
      {R"({"agent_status":{"pane_id":5,"json":{"m":)" + quoted + "}}}", text.size()},
      {R"({"preempted":{"workspace":"w","by":)" + quoted + "}}", text.size()},
      {R"({"gui_open":{"path":)" + quoted + "}}", text.size()},
      {layout(R"({"workspace_created":{"workspace":{"name":)" + quoted + "}}}"), text.size()},
      {layout(R"({"tab_created":{"at":0,"tab":{"name":"t","root":{"Split":{"axis":"vertical","a":{"Leaf":{"pane":1}},)"
              R"("b":{"Split":{"axis":"horizontal","a":{"Leaf":{"pane":2}},"b":{"Leaf":{"pane":3}}}}}}}}})"),
       4 * sizeof(model::PaneNode)},
      {layout(R"({"tab_regrouped":{"tab":")" + kTab + R"(","group":null,"last_auto":{"repo":)" + quoted + "}}}"),
       text.size()},
      {layout(R"({"pane_facts":{"pane":{"id":7,"title":"t","cwd":)" + quoted + "}}}"), text.size()},
  };
  // The loop variable `json` shares its name with the namespace. `json::Reader` still finds the
  // namespace, because a lookup before `::` skips variables.
  for (const auto& [json, least] : cases) {
    auto event = from_json<ControlEvent>(json);
    // Failure messages show only the first 200 characters, as most of these inputs run to 64 KiB
    // or more.
    ASSERT_TRUE(event) << json.substr(0, 200) << ": " << event.error().to_string();
    const std::size_t held = owned_bytes(*event);
    EXPECT_GE(held, least) << json.substr(0, 200);
    // The factor of two leaves room for containers that have grown beyond their size, and the 4096
    // bytes for small fixed parts, which matter most in the row of four nodes. For 65536 bytes of
    // text the ceiling is 135168, so counting the text three times would fail.
    EXPECT_LE(held, 2 * least + 4096) << json.substr(0, 200);
    // Reading it counts the same memory as it builds the event, against the frame's bound.
    json::Reader r(json);
    ASSERT_TRUE(json::Codec<ControlEvent>::read(r));
    // The charge made while reading need not equal the final count, but has to stay near it.
    // Charging too little would let a frame build more than its bound allows, and charging too
    // much would refuse frames that fit.
    EXPECT_GE(r.charged(), held / 2) << json.substr(0, 200);
    EXPECT_LE(r.charged(), 2 * held + 4096) << json.substr(0, 200);
  }
}

}  // namespace
}  // namespace wexo::protocol::control
