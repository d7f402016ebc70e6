// Control frames: the byte layout of each message kind, every refusal of a malformed frame with
// its text, and whole messages carried both ways over a real socket.
#include "protocol/control_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frame.h"
#include "socket_pair.h"

namespace wexo::daemon::control {
namespace {

using ::testing::HasSubstr;

// Lowest byte first, so le(100, 4) is 64 00 00 00 in hex. Bytes of v above the width are dropped
// silently, and the width must not exceed 8, since shifting a 64-bit value by 64 or more is
// undefined.
std::string le(std::uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// A body payload: request id, JSON length, JSON, blob.
std::string body(std::uint64_t req_id, std::string_view json, std::string_view blob = {}) {
  // The length field counts the JSON alone, so the blob is whatever follows it and has no length
  // of its own. With {"write_file":{"path":"/f"}} (28 bytes) and the blob "hi", the payload is 8 +
  // 4 + 28 + 2 = 42 bytes.
  return le(req_id, 8) + le(json.size(), 4) + std::string(json) + std::string(blob);
}

const std::string kHelloOkJson =
    R"({"control_version":12,"protocol_version":6,"build":"b1","separator":"/","home":"/home/u",)"
    R"("features":["x"],"instance":"i"})";

model::PaneSeed seed(std::uint64_t pane) {
  model::PaneSeed s;
  s.pane = pane;
  return s;
}

ControlHello hello() { return ControlHello{12, std::nullopt, "wexo-cli-42", "box", false}; }

// ---- encoding, client to server ----

struct EncodeCase {
  const char* name;
  ControlClientMsg msg;
  // The cases give it as a plain number and not as the named constant, so renumbering a constant
  // fails the test instead of quietly changing the wire format.
  std::uint8_t kind;
  std::string payload;
};

// Hello is bare JSON, whereas the other three start with the id and length header. Cancel is
// nothing but that header: id 7 in eight bytes, then a JSON length of 0 in four. Its expected
// string is built with an explicit length of 12, because a literal read as a C string would end at
// the first NUL, after one byte.
TEST(ControlClientFrames, EachKindHasItsLayout) {
  const std::vector<EncodeCase> cases = {
      {"hello", {ControlClientMsg::Hello{hello()}}, 60,
       R"({"control_version":12,"workspace":null,"client_token":"wexo-cli-42","client_hostname":"box","gui":false})"},
      {"request", {ControlClientMsg::Request{1, request::Ping{}}}, 61, body(1, R"("ping")")},
      {"request blob",
       {ControlClientMsg::RequestBlob{2, request::WriteFile{"/f"}, "hi"}},
       62,
       body(2, R"({"write_file":{"path":"/f"}})", "hi")},
      {"cancel", {ControlClientMsg::Cancel{7}}, 63, std::string("\x07\0\0\0\0\0\0\0\0\0\0\0", 12)},
  };
  for (const auto& c : cases) {
    auto frame = c.msg.to_frame();
    ASSERT_TRUE(frame) << c.name << ": " << frame.error().to_string();
    EXPECT_EQ(frame->kind, c.kind) << c.name;
    EXPECT_EQ(frame->payload, c.payload) << c.name;
  }
}

TEST(ControlClientFrames, CallsTravelWithABlobWhenTheyCarryBytesOrWriteAFile) {
  // for_call picks the message kind from the request and the bytes. Writing a file takes the blob
  // kind even with no bytes, and the payload then simply ends after the JSON, at 40 bytes here.
  auto write = ControlClientMsg::for_call(3, request::WriteFile{"/f"}, "");
  ASSERT_TRUE(std::holds_alternative<ControlClientMsg::RequestBlob>(write.msg));
  EXPECT_EQ(write.to_frame()->payload, body(3, R"({"write_file":{"path":"/f"}})"));

  // Reading a file needs no blob, so here it is the byte "x" that selects the blob kind.
  auto read = ControlClientMsg::for_call(4, request::ReadFile{"/f", 10}, "x");
  ASSERT_TRUE(std::holds_alternative<ControlClientMsg::RequestBlob>(read.msg));
  EXPECT_EQ(read.to_frame()->kind, CONTROL_REQUEST_BLOB);

  auto ping = ControlClientMsg::for_call(5, request::Ping{}, "");
  EXPECT_EQ(ping.to_frame()->kind, CONTROL_REQUEST);
}

TEST(ControlClientFrames, RequestIdZeroIsRefusedBeforeTheJson) {
  // The bad text would fail the JSON; the id is reported first.
  const std::string bad_text = "\xff";
  const std::vector<std::pair<ControlClientMsg, std::string>> cases = {
      {{ControlClientMsg::Request{0, request::Stat{bad_text}}}, "CONTROL_REQUEST"},
      {{ControlClientMsg::RequestBlob{0, request::Stat{bad_text}, "b"}}, "CONTROL_REQUEST_BLOB"},
      {{ControlClientMsg::Cancel{0}}, "CONTROL_CANCEL"},
  };
  for (const auto& [msg, name] : cases) {
    auto frame = msg.to_frame();
    ASSERT_FALSE(frame) << name;
    EXPECT_EQ(frame.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(frame.error().to_string(), name + " used req_id 0, which is reserved for server pushes");
  }
}

TEST(ControlClientFrames, TextThatIsNotUtf8IsRefusedRatherThanSent) {
  // The byte 0xff occurs in no valid UTF-8 text, so the path cannot be carried unchanged in JSON.
  // The caller gets an error instead of a path that was altered on the way.
  auto frame = ControlClientMsg{ControlClientMsg::Request{1, request::Stat{"/tmp/\xff"}}}.to_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind(), ErrorKind::InvalidData);
}

TEST(ControlClientFrames, PayloadIsLimitedTo64MiB) {
  const request::WriteFile req{"/f"};
  // Measured with the real encoder so that the limit can be hit exactly. The JSON takes 28 bytes
  // and the header 12, which leaves 67108864 - 12 - 28 = 67108824 bytes for the blob.
  const std::size_t json = to_json(ControlRequest(req))->size();
  const std::size_t at_limit = MAX_FRAME - BODY_HEADER - json;

  auto fits = ControlClientMsg{ControlClientMsg::RequestBlob{1, req, std::string(at_limit, 'x')}}.to_frame();
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->payload.size(), MAX_FRAME);

  auto over = ControlClientMsg{ControlClientMsg::RequestBlob{1, req, std::string(at_limit + 1, 'x')}}.to_frame();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(over.error().to_string(), "control frame of 67108865 bytes exceeds the 67108864-byte limit");
}

// ---- decoding, server to client ----

TEST(ControlServerFrames, DecodesEachKind) {
  auto hello_ok = ControlServerMsg::from_frame(HELLO_OK, kHelloOkJson + "\n");
  ASSERT_TRUE(hello_ok) << hello_ok.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::HelloOk>(hello_ok->msg).hello_ok,
            (ControlHelloOk{12, 6, "b1", Separator{U'/'}, "/home/u", {"x"}, "i"}));

