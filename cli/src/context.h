// The address context: the pane, workspace and configuration directory that the server set in
// the shell this process runs in.
#pragma once

#include <optional>
#include <string>

namespace wexo::cli {

// Each field is absent when its variable is unset, empty or not UTF-8; a value is kept exactly as
// the environment gave it.
struct Context {
  std::optional<std::string> pane{};
  std::optional<std::string> ws{};
  std::optional<std::string> config_dir{};
};

// Reads WEXO_PANE, WEXO_WS and WEXO_CONFIG_DIR.
Context read_context();

}  // namespace wexo::cli
