// Control frames from the server, as the client decodes them: each message kind, the defaults of
// the handshake's optional fields, and every refusal of a malformed frame with its text.
#include "protocol/control/control_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_frame_support.h"

namespace wexo::protocol::control {
namespace {

using ::testing::HasSubstr;
using namespace testing;

// Gives all seven fields, the optional features and instance too, so no default can hide a field
// that is not read.
const std::string kHelloOkJson =
    R"({"control_version":12,"protocol_version":6,"build":"b1","separator":"/","home":"/home/u",)"
    R"("features":["x"],"instance":"i"})";

// ---- decoding, server to client ----

TEST(ControlServerFrames, DecodesEachKind) {
  // The newline after the JSON is white space and is accepted; a second value in the same place is
  // refused in the next test.
  auto hello_ok = ControlServerMsg::from_frame(HELLO_OK, kHelloOkJson + "\n");
  ASSERT_TRUE(hello_ok) << hello_ok.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::HelloOk>(hello_ok->msg).hello_ok,
            (ControlHelloOk{12, 6, "b1", Separator{U'/'}, "/home/u", {"x"}, "i"}));

  auto response = ControlServerMsg::from_frame(CONTROL_RESPONSE, body(3, R"({"ok":"pong"})"));
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->msg, (decltype(response->msg){ControlServerMsg::Response{3, ReplyOk{reply::Pong{}}}}));

  // The bytes after the JSON are the blob: the JSON {"ok":"unit"} takes 13 bytes after the header,
  // and abc is what remains.
  auto with_blob = ControlServerMsg::from_frame(CONTROL_RESPONSE_BLOB, body(4, R"({"ok":"unit"})", "abc"));
  ASSERT_TRUE(with_blob) << with_blob.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::ResponseBlob>(with_blob->msg).blob, "abc");
  EXPECT_EQ(std::get<ControlServerMsg::ResponseBlob>(with_blob->msg).req_id, 4u);

  // A blob kind whose payload ends with the JSON has an empty blob; it is not a malformed frame.
  auto empty_blob = ControlServerMsg::from_frame(CONTROL_RESPONSE_BLOB, body(4, R"({"ok":"unit"})"));
  ASSERT_TRUE(empty_blob);
  EXPECT_EQ(std::get<ControlServerMsg::ResponseBlob>(empty_blob->msg).blob, "");

  auto event = ControlServerMsg::from_frame(CONTROL_EVENT, body(0, R"({"watch_overflow":{"id":2}})"));
  ASSERT_TRUE(event) << event.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::Event>(event->msg).event, ControlEvent(event::WatchOverflow{2}));
}

