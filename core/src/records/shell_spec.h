// The program that a new pane runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/declare.h"
#include "json/schema.h"

namespace wexo::records {

struct ShellSpec {
  std::string program;
  std::vector<std::string> args;
  // The args are the system's own defaults for the program, not a user's choice.
  bool args_are_wexo_defaults = false;

  bool operator==(const ShellSpec&) const = default;
};

}  // namespace wexo::records

namespace wexo::json {

template <>
inline constexpr auto schema<records::ShellSpec> = record<records::ShellSpec>(
    "ShellSpec",
    field<&records::ShellSpec::program>("program"),
    field<&records::ShellSpec::args>("args").defaulted(),
    field<&records::ShellSpec::args_are_wexo_defaults>("args_are_wexo_defaults").defaulted());

}  // namespace wexo::json

WEXO_JSON_DECLARE(records::ShellSpec);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::records::ShellSpec>);