  auto response = ControlServerMsg::from_frame(CONTROL_RESPONSE, body(3, R"({"ok":"pong"})"));
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->msg, (decltype(response->msg){ControlServerMsg::Response{3, ReplyOk{reply::Pong{}}}}));

  auto with_blob = ControlServerMsg::from_frame(CONTROL_RESPONSE_BLOB, body(4, R"({"ok":"unit"})", "abc"));
  ASSERT_TRUE(with_blob) << with_blob.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::ResponseBlob>(with_blob->msg).blob, "abc");
  EXPECT_EQ(std::get<ControlServerMsg::ResponseBlob>(with_blob->msg).req_id, 4u);

  // A blob kind with nothing after the JSON is valid and gives an empty blob, so a receiver cannot
  // take the kind as proof that bytes came.
  auto empty_blob = ControlServerMsg::from_frame(CONTROL_RESPONSE_BLOB, body(4, R"({"ok":"unit"})"));
  ASSERT_TRUE(empty_blob);
  EXPECT_EQ(std::get<ControlServerMsg::ResponseBlob>(empty_blob->msg).blob, "");

  auto event = ControlServerMsg::from_frame(CONTROL_EVENT, body(0, R"({"watch_overflow":{"id":2}})"));
  ASSERT_TRUE(event) << event.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::Event>(event->msg).event, ControlEvent(event::WatchOverflow{2}));
}

