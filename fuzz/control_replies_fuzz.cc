// The server's side of the control protocol on any frame: the first byte is the frame's kind (the
// hello answer, a response with or without a blob, a pushed event), the rest its payload. A
// refusal is an invalid-data error with a message; a decoded message has its debug text, a wire
// error its client error, and the message's own frame decodes back to the same message.

#include <string>
#include <variant>

#include "base/debug.h"
#include "fuzz_target.h"
#include "json/codec.h"
#include "protocol/control/control_frame.h"

namespace {

using namespace wexo::protocol::control;

// The client's error for a failed call: the server's text as one line of ours shows it (its
// control characters escaped, cut past the quoting limit), on one line whatever the text holds.
void check_reply(const ControlReply& reply) {
  if (const auto* err = std::get_if<WireError>(&reply)) {
    const wexo::Error e = err->to_error();
    WEXO_FUZZ_CHECK(e.kind() == client_error_kind(err->kind));
    WEXO_FUZZ_CHECK(e.root_message() == wexo::quote_line(err->msg));
    WEXO_FUZZ_CHECK(e.root_message().find('\n') == std::string::npos);
  }
}

}  // namespace

WEXO_FUZZ_TARGET(control_replies)(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto kind = data[0];
  std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto msg = ControlServerMsg::from_frame(kind, std::move(payload));
  if (!msg) {
    WEXO_FUZZ_CHECK(msg.error().kind() == wexo::ErrorKind::InvalidData);
    WEXO_FUZZ_CHECK(!msg.error().to_string().empty());
    return 0;
  }
  WEXO_FUZZ_CHECK(!wexo::debug(*msg).empty());
  if (const auto* r = std::get_if<ControlServerMsg::Response>(&msg->msg)) check_reply(r->reply);
  if (const auto* r = std::get_if<ControlServerMsg::ResponseBlob>(&msg->msg)) check_reply(r->reply);
  if (const auto* e = std::get_if<ControlServerMsg::Event>(&msg->msg)) {
    // Events are printed as one compact JSON line.
    const std::string line = wexo::json::to_string(e->event);
    WEXO_FUZZ_CHECK(line.find('\n') == std::string::npos);
    auto back = wexo::json::from_str<ControlEvent>(line);
    WEXO_FUZZ_CHECK(back && *back == e->event);
  }
  auto frame = msg->to_frame();
  WEXO_FUZZ_CHECK(frame.has_value());
  auto again = ControlServerMsg::from_frame(frame->kind, frame->payload);
  WEXO_FUZZ_CHECK(again && *again == *msg);
  return 0;
}
