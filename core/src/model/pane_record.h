// What the server reports about one pane, and what the client tells it about a pane it places.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/cli_agent.h"
#include "model/pane_node.h"
#include "records/shell_spec.h"
#include "records/ssh_spec.h"
#include "json/declare.h"
#include "json/schema.h"

namespace wexo::model {

struct AgentFacts {
  records::CLIAgent agent = records::CLIAgent::Claude;
  std::optional<std::string> session_id;
  std::optional<std::vector<std::string>> launch_argv;
  std::optional<records::AgentStatus> status;

  bool operator==(const AgentFacts&) const = default;
};

struct PaneRecord {
  PaneId id = 0;
  std::optional<std::string> cwd;
  std::string title;
  std::optional<std::string> osc_title;  // set by the program through an OSC sequence
  // May hold a password and key passphrases: see `without_secrets` before printing.
  Boxed<records::NativeSshSpec> ssh_spec;
  std::optional<AgentFacts> agent;
  std::optional<records::ShellSpec> shell;
  bool live = false;  // the pane's process still runs

  bool operator==(const PaneRecord&) const;
};

// Sent inside layout requests; never read.
struct PaneSeed {
  PaneId pane = 0;
  std::optional<std::string> cwd;
  Boxed<records::NativeSshSpec> ssh_spec;
  std::optional<AgentFacts> agent;
  std::optional<records::ShellSpec> shell;

  bool operator==(const PaneSeed&) const;
};

}  // namespace wexo::model

namespace wexo::json {

template <>
inline constexpr auto schema<model::AgentFacts> = record<model::AgentFacts>(
    "AgentFacts", field<&model::AgentFacts::agent>("agent"),
    field<&model::AgentFacts::session_id>("session_id").defaulted(),
    field<&model::AgentFacts::launch_argv>("launch_argv").defaulted(),
    field<&model::AgentFacts::status>("status").defaulted());

template <>
inline constexpr auto schema<model::PaneRecord> = record<model::PaneRecord>(
    "PaneRecord", field<&model::PaneRecord::id>("id"), field<&model::PaneRecord::cwd>("cwd").defaulted(),
    field<&model::PaneRecord::title>("title").defaulted(),
    field<&model::PaneRecord::osc_title>("osc_title").defaulted(),
    field<&model::PaneRecord::ssh_spec>("ssh_spec").defaulted(),
    field<&model::PaneRecord::agent>("agent").defaulted(),
    field<&model::PaneRecord::shell>("shell").defaulted(),
    field<&model::PaneRecord::live>("live").defaulted());

template <>
inline constexpr auto schema<model::PaneSeed> = record<model::PaneSeed>(
    "PaneSeed", field<&model::PaneSeed::pane>("pane"), field<&model::PaneSeed::cwd>("cwd").defaulted(),
    field<&model::PaneSeed::ssh_spec>("ssh_spec").defaulted(),
    field<&model::PaneSeed::agent>("agent").defaulted(), field<&model::PaneSeed::shell>("shell").defaulted());

}  // namespace wexo::json

WEXO_JSON_DECLARE(model::AgentFacts);
WEXO_JSON_DECLARE(model::PaneRecord);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::model::PaneRecord>);
WEXO_JSON_DECLARE(model::PaneSeed);
