// The shells that a machine offers for new panes, as a server reports them in a control reply:
// the records only, for the protocol; finding and configuring them is settings/shells.h.
#pragma once

#include <string>
#include <vector>

#include "base/flat_variant_ops.h"
#include "json/declare.h"
#include "json/schema.h"

namespace wexo::settings {

struct DetectedShell {
  std::string label;
  std::string program;
  std::vector<std::string> args;
  bool args_are_wexo_defaults = true;  // set for detected shells, whose args are empty
  bool user_authored = false;          // set only for the settings' custom shells

  bool operator==(const DetectedShell&) const = default;
};

struct ShellInventory {
  std::vector<DetectedShell> shells;
  std::string default_name;  // normally the label of one of `shells`

  bool operator==(const ShellInventory&) const = default;
};

}  // namespace wexo::settings

// Read from a server's control reply: every key required but the two flags; the array form may
// end after `args`.
template <>
inline constexpr auto wexo::json::schema<wexo::settings::DetectedShell> = json::record<wexo::settings::DetectedShell>(
    "DetectedShell", json::field<&wexo::settings::DetectedShell::label>("label"),
    json::field<&wexo::settings::DetectedShell::program>("program"), json::field<&wexo::settings::DetectedShell::args>("args"),
    json::field<&wexo::settings::DetectedShell::args_are_wexo_defaults>("args_are_wexo_defaults").defaulted_with([] {
      return true;
    }),
    json::field<&wexo::settings::DetectedShell::user_authored>("user_authored").defaulted());

template <>
inline constexpr auto wexo::json::schema<wexo::settings::ShellInventory> = json::record<wexo::settings::ShellInventory>(
    "ShellInventory", json::field<&wexo::settings::ShellInventory::shells>("shells"),
    json::field<&wexo::settings::ShellInventory::default_name>("default_name"));

WEXO_JSON_DECLARE(settings::DetectedShell);
WEXO_JSON_DECLARE(settings::ShellInventory);
WEXO_FLAT_VARIANT_ALTERNATIVE(wexo::settings::ShellInventory);
