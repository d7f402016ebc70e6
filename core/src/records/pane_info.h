// The server's description of its panes and of itself, as the pane protocol reports them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/declare.h"
#include "json/schema.h"

namespace wexo::records {

// A default-constructed record has pane 0 and is not alive; decoding never relies on these two
// values, since the schema requires both keys.
struct PaneInfo {
  uint64_t pane_id = 0;
  std::optional<std::filesystem::path> cwd;
  std::string title;
  // Kept apart from title, so that a program that set no title differs from one that set an empty
  // one.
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

}  // namespace wexo::records

namespace wexo::json {

// Only pane_id and alive are required. An object with pane_id 7 and alive true decodes to a pane
// with an empty title and no cwd, osc_title or owner.
template <>
inline constexpr auto schema<records::PaneInfo> = record<records::PaneInfo>(
    "PaneInfo",
    field<&records::PaneInfo::pane_id>("pane_id"),
    field<&records::PaneInfo::cwd>("cwd").defaulted(),
    field<&records::PaneInfo::title>("title").defaulted(),
    field<&records::PaneInfo::osc_title>("osc_title").defaulted(),
    field<&records::PaneInfo::alive>("alive"),
    field<&records::PaneInfo::owner>("owner").defaulted());

// Only protocol is required, so a reply that gives nothing else still decodes and its protocol
// number can be compared; build, features and instance are then empty.
template <>
inline constexpr auto schema<records::DaemonVersion> = record<records::DaemonVersion>(
    "DaemonVersion",
    field<&records::DaemonVersion::protocol>("protocol"),
    field<&records::DaemonVersion::build>("build").defaulted(),
    field<&records::DaemonVersion::features>("features").defaulted(),
    field<&records::DaemonVersion::instance>("instance").defaulted());

}  // namespace wexo::json

WEXO_JSON_DECLARE(records::PaneInfo);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::records::PaneInfo>);
WEXO_JSON_DECLARE(records::DaemonVersion);
