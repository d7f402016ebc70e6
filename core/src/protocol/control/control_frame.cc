/*
 * Converts control messages to frames and back, for both directions of a control connection. A
 * hello is bare JSON; the other kinds share one body layout: an 8-byte request id, a 4-byte JSON
 * length, the JSON, then an optional blob, with both numbers little-endian. Writing goes through
 * body_frame and reading through decode_body, so the two must agree on that layout. Request id 0
 * marks a server push and is refused on requests, cancels and responses in both directions.
 */
#include "protocol/control/control_frame.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

namespace wexo::protocol::control {

namespace {

// Finds the position of A among the alternatives of V at compile time. If A isn't one of them, the
// recursion runs past the last alternative and the build fails. kind_of uses the position to index
// kKinds, so that table must list its rows in the order of the variant's alternatives.
template <class V, class A, std::size_t I = 0>
constexpr std::size_t index_of() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, A>) {
    return I;
  } else {
    return index_of<V, A, I + 1>();
  }
}

// The row of a message's kind table that belongs to one of its alternatives.
template <class Msg, class Alt>
constexpr const ControlKind& kind_of = Msg::kKinds[index_of<decltype(Msg::msg), Alt>()];

// Being constexpr, these rows can serve as case labels below, which keeps the kind numbers in the
// tables alone.
constexpr const ControlKind& kHello = kind_of<ControlClientMsg, ControlClientMsg::Hello>;
constexpr const ControlKind& kRequest = kind_of<ControlClientMsg, ControlClientMsg::Request>;
constexpr const ControlKind& kRequestBlob = kind_of<ControlClientMsg, ControlClientMsg::RequestBlob>;
constexpr const ControlKind& kCancel = kind_of<ControlClientMsg, ControlClientMsg::Cancel>;
constexpr const ControlKind& kHelloOk = kind_of<ControlServerMsg, ControlServerMsg::HelloOk>;
constexpr const ControlKind& kResponse = kind_of<ControlServerMsg, ControlServerMsg::Response>;
constexpr const ControlKind& kResponseBlob = kind_of<ControlServerMsg, ControlServerMsg::ResponseBlob>;
constexpr const ControlKind& kEvent = kind_of<ControlServerMsg, ControlServerMsg::Event>;

