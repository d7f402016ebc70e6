// The record schemas of protocol/control/control_hello.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/control/control_hello.h"

namespace wexo::json {

template <>
inline constexpr auto schema<protocol::control::ControlHello> = record<protocol::control::ControlHello>(
    "ControlHello", field<&protocol::control::ControlHello::control_version>("control_version"),
    field<&protocol::control::ControlHello::workspace>("workspace"),
    field<&protocol::control::ControlHello::client_token>("client_token"),
    field<&protocol::control::ControlHello::client_hostname>("client_hostname"),
    field<&protocol::control::ControlHello::gui>("gui"));

template <>
inline constexpr auto schema<protocol::control::ControlHelloOk> = record<protocol::control::ControlHelloOk>(
    "ControlHelloOk", field<&protocol::control::ControlHelloOk::control_version>("control_version"),
    field<&protocol::control::ControlHelloOk::protocol_version>("protocol_version"),
    field<&protocol::control::ControlHelloOk::build>("build"),
    field<&protocol::control::ControlHelloOk::separator>("separator"),
    field<&protocol::control::ControlHelloOk::home>("home"),
    field<&protocol::control::ControlHelloOk::features>("features").defaulted(),
    field<&protocol::control::ControlHelloOk::instance>("instance").defaulted());

}  // namespace wexo::json