// Also used for the client's frames further down. The two directions give the same kind numbers
// different meanings, so a case only makes sense with the decoder its test calls.
struct RefusalCase {
  const char* name;
  std::uint8_t kind;
  std::string payload;
  std::string message;  // the whole message, or a part of a JSON reader's message
};

// The cases pin the order of the checks as well as the texts: a payload with both a trailing byte
// and id 0 is reported for the trailing byte. For json_len 100 the payload has 8 + 4 + 48 = 60
// bytes, while 12 + 100 = 112 would be needed. Kinds 59 and 64 lie just outside the valid range of
// 60 to 63.
TEST(ControlServerFrames, RefusesMalformedFrames) {
  const std::string ok = R"({"ok":"unit"})";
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
    EXPECT_EQ(msg.error().kind(), ErrorKind::InvalidData) << c.name;
    // This layer's own messages are whole; the JSON reader's carry a position.
    const bool own = c.message.starts_with("control ") || c.message.starts_with("CONTROL_") ||
                     c.message.starts_with("unknown C");
    // The prefix "unknown C" catches "unknown ControlServerMsg kind" but not the JSON reader's
    // "unknown variant". A message of this layer with a new opening needs its prefix added, or it
    // is only searched for as a part.
    if (own) {
      EXPECT_EQ(msg.error().to_string(), c.message) << c.name;
    } else {
      EXPECT_THAT(msg.error().to_string(), HasSubstr(c.message)) << c.name;
    }
  }
}

TEST(ControlServerFrames, HelloOkTakesDefaultsForItsOptionalFields) {
  // Absent features and instance become empty, the keys may come in another order, and the unknown
  // key "new" is skipped. Version 11 decodes just as 12 does, so this layer does not judge
  // versions.
  auto object = ControlServerMsg::from_frame(
      HELLO_OK, R"({"home":"/h","separator":"\\","build":"b","protocol_version":6,"control_version":11,"new":[1]})");
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::HelloOk>(object->msg).hello_ok,
            (ControlHelloOk{11, 6, "b", Separator{U'\\'}, "/h", {}, ""}));

  // In the array form fields go by position, so only those at the end can be left out: five
  // elements reach home and suffice, while the refusal case with four does not. The letter é takes
  // two bytes in UTF-8 but is one character, which is what the separator must be.
  auto array = ControlServerMsg::from_frame(HELLO_OK, R"([12,6,"b","é","/h"])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(std::get<ControlServerMsg::HelloOk>(array->msg).hello_ok.separator, Separator{U'é'});
}

