// What the server reports about the coding agent in one pane, and the past sessions of agents.
// The server works out every value; the client decodes, carries and prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/declare.h"
#include "json/schema.h"
#include "records/cli_agent.h"

namespace wexo::core {

// The agent's settings as the server read them.
struct AgentReadout {
  std::optional<std::string> permission_mode;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool operator==(const AgentReadout&) const = default;
};

struct AgentSessionState {
  AgentStatus status = AgentStatus::Idle;
  std::optional<std::string> message;
  std::optional<std::string> session_id;
  std::optional<std::vector<std::string>> launch_argv;
  bool rich = false;
  std::optional<std::string> cwd;
  std::uint64_t activity = 0;
  std::uint64_t turns = 0;
  bool inferred = false;
  AgentReadout readout;
  bool operator==(const AgentSessionState&) const = default;
};

// One past session of an agent; `updated` is whole seconds since the Unix epoch.
struct PastSession {
  CLIAgent agent = CLIAgent::Claude;
  std::string id;
  std::optional<std::string> cwd;
  std::string title;
  std::optional<std::string> branch;
  std::uint64_t updated = 0;
  bool operator==(const PastSession&) const = default;
};

}  // namespace wexo::core

namespace wexo {

// No key is required; every absent key (and every missing trailing array element) takes the
// record's default.
template <>
inline constexpr auto json::schema<core::AgentReadout> = json::record<core::AgentReadout>(
    "AgentReadout",
    json::field<&core::AgentReadout::permission_mode>("permission_mode").defaulted(),
    json::field<&core::AgentReadout::model>("model").defaulted(),
    json::field<&core::AgentReadout::effort>("effort").defaulted());

template <>
inline constexpr auto json::schema<core::AgentSessionState> = json::record<core::AgentSessionState>(
    "AgentSessionState",
    json::field<&core::AgentSessionState::status>("status").defaulted(),
    json::field<&core::AgentSessionState::message>("message").defaulted(),
    json::field<&core::AgentSessionState::session_id>("session_id").defaulted(),
    json::field<&core::AgentSessionState::launch_argv>("launch_argv").defaulted(),
    json::field<&core::AgentSessionState::rich>("rich").defaulted(),
    json::field<&core::AgentSessionState::cwd>("cwd").defaulted(),
    json::field<&core::AgentSessionState::activity>("activity").defaulted(),
    json::field<&core::AgentSessionState::turns>("turns").defaulted(),
    json::field<&core::AgentSessionState::inferred>("inferred").defaulted(),
    json::field<&core::AgentSessionState::readout>("readout").defaulted());

// cwd and branch may be absent or null in the object form; the array form has all six.
template <>
inline constexpr auto json::schema<core::PastSession> = json::record<core::PastSession>(
    "PastSession",
    json::field<&core::PastSession::agent>("agent"),
    json::field<&core::PastSession::id>("id"),
    json::field<&core::PastSession::cwd>("cwd"),
    json::field<&core::PastSession::title>("title"),
    json::field<&core::PastSession::branch>("branch"),
    json::field<&core::PastSession::updated>("updated"));

}  // namespace wexo

WEXO_JSON_DECLARE(core::AgentReadout);
WEXO_JSON_DECLARE(core::AgentSessionState);
WEXO_JSON_DECLARE(core::PastSession);