// Lowest byte first: 258 in width 4 is written as 02 01 00 00. Bits above the width are dropped
// silently, so the caller must check the range.
void put_le(std::string& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_le(std::string_view bytes, std::size_t width) {
  std::uint64_t value = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being taken as negative. The
  // caller must make sure that `width` bytes are there.
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

std::unexpected<Error> invalid(std::string message) { return fail(ErrorKind::InvalidData, std::move(message)); }

// Request id 0 belongs to the server's pushes; nothing else may use it.
Result<void> check_req_id(const ControlKind& kind, std::uint64_t req_id) {
  if (req_id == 0) return invalid(fmt::format("{} used req_id 0, which is reserved for server pushes", kind.name));
  return {};
}

Result<void> check_size(std::size_t payload_len) {
  // Counts the payload only, without the kind; a payload of exactly MAX_FRAME bytes passes.
  if (payload_len > MAX_FRAME)
    return invalid(fmt::format("control frame of {} bytes exceeds the {}-byte limit", payload_len, MAX_FRAME));
  return {};
}

// A body frame, assembled in one buffer of exactly its size.
Result<Frame> body_frame(const ControlKind& kind, std::uint64_t req_id, std::string_view json, std::string_view blob) {
  // Checked before put_le, which would cut a longer length down to 4 bytes and make the receiver
  // split the JSON from the blob in the wrong place.
  if (json.size() > std::numeric_limits<std::uint32_t>::max())
    return invalid("control JSON exceeds the u32 length prefix");
  // kBodyHeader has to equal the 8 + 4 bytes written below. With 20 bytes of JSON and a blob of 5,
  // the payload is 12 + 20 + 5 = 37 bytes.
  const std::size_t len = kBodyHeader + json.size() + blob.size();
  WEXO_TRY_VOID(check_size(len));
  Frame frame{kind.kind, {}};
  frame.payload.reserve(len);
  put_le(frame.payload, req_id, 8);
  put_le(frame.payload, json.size(), 4);
  frame.payload.append(json);
  frame.payload.append(blob);
  return frame;
}

// A frame whose payload is the bare JSON of a hello.
template <class T>
Result<Frame> hello_frame(const ControlKind& kind, const T& hello) {
  // No request id and no length prefix: the JSON fills the payload, so from_frame parses a hello
  // without decode_body.
  std::string json = WEXO_TRY(to_json(hello));
  WEXO_TRY_VOID(check_size(json.size()));
  return Frame{kind.kind, std::move(json)};
}

template <class T>
Result<Frame> json_body_frame(const ControlKind& kind, std::uint64_t req_id, const T& value, std::string_view blob) {
  std::string json = WEXO_TRY(to_json(value));
  return body_frame(kind, req_id, json, blob);
}

std::unexpected<Error> trailing_bytes(const ControlKind& kind, std::size_t count) {
  return invalid(fmt::format("{} carries {} trailing bytes; only the *_BLOB kinds may", kind.name, count));
}

// A body of a kind that carries no blob: nothing may follow the JSON.
Result<Body> plain_body(const ControlKind& kind, std::string_view payload) {
  // The blob is whatever follows the JSON, so any byte beyond the stated JSON length shows up here
  // as a non-empty blob.
  Body body = WEXO_TRY(decode_body(payload));
  if (!body.blob.empty()) return trailing_bytes(kind, body.blob.size());
  return body;
}

// The blob of a body that `payload` holds, taken over without a second buffer.
std::string take_blob(std::string payload, const Body& body) {
  // The blob is the tail of the payload, so erasing what comes before it leaves just the blob.
  // Only the size of body.blob is used: its pointer refers to the string as it was before being
  // moved into this parameter.
  payload.erase(0, payload.size() - body.blob.size());
  return payload;
}

}  // namespace

// The result holds views into `payload` and copies nothing, so the payload must outlive the Body.
// The request id is not judged here, since 0 is right for an event and wrong elsewhere; each
// caller checks it.
Result<Body> decode_body(std::string_view payload) {
  if (payload.size() < kBodyHeader) {
    return invalid(
        fmt::format("control payload is {} bytes, shorter than the {}-byte header", payload.size(), kBodyHeader));
  }
  Body body;
  body.req_id = get_le(payload, 8);
  const std::uint64_t json_len = get_le(payload.substr(8), 4);
  // The sum is taken in 64 bits, so a length near the 32-bit limit can't wrap around and pass. A
  // sum equal to the payload size is fine and leaves an empty blob.
  if (kBodyHeader + json_len > payload.size())
    return invalid(fmt::format("control json_len {} runs past the {}-byte payload", json_len, payload.size()));
  body.json = payload.substr(kBodyHeader, json_len);
  body.blob = payload.substr(kBodyHeader + json_len);
  return body;
}

// ---- client to server ----

ControlClientMsg ControlClientMsg::for_call(std::uint64_t req_id, ControlRequest request, std::string_view blob) {
  // Some requests go out as RequestBlob even with an empty blob; always_blob() is asked before the
  // request is moved from.
  if (!blob.empty() || request.always_blob())
    return ControlClientMsg{RequestBlob{req_id, std::move(request), std::string(blob)}};
  return ControlClientMsg{Request{req_id, std::move(request)}};
}

Result<Frame> ControlClientMsg::to_frame() const {
  struct Visitor {
    Result<Frame> operator()(const Hello& m) const { return hello_frame(kHello, m.hello); }
    Result<Frame> operator()(const Request& m) const {
      WEXO_TRY_VOID(check_req_id(kRequest, m.req_id));
      return json_body_frame(kRequest, m.req_id, m.request, {});
    }
    Result<Frame> operator()(const RequestBlob& m) const {
      WEXO_TRY_VOID(check_req_id(kRequestBlob, m.req_id));
      return json_body_frame(kRequestBlob, m.req_id, m.request, m.blob);
    }
    Result<Frame> operator()(const Cancel& m) const {
      WEXO_TRY_VOID(check_req_id(kCancel, m.req_id));
      // Neither JSON nor blob: the payload is the bare header, an id followed by a length of zero.
      return body_frame(kCancel, m.req_id, {}, {});
    }
  };
  return std::visit(Visitor{}, msg);
}

Result<ControlClientMsg> ControlClientMsg::from_frame(std::uint8_t kind, std::string payload) {
  using M = ControlClientMsg;
  switch (kind) {
    case kHello.kind: return M{Hello{WEXO_TRY(from_json<ControlHello>(payload))}};
    case kRequest.kind: {
      Body body = WEXO_TRY(plain_body(kRequest, payload));
      WEXO_TRY_VOID(check_req_id(kRequest, body.req_id));
      return M{Request{body.req_id, WEXO_TRY(from_json<ControlRequest>(body.json))}};
    }
    case kRequestBlob.kind: {
      Body body = WEXO_TRY(decode_body(payload));
      WEXO_TRY_VOID(check_req_id(kRequestBlob, body.req_id));
      // Parsed before the payload is moved in the next line, because body.json is a view into it.
      ControlRequest request = WEXO_TRY(from_json<ControlRequest>(body.json));
      return M{RequestBlob{body.req_id, std::move(request), take_blob(std::move(payload), body)}};
    }
    case kCancel.kind: {
      Body body = WEXO_TRY(decode_body(payload));
      // Stricter than plain_body, which would let JSON through: a cancel must be the header alone,
      // so one with "{}" after it is refused for 2 trailing bytes.
      if (payload.size() != kBodyHeader) return trailing_bytes(kCancel, payload.size() - kBodyHeader);
      WEXO_TRY_VOID(check_req_id(kCancel, body.req_id));
      return M{Cancel{body.req_id}};
    }
    default: return invalid(fmt::format("unknown ControlClientMsg kind {}", kind));
  }
}

// ---- server to client ----

Result<std::uint64_t> ControlServerMsg::check_frame(std::uint8_t kind, std::string_view payload) {
  // Checks the layout and the request id without parsing the JSON, so a frame that passes may
  // still fail in from_frame. The result is the request id, or 0 for a hello or a push, which
  // answer no request.
  switch (kind) {
    case kHelloOk.kind: return 0;
    case kResponse.kind: {
      Body body = WEXO_TRY(plain_body(kResponse, payload));
      WEXO_TRY_VOID(check_req_id(kResponse, body.req_id));
      return body.req_id;
    }
    case kResponseBlob.kind: {
      Body body = WEXO_TRY(decode_body(payload));
      WEXO_TRY_VOID(check_req_id(kResponseBlob, body.req_id));
      return body.req_id;
    }
    case kEvent.kind: {
      Body body = WEXO_TRY(plain_body(kEvent, payload));
      // The reverse of check_req_id: here anything but 0 is an error, so a push can't be mistaken
      // for the answer to a request.
      if (body.req_id != 0)
        return invalid(fmt::format("{} carried req_id {}; pushes must use 0", kEvent.name, body.req_id));
      return 0;
    }
    default: return invalid(fmt::format("unknown ControlServerMsg kind {}", kind));
  }
}

Result<ControlServerMsg> ControlServerMsg::from_frame(std::uint8_t kind, std::string_view payload) {
  using M = ControlServerMsg;
  const std::uint64_t req_id = WEXO_TRY(check_frame(kind, payload));
  // Has to come before decode_body, as a hello has no header to decode.
  if (kind == kHelloOk.kind) return M{HelloOk{WEXO_TRY(from_json<ControlHelloOk>(payload))}};
  // A body, whose checks have passed.
  const Body body = *decode_body(payload);
  switch (kind) {
    case kResponse.kind: return M{Response{req_id, WEXO_TRY(from_json<ControlReply>(body.json))}};
    case kResponseBlob.kind: {
      ControlReply reply = WEXO_TRY(from_json<ControlReply>(body.json));
      // Copies the blob, since the payload is only a view here; on the client side from_frame owns
      // its payload and can reuse the buffer.
      return M{ResponseBlob{req_id, std::move(reply), std::string(body.blob)}};
    }
    // Only an event can reach this: check_frame has refused unknown kinds, and the hello has
    // returned above.
    default: return M{Event{WEXO_TRY(from_json<ControlEvent>(body.json))}};
  }
}

Result<Frame> ControlServerMsg::to_frame() const {
  struct Visitor {
    Result<Frame> operator()(const HelloOk& m) const { return hello_frame(kHelloOk, m.hello_ok); }
    Result<Frame> operator()(const Response& m) const {
      WEXO_TRY_VOID(check_req_id(kResponse, m.req_id));
      return json_body_frame(kResponse, m.req_id, m.reply, {});
    }
    Result<Frame> operator()(const ResponseBlob& m) const {
      WEXO_TRY_VOID(check_req_id(kResponseBlob, m.req_id));
      return json_body_frame(kResponseBlob, m.req_id, m.reply, m.blob);
    }
    // The id is fixed at 0 and the message has no field for it, so there is nothing to check.
    Result<Frame> operator()(const Event& m) const { return json_body_frame(kEvent, 0, m.event, {}); }
  };
  return std::visit(Visitor{}, msg);
}

}  // namespace wexo::protocol::control