TEST(ControlServerFrames, RenderAsTheHandshakeErrorShowsThem) {
  // A blob prints as decimal byte values, and they have to be unsigned: the last byte of "hi\xff"
  // is 255, where a signed char would give -1. The quote used as separator must come out escaped.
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

// ---- the server's side: decoding what the client wrote ----

TEST(ControlClientFrames, ServerRefusesMalformedClientFrames) {
  // Cancel may hold no JSON, so the two bytes of {} count as trailing even though the length field
  // covers them. Kind 64 comes with an empty payload and is still reported as unknown, so the kind
  // is checked before the header length.
  const std::vector<RefusalCase> cases = {
      {"cancel with json", 63, body(7, "{}"), "CONTROL_CANCEL carries 2 trailing bytes; only the *_BLOB kinds may"},
      {"cancel id 0", 63, body(0, ""), "CONTROL_CANCEL used req_id 0, which is reserved for server pushes"},
      {"request trailing", 61, body(1, R"("ping")", "b"),
       "CONTROL_REQUEST carries 1 trailing bytes; only the *_BLOB kinds may"},
      {"request id 0", 61, body(0, R"("ping")"), "CONTROL_REQUEST used req_id 0, which is reserved for server pushes"},
      {"unknown request", 61, body(1, R"("pong")"), "unknown variant `pong`"},
      {"kind 64", 64, "", "unknown ControlClientMsg kind 64"},
  };
  for (const auto& c : cases) {
    auto msg = ControlClientMsg::from_frame(c.kind, c.payload);
    ASSERT_FALSE(msg) << c.name;
    EXPECT_EQ(msg.error().kind(), ErrorKind::InvalidData) << c.name;
    EXPECT_THAT(msg.error().to_string(), HasSubstr(c.message)) << c.name;
  }
}

// ---- both ways over a socket ----

template <class Msg>
Msg carry(int from, int to, const auto& msg) {
  // GoogleTest's fatal ASSERT macros return without a value, so a function that returns a message
  // has to use EXPECT.
  auto frame = msg.to_frame();
  EXPECT_TRUE(frame) << frame.error().to_string();
  // One thread writes the frame and then reads it, so a message must fit in the socket's buffer; a
  // larger one would block here with nobody reading.
  EXPECT_TRUE(write_frame(from, frame->kind, frame->payload));
  auto got = read_frame(to);
  EXPECT_TRUE(got) << got.error().to_string();
  auto decoded = Msg::from_frame(got->kind, std::move(got->payload));
  EXPECT_TRUE(decoded) << decoded.error().to_string();
  return *decoded;
}

TEST(ControlFrames, MessagesSurviveTheTripBothWays) {
  SocketPair link;
  const int client = link.a.get(), server = link.b.get();
  const auto ws = *WorkspaceId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

  // The blob holds a NUL and the byte 0xff, with its length given, to show that blobs pass as raw
  // bytes and are neither cut short nor checked as text.
  const std::vector<ControlClientMsg> sent = {
      {ControlClientMsg::Hello{hello()}},
      {ControlClientMsg::Request{1, request::TabCreate{ws, std::nullopt, seed(7), std::nullopt}}},
      {ControlClientMsg::RequestBlob{2, request::WriteFile{"/tmp/f"}, std::string("\0\x01\xff", 3)}},
      {ControlClientMsg::Cancel{2}},
  };
  for (const auto& m : sent) EXPECT_EQ(carry<ControlClientMsg>(client, server, m), m);

  model::Machine machine;
  machine.panes.push_back(model::PaneRecord{});
  // Both outcomes of a reply are covered, a value and a WireError. The ids need not match those
  // sent above, since from_frame sees only a kind and a payload.
  const std::vector<ControlServerMsg> answered = {
      {ControlServerMsg::HelloOk{{12, 6, "b", Separator{U'/'}, "/h", {"f"}, "i"}}},
      {ControlServerMsg::Response{1, ReplyOk{std::in_place_index<ReplyOk::MachineTree>, Owned<model::Machine>(machine)}}},
      {ControlServerMsg::Response{3, WireError{WireErrorKind::GitUnavailable, "no git"}}},
      {ControlServerMsg::ResponseBlob{2, ReplyOk{std::vector<std::uint64_t>{4, 5}}, std::string("\0z", 2)}},
      {ControlServerMsg::Event{event::GitEnd{9, -1, true}}},
      {ControlServerMsg::Event{event::LayoutResync{}}},
  };
  for (const auto& m : answered) EXPECT_EQ(carry<ControlServerMsg>(server, client, m), m) << debug(m);
}

}  // namespace
}  // namespace wexo::daemon::control
