// The server's description of its panes and of itself, as the pane protocol reports them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