TEST(ControlServerFrames, RefusesMalformedFrames) {
  const std::string ok = R"({"ok":"unit"})";
  // The 12-byte header is an 8-byte id and a 4-byte JSON length. With 48 bytes after it the
  // payload is 60 long, so a json_len of 100 runs past; with 2 bytes it is 14 long, and 12 + 5 =
  // 17 is too far. The row with both id 0 and a stray byte fixes the order of the checks: trailing
  // bytes are reported before the id. Kinds 59 and 64 lie just outside 60 to 63, the four that
  // decode.
  const std::vector<RefusalCase> cases = {
      {"short body", 61, std::string(11, '\0'), "control payload is 11 bytes, shorter than the 12-byte header"},
      {"short event body", 63, "", "control payload is 0 bytes, shorter than the 12-byte header"},
      {"json_len past the payload", 61, le(1, 8) + le(100, 4) + std::string(48, ' '),
       "control json_len 100 runs past the 60-byte payload"},
      {"json_len past a blob payload", 62, le(1, 8) + le(5, 4) + "{}", "control json_len 5 runs past the 14-byte payload"},
      {"trailing bytes", 61, body(1, ok, "xyz"), "CONTROL_RESPONSE carries 3 trailing bytes; only the *_BLOB kinds may"},
      {"trailing bytes before the id", 61, body(0, ok, "x"),
       "CONTROL_RESPONSE carries 1 trailing bytes; only the *_BLOB kinds may"},
      {"response id 0", 61, body(0, ok), "CONTROL_RESPONSE used req_id 0, which is reserved for server pushes"},
      {"blob response id 0", 62, body(0, ok, "b"),
       "CONTROL_RESPONSE_BLOB used req_id 0, which is reserved for server pushes"},
      {"event with an id", 63, body(5, R"("layout_resync")"), "CONTROL_EVENT carried req_id 5; pushes must use 0"},
      {"event trailing bytes", 63, body(0, R"("layout_resync")", "zz"),
       "CONTROL_EVENT carries 2 trailing bytes; only the *_BLOB kinds may"},
      {"no json", 61, body(1, ""), "EOF while parsing a value"},
      {"bad json", 61, body(1, R"({"ok":)"), "EOF while parsing a value"},
      {"second json value", 61, body(1, ok + " {}"), "trailing characters"},
      {"unknown envelope key", 61, body(1, R"({"error":{"kind":"other","msg":"m"}})"),
       "unknown variant `error`, expected `ok` or `err`"},
      {"bare ok", 61, body(1, R"("ok")"), "invalid type: unit variant, expected newtype variant"},
      {"bad event", 63, body(0, R"({"ping":null})"), "unknown variant `ping`"},
      {"kind 59", 59, body(1, ok), "unknown ControlServerMsg kind 59"},
      {"kind 64", 64, body(1, ok), "unknown ControlServerMsg kind 64"},
      {"hello_ok missing build and home", 60,
       R"({"control_version":12,"protocol_version":6,"separator":"/"})", "missing field `build`"},
      {"hello_ok two-character separator", 60,
       R"({"control_version":12,"protocol_version":6,"build":"b","separator":"//","home":"/"})",
       R"(invalid value: string "//", expected a character)"},
      {"hello_ok followed by a value", 60, kHelloOkJson + " 1", "trailing characters"},
      {"hello_ok short array", 60, R"([12,6,"b","/"])",
       "invalid length 4, expected struct ControlHelloOk with 7 elements"},
      {"hello_ok not a record", 60, "7", "expected struct ControlHelloOk"},
  };
  for (const auto& c : cases) {
    auto msg = ControlServerMsg::from_frame(c.kind, c.payload);
    ASSERT_FALSE(msg) << c.name;
    // Every refusal in the table has the same error kind, whether the header, the kind number or
    // the JSON is at fault, so only the text tells them apart.
    EXPECT_EQ(msg.error().kind(), ErrorKind::InvalidData) << c.name;
    // This layer's own messages are whole; the JSON reader's carry a position.
    const bool own = c.message.starts_with("control ") || c.message.starts_with("CONTROL_") ||
                     c.message.starts_with("unknown C");
    // An exact match is possible only for this layer's own messages. The last prefix needs its
    // capital C: "unknown ControlServerMsg kind 59" is this layer's, while "unknown variant" comes
    // from the JSON reader and would fail an exact match.
    if (own) {
      EXPECT_EQ(msg.error().to_string(), c.message) << c.name;
    } else {
      EXPECT_THAT(msg.error().to_string(), HasSubstr(c.message)) << c.name;
    }
  }
}

TEST(ControlServerFrames, HelloOkTakesDefaultsForItsOptionalFields) {
  // The keys come in reverse order, new is unknown and skipped, and control_version 11 is decoded
  // just like 12: this step does not judge the version. The separator is one backslash, escaped in
  // the JSON.
  auto object = ControlServerMsg::from_frame(
      HELLO_OK, R"({"home":"/h","separator":"\\","build":"b","protocol_version":6,"control_version":11,"new":[1]})");
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::HelloOk>(object->msg).hello_ok,
            (ControlHelloOk{11, 6, "b", Separator{U'\\'}, "/h", {}, ""}));

  // Five elements leave out features and instance. The é is two bytes in UTF-8 but one character,
  // and characters are what the separator is measured in; the // of the test above is two and is
  // refused.
  auto array = ControlServerMsg::from_frame(HELLO_OK, R"([12,6,"b","é","/h"])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::HelloOk>(array->msg).hello_ok.separator, Separator{U'é'});
}

TEST(ControlServerFrames, RenderAsTheHandshakeErrorShowsThem) {
  // The separator shows as a quoted character, so a quote mark is escaped inside it. A blob shows
  // as byte numbers, h as 104, i as 105 and \xff as 255, so bytes that are not valid text can
  // still be printed.
  const std::vector<std::pair<ControlServerMsg, std::string>> cases = {
      {{ControlServerMsg::HelloOk{{12, 6, "b", Separator{U'\''}, "/h", {"f"}, ""}}},
       R"(HelloOk(ControlHelloOk { control_version: 12, protocol_version: 6, build: "b", separator: '\'', )"
       R"(home: "/h", features: ["f"], instance: "" }))"},
      {{ControlServerMsg::Response{3, ReplyOk{reply::Pong{}}}}, "Response { req_id: 3, reply: Ok(Pong) }"},
      {{ControlServerMsg::ResponseBlob{4, ReplyOk{reply::Unit{}}, "hi\xff"}},
       "ResponseBlob { req_id: 4, reply: Ok(Unit), blob: [104, 105, 255] }"},
      {{ControlServerMsg::Event{event::WatchOverflow{2}}}, "Event(WatchOverflow { id: 2 })"},
  };
  for (const auto& [msg, text] : cases) EXPECT_EQ(debug(msg), text);
}

}  // namespace
}  // namespace wexo::protocol::control
