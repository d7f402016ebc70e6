// The record schemas of protocol/control_hello.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/control_hello.h"

namespace wexo::json {

template <>
inline constexpr auto schema<daemon::control::ControlHello> = record<daemon::control::ControlHello>(
    "ControlHello", field<&daemon::control::ControlHello::control_version>("control_version"),
    field<&daemon::control::ControlHello::workspace>("workspace"),
    field<&daemon::control::ControlHello::client_token>("client_token"),
    field<&daemon::control::ControlHello::client_hostname>("client_hostname"),
    field<&daemon::control::ControlHello::gui>("gui"));

template <>
inline constexpr auto schema<daemon::control::ControlHelloOk> = record<daemon::control::ControlHelloOk>(
    "ControlHelloOk", field<&daemon::control::ControlHelloOk::control_version>("control_version"),
    field<&daemon::control::ControlHelloOk::protocol_version>("protocol_version"),
    field<&daemon::control::ControlHelloOk::build>("build"),
    field<&daemon::control::ControlHelloOk::separator>("separator"),
    field<&daemon::control::ControlHelloOk::home>("home"),
    field<&daemon::control::ControlHelloOk::features>("features").defaulted(),
    field<&daemon::control::ControlHelloOk::instance>("instance").defaulted());

}  // namespace wexo::json
