// The address context: the pane, workspace and configuration directory that the server set in
// the shell this process runs in.
#pragma once

#include <optional>
#include <string>

namespace wexo::cli {

// Each of the first three is absent when its variable is unset, empty or not UTF-8; a value is
// kept exactly as the environment gave it.
//
// `pane` and `ws` name a pane and a workspace of the server whose pane this process runs in, this
// machine's. With `-m` the verbs act on another machine's server, where those numbers and names
// mean something else or nothing: `machine` then holds the `-m` name, and no verb takes a default
// from them (address.h: `context_pane`, `context_ws`). A route does not tell whether its far end
// is this very server (a link to localhost may reach another user's server, or a container), so
// every `-m` counts as another machine.
struct Context {
  std::optional<std::string> pane{};
  std::optional<std::string> ws{};
  std::optional<std::string> config_dir{};
  std::optional<std::string> machine{};
};

// Reads WEXO_PANE, WEXO_WS and WEXO_CONFIG_DIR; `machine` is left for the command line to set.
Context read_context();

}  // namespace wexo::cli
