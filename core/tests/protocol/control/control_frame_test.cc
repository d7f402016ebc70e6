// Control frames from the client: the byte layout of each message kind and the server's
// refusal of a malformed one with its text; and whole messages carried both ways over a real
// socket. The server's frames, as the client decodes them, are in control_server_frame_test.cc.
#include "protocol/control/control_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_frame_support.h"
#include "protocol/frame.h"
#include "../socket_pair.h"

namespace wexo::protocol::control {
namespace {

using ::testing::HasSubstr;
using namespace testing;

// Only the pane id is set. The other fields keep their defaults, and they too have to come back
// equal after the trip over the socket.
model::PaneSeed seed(std::uint64_t pane) {
  model::PaneSeed s;
  s.pane = pane;
  return s;
}

// Shared by the layout test, which spells out its JSON, and the socket test. A change here has to
// be repeated in the JSON text expected for "hello".
ControlHello hello() { return ControlHello{12, std::nullopt, "wexo-cli-42", "box", false}; }

// ---- encoding, client to server ----

struct EncodeCase {
  const char* name;
  ControlClientMsg msg;
  std::uint8_t kind;
  // The exact bytes expected, compared in full. `name` only labels failures.
  std::string payload;
};

TEST(ControlClientFrames, EachKindHasItsLayout) {
  // Hello is bare JSON, while the other kinds start with an id and a JSON length. The ping body is
  // 8 bytes for id 1, 4 bytes for the length 6 and then the 6 characters of `"ping"` with its
  // quotes, 18 bytes in all. A blob follows the JSON without a length of its own and runs to the
  // end of the payload. Cancel has a zero JSON length, and its literal needs the explicit 12
  // because a plain C string would end at the first zero byte.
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
  // Writing a file uses the blob kind even with no bytes, so an empty file is sent the same way as
  // a full one. The empty blob adds nothing to the payload, and the frame kind alone shows that
  // there is one.
  auto write = ControlClientMsg::for_call(3, request::WriteFile{"/f"}, "");
  ASSERT_TRUE(std::holds_alternative<ControlClientMsg::RequestBlob>(write.msg));
  EXPECT_EQ(write.to_frame()->payload, body(3, R"({"write_file":{"path":"/f"}})"));

  // Here the bytes decide: a read request needs none, yet one byte passed with it is enough to
  // select the blob kind.
  auto read = ControlClientMsg::for_call(4, request::ReadFile{"/f", 10}, "x");
  ASSERT_TRUE(std::holds_alternative<ControlClientMsg::RequestBlob>(read.msg));
  EXPECT_EQ(read.to_frame()->kind, CONTROL_REQUEST_BLOB);

  // With neither bytes nor a file to write, the call goes as a plain request.
  auto ping = ControlClientMsg::for_call(5, request::Ping{}, "");
  EXPECT_EQ(ping.to_frame()->kind, CONTROL_REQUEST);
}

TEST(ControlClientFrames, RequestIdZeroIsRefusedBeforeTheJson) {
  // The bad text would fail the JSON; the id is reported first.
  const std::string bad_text = "\xff";
  // Cancel has no JSON that could fail, so its row checks the id alone. The other two rows hold
  // both faults at once, and the message shows which check ran first.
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
  // The id is valid here, so the refusal can only come from the path. The byte 0xff never occurs
  // in UTF-8, though a file name on Linux may contain it.
  auto frame = ControlClientMsg{ControlClientMsg::Request{1, request::Stat{"/tmp/\xff"}}}.to_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind(), ErrorKind::InvalidData);
}

TEST(ControlClientFrames, PayloadIsLimitedTo64MiB) {
  const request::WriteFile req{"/f"};
  // The size is taken from the request wrapped as a ControlRequest, because the `write_file` tag
  // around the path is sent too and counts towards the limit.
  const std::size_t json = to_json(ControlRequest(req))->size();
  // With the 12-byte header and 28 bytes of JSON this leaves 67108824 bytes of blob. The limit is
  // inclusive: this size fills the payload exactly, and one byte more is refused while encoding,
  // before anything is sent.
  const std::size_t at_limit = MAX_FRAME - kBodyHeader - json;

  auto fits = ControlClientMsg{ControlClientMsg::RequestBlob{1, req, std::string(at_limit, 'x')}}.to_frame();
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->payload.size(), MAX_FRAME);

  auto over = ControlClientMsg{ControlClientMsg::RequestBlob{1, req, std::string(at_limit + 1, 'x')}}.to_frame();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(over.error().to_string(), "control frame of 67108865 bytes exceeds the 67108864-byte limit");
}

// ---- the server's side: decoding what the client wrote ----

TEST(ControlClientFrames, ServerRefusesMalformedClientFrames) {
  // Cancel may have nothing after its header, so the two bytes of `{}` count as trailing even
  // though the length field covers them. In "request trailing" the length covers `"ping"` and the
  // single `b` is left over. Kind 64 is refused by its number, with an empty payload.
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
  // The checks are EXPECT because ASSERT works only in functions that return void. The frame is
  // written in full before the same thread reads it, so messages passed here should stay small
  // enough for the socket to buffer.
  auto frame = msg.to_frame();
  EXPECT_TRUE(frame) << frame.error().to_string();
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
  const auto ws = *records::WorkspaceId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

  // The blob holds a zero byte and 0xff on purpose. Blobs are raw bytes, so they pass unchanged
  // where the same 0xff in a JSON text is refused.
  const std::vector<ControlClientMsg> sent = {
      {ControlClientMsg::Hello{hello()}},
      {ControlClientMsg::Request{1, request::TabCreate{ws, std::nullopt, seed(7), std::nullopt}}},
      {ControlClientMsg::RequestBlob{2, request::WriteFile{"/tmp/f"}, std::string("\0\x01\xff", 3)}},
      {ControlClientMsg::Cancel{2}},
  };
  for (const auto& m : sent) EXPECT_EQ(carry<ControlClientMsg>(client, server, m), m);

  model::Machine machine;
  machine.panes.push_back(model::PaneRecord{});
  // The rows cover a success and an error in the same Response type, an answer with a blob, and
  // pushed events, which are built without a request id.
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
}  // namespace wexo::protocol::control
