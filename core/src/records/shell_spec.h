// The program that a new pane runs.
#pragma once

#include <string>
#include <vector>

#include "json/declare.h"
#include "json/schema.h"

namespace wexo::daemon {

struct ShellSpec {
  std::string program;
  std::vector<std::string> args;
  // The args are the system's own defaults for the program, not a user's choice.
  bool args_are_wexo_defaults = false;

  bool operator==(const ShellSpec&) const = default;
};

}  // namespace wexo::daemon

namespace wexo::json {

template <>
inline constexpr auto schema<daemon::ShellSpec> = record<daemon::ShellSpec>(
    "ShellSpec",
    field<&daemon::ShellSpec::program>("program"),
    field<&daemon::ShellSpec::args>("args").defaulted(),
    field<&daemon::ShellSpec::args_are_wexo_defaults>("args_are_wexo_defaults").defaulted());

}  // namespace wexo::json

WEXO_JSON_DECLARE(daemon::ShellSpec);
