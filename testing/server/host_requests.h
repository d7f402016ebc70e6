// The control requests about this server and about files on its machine, and the few pieces
// that every answer of the control connections is made of.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "protocol/control/control_event.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"

namespace wexo::standin {

// WEXO_STANDIN_CONTROL and WEXO_STANDIN_PROTOCOL make the handshake claim other versions.
std::optional<std::uint32_t> dialect_var(const char* name);

protocol::control::ControlReply ok(protocol::control::ReplyOk r);
// The answer of a ping, which the misbehaving answers give in place of the right one.
protocol::control::ControlReply pong();
protocol::control::ControlReply wire_error(protocol::control::WireErrorKind kind, std::string msg);

// Sends the event to the connected GUI clients; false when none is connected.
using OpenInGui = std::function<bool(const protocol::control::event::GuiOpen&)>;

// The answer to a request about this server or its files (`blob`: the request's blob); none for
// any other request.
std::optional<protocol::control::ControlReply> serve_host_request(const protocol::control::ControlRequest& request,
                                                                const std::string& blob,
                                                                const OpenInGui& open_in_gui);

}  // namespace wexo::standin
