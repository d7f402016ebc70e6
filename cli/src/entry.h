// The process frame of `wexo`: start-up, the address context, printing a verb's report and the
// exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexo::cli {

// The address context: the pane, workspace and configuration directory that the server set in
// the shell this process runs in. Each is absent when its variable is unset, empty or not UTF-8.
struct Context {
  std::optional<std::string> pane;
  std::optional<std::string> ws;
  std::optional<std::string> config_dir;
};

// Reads WEXO_PANE, WEXO_WS and WEXO_CONFIG_DIR.
Context read_context();

// Prints a verb's report: nothing with `quiet`; with `json` the compact JSON line (nothing when
// the verb has no JSON value); else the text, given a final line feed if it lacks one (an empty
// text prints nothing).
void emit(std::string_view text, std::optional<std::string_view> json_line, bool json, bool quiet);

// Runs the program; returns the exit status.
int entry(int argc, char** argv);

}  // namespace wexo::cli
