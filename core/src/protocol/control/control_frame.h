// The control protocol's messages, four in each direction, and their frames. A hello travels as
// bare JSON; every other message as a body: an 8-byte little-endian request id, a 4-byte
// little-endian JSON length, the JSON, and then, for the blob kinds only, raw bytes up to the end
// of the payload. This layer only lays out and checks frames; it owns no connection.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "base/unicode.h"
#include "json/codec.h"
#include "protocol/control/control_event.h"
#include "protocol/control/control_hello.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "protocol/frame.h"

namespace wexo::protocol::control {

// Frame kinds, client to server.
inline constexpr std::uint8_t HELLO = 60;
inline constexpr std::uint8_t CONTROL_REQUEST = 61;
inline constexpr std::uint8_t CONTROL_REQUEST_BLOB = 62;
inline constexpr std::uint8_t CONTROL_CANCEL = 63;
// Frame kinds, server to client.
inline constexpr std::uint8_t HELLO_OK = 60;
inline constexpr std::uint8_t CONTROL_RESPONSE = 61;
inline constexpr std::uint8_t CONTROL_RESPONSE_BLOB = 62;
inline constexpr std::uint8_t CONTROL_EVENT = 63;

// Bytes before the JSON of a body: the request id and the JSON length.
inline constexpr std::size_t kBodyHeader = 12;

// A message's frame kind and the name that messages about it use.
struct ControlKind {
  std::uint8_t kind;
  std::string_view name;
};

struct ControlClientMsg {
  struct Hello {
    ControlHello hello;
    bool operator==(const Hello&) const = default;
  };
  struct Request {
    std::uint64_t req_id = 0;
    ControlRequest request;
    bool operator==(const Request&) const = default;
  };
  struct RequestBlob {
    std::uint64_t req_id = 0;
    ControlRequest request;
    std::string blob;  // raw bytes
    bool operator==(const RequestBlob&) const = default;
  };
  struct Cancel {
    std::uint64_t req_id = 0;
    bool operator==(const Cancel&) const = default;
  };

  // The kinds, one per alternative of `msg`, in its order.
  static constexpr std::array<ControlKind, 4> kKinds = {{{HELLO, "HELLO"},
                                                         {CONTROL_REQUEST, "CONTROL_REQUEST"},
                                                         {CONTROL_REQUEST_BLOB, "CONTROL_REQUEST_BLOB"},
                                                         {CONTROL_CANCEL, "CONTROL_CANCEL"}}};

  std::variant<Hello, Request, RequestBlob, Cancel> msg;

  bool operator==(const ControlClientMsg&) const = default;

  // The message that carries a call: a blob frame when there are bytes to carry or the request
  // always travels in one (write_file), a plain request frame otherwise.
  static ControlClientMsg for_call(std::uint64_t req_id, ControlRequest request, std::string_view blob);

  // The frame of the message, or InvalidData: request id 0 on a request or cancel, text that is
  // not UTF-8, JSON beyond the 32-bit length, a payload beyond MAX_FRAME. Nothing is written.
  Result<Frame> to_frame() const;
  // The server's reading of a client frame, with the same checks as the client applies to the
  // server's frames.
  static Result<ControlClientMsg> from_frame(std::uint8_t kind, std::string payload);
};

struct ControlServerMsg {
  struct HelloOk {
    ControlHelloOk hello_ok;
    bool operator==(const HelloOk&) const = default;
  };
  struct Response {
    std::uint64_t req_id = 0;
    ControlReply reply;
    bool operator==(const Response&) const = default;
  };
  struct ResponseBlob {
    std::uint64_t req_id = 0;
    ControlReply reply;
    std::string blob;  // raw bytes, owned by the message
    bool operator==(const ResponseBlob&) const = default;
  };
  struct Event {
    ControlEvent event;
    bool operator==(const Event&) const = default;
  };

  static constexpr std::array<ControlKind, 4> kKinds = {{{HELLO_OK, "HELLO_OK"},
                                                         {CONTROL_RESPONSE, "CONTROL_RESPONSE"},
                                                         {CONTROL_RESPONSE_BLOB, "CONTROL_RESPONSE_BLOB"},
                                                         {CONTROL_EVENT, "CONTROL_EVENT"}}};

  std::variant<HelloOk, Response, ResponseBlob, Event> msg;

  bool operator==(const ControlServerMsg&) const = default;

  // Decodes one frame from the server, read in place: only a blob is copied out of it. Every
  // failure is InvalidData: a body too short or whose JSON length runs past it, bytes after the
  // JSON of a kind that carries no blob, request id 0 on a response or another on an event,
  // JSON that does not decode, an unknown kind.
  static Result<ControlServerMsg> from_frame(std::uint8_t kind, std::string_view payload);
  // Every check of `from_frame` but its JSON's, with the same errors: the request id that a reply
  // answers, 0 for a hello or an event. A frame that passes them is in step with the stream, so
  // that a reader may skip it unread (a reply that no call waits for, an event that nobody takes).
  static Result<std::uint64_t> check_frame(std::uint8_t kind, std::string_view payload);
  // The server's writing of a message, with the same checks as the client's writing.
  Result<Frame> to_frame() const;
};

// The parts of a body; the views point into the payload.
struct Body {
  std::uint64_t req_id = 0;
  std::string_view json;
  std::string_view blob;
};

// Splits a body payload; InvalidData when it is shorter than its header or its JSON length runs
// past its end.
Result<Body> decode_body(std::string_view payload);

// Compact JSON of a value; InvalidData when some text in it is not UTF-8, which no peer could read.
template <json::Codable T>
Result<std::string> to_json(const T& value) {
  std::string out = json::to_string(value);
  if (!unicode::is_valid_utf8(out)) return fail(ErrorKind::InvalidData, "control JSON would carry text that is not UTF-8");
  return out;
}

// One JSON value, optionally surrounded by white space, that takes no more than kMaxDecoded once
// decoded; InvalidData with the JSON reader's message.
template <json::Codable T>
Result<T> from_json(std::string_view text) {
  return json::from_str<T>(text, kMaxDecoded);
}

}  // namespace wexo::protocol::control

namespace wexo {

// `HelloOk(ControlHelloOk { .. })`, `Response { req_id: 3, reply: Ok(Pong) }`,
// `ResponseBlob { req_id: 3, reply: Ok(Unit), blob: [104, 105] }`, `Event(WatchOverflow { id: 2 })`.
template <>
struct Debug<protocol::control::ControlServerMsg> {
  static void fmt(DebugFormatter& f, const protocol::control::ControlServerMsg& m);
};

}  // namespace wexo
