// What the server reports about the coding agent in one pane, and the past sessions of agents.
// The server works out every value; the client decodes, carries and prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/flat_variant_ops.h"
#include "json/declare.h"
#include "json/schema.h"
#include "records/cli_agent.h"

namespace wexo::records {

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

}  // namespace wexo::records

namespace wexo {

// No key is required; every absent key (and every missing trailing array element) takes the
// record's default.
template <>
inline constexpr auto json::schema<records::AgentReadout> = json::record<records::AgentReadout>(
    "AgentReadout",
    json::field<&records::AgentReadout::permission_mode>("permission_mode").defaulted(),
    json::field<&records::AgentReadout::model>("model").defaulted(),
    json::field<&records::AgentReadout::effort>("effort").defaulted());

template <>
inline constexpr auto json::schema<records::AgentSessionState> = json::record<records::AgentSessionState>(
    "AgentSessionState",
    json::field<&records::AgentSessionState::status>("status").defaulted(),
    json::field<&records::AgentSessionState::message>("message").defaulted(),
    json::field<&records::AgentSessionState::session_id>("session_id").defaulted(),
    json::field<&records::AgentSessionState::launch_argv>("launch_argv").defaulted(),
    json::field<&records::AgentSessionState::rich>("rich").defaulted(),
    json::field<&records::AgentSessionState::cwd>("cwd").defaulted(),
    json::field<&records::AgentSessionState::activity>("activity").defaulted(),
    json::field<&records::AgentSessionState::turns>("turns").defaulted(),
    json::field<&records::AgentSessionState::inferred>("inferred").defaulted(),
    json::field<&records::AgentSessionState::readout>("readout").defaulted());

// cwd and branch may be absent or null in the object form; the array form has all six.
template <>
inline constexpr auto json::schema<records::PastSession> = json::record<records::PastSession>(
    "PastSession",
    json::field<&records::PastSession::agent>("agent"),
    json::field<&records::PastSession::id>("id"),
    json::field<&records::PastSession::cwd>("cwd"),
    json::field<&records::PastSession::title>("title"),
    json::field<&records::PastSession::branch>("branch"),
    json::field<&records::PastSession::updated>("updated"));

}  // namespace wexo

WEXO_JSON_DECLARE(records::AgentReadout);
WEXO_JSON_DECLARE(records::AgentSessionState);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::records::AgentSessionState>);
WEXO_JSON_DECLARE(records::PastSession);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::records::PastSession>);
WEXO_FLAT_VARIANT_ALTERNATIVE(std::vector<wexo::records::PastSession>);
