// The server's description of its panes and of itself, as the pane protocol reports them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/declare.h"
#include "json/schema.h"

namespace wexo::daemon {

struct PaneInfo {
  uint64_t pane_id = 0;
  std::optional<std::filesystem::path> cwd;
  std::string title;
  std::optional<std::string> osc_title;  // the title the pane's program set
  bool alive = false;
  std::optional<std::string> owner;

  bool operator==(const PaneInfo&) const = default;
};

struct DaemonVersion {
  uint32_t protocol = 0;
  std::string build;
  std::vector<std::string> features;
  std::string instance;

  bool operator==(const DaemonVersion&) const = default;
};

}  // namespace wexo::daemon

namespace wexo::json {

template <>
inline constexpr auto schema<daemon::PaneInfo> = record<daemon::PaneInfo>(
    "PaneInfo",
    field<&daemon::PaneInfo::pane_id>("pane_id"),
    field<&daemon::PaneInfo::cwd>("cwd").defaulted(),
    field<&daemon::PaneInfo::title>("title").defaulted(),
    field<&daemon::PaneInfo::osc_title>("osc_title").defaulted(),
    field<&daemon::PaneInfo::alive>("alive"),
    field<&daemon::PaneInfo::owner>("owner").defaulted());

template <>
inline constexpr auto schema<daemon::DaemonVersion> = record<daemon::DaemonVersion>(
    "DaemonVersion",
    field<&daemon::DaemonVersion::protocol>("protocol"),
    field<&daemon::DaemonVersion::build>("build").defaulted(),
    field<&daemon::DaemonVersion::features>("features").defaulted(),
    field<&daemon::DaemonVersion::instance>("instance").defaulted());

}  // namespace wexo::json

WEXO_JSON_DECLARE(daemon::PaneInfo);
WEXO_JSON_DECLARE(daemon::DaemonVersion);
