// The program that a new pane runs.
#pragma once

#include <string>
#include <vector>

namespace wexo::daemon {

struct ShellSpec {
  std::string program;
  std::vector<std::string> args;
  // The args are the system's own defaults for the program, not a user's choice.
  bool args_are_wexo_defaults = false;

  bool operator==(const ShellSpec&) const = default;
};

}  // namespace wexo::daemon