namespace wexo {

void Debug<protocol::control::ControlServerMsg>::fmt(DebugFormatter& f, const protocol::control::ControlServerMsg& m) {
  using M = protocol::control::ControlServerMsg;
  struct Visitor {
    DebugFormatter& f;
    void operator()(const M::HelloOk& v) const { f.debug_tuple("HelloOk").field(v.hello_ok).finish(); }
    void operator()(const M::Response& v) const {
      f.debug_struct("Response").field("req_id", v.req_id).field("reply", v.reply).finish();
    }
    void operator()(const M::ResponseBlob& v) const {
      f.debug_struct("ResponseBlob")
          .field("req_id", v.req_id)
          .field("reply", v.reply)
          .field_with("blob",
                      [&](DebugFormatter& inner) {
                        auto list = inner.debug_list();
                        // Prints each byte as a number from 0 to 255. Without the inner cast, a
                        // byte of 0xff would come out as 4294967295 where char is signed.
                        for (char b : v.blob) list.entry(static_cast<unsigned>(static_cast<unsigned char>(b)));
                        list.finish();
                      })
          .finish();
    }
    void operator()(const M::Event& v) const { f.debug_tuple("Event").field(v.event).finish(); }
  };
  std::visit(Visitor{f}, m.msg);
}

}  // namespace wexo
