// The shells offered for new panes: the ones found on this machine (login shell, well-known
// names on PATH, "/etc/shells"), the shell configured in the settings and the custom shells.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/declare.h"
#include "json/schema.h"
#include "settings/config.h"

namespace wexo::core {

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

}  // namespace wexo::core

// Read from a server's control reply: every key required but the two flags; the array form may
// end after `args`.
template <>
inline constexpr auto wexo::json::schema<wexo::core::DetectedShell> = json::record<wexo::core::DetectedShell>(
    "DetectedShell", json::field<&wexo::core::DetectedShell::label>("label"),
    json::field<&wexo::core::DetectedShell::program>("program"), json::field<&wexo::core::DetectedShell::args>("args"),
    json::field<&wexo::core::DetectedShell::args_are_wexo_defaults>("args_are_wexo_defaults").defaulted_with([] {
      return true;
    }),
    json::field<&wexo::core::DetectedShell::user_authored>("user_authored").defaulted());

template <>
inline constexpr auto wexo::json::schema<wexo::core::ShellInventory> = json::record<wexo::core::ShellInventory>(
    "ShellInventory", json::field<&wexo::core::ShellInventory::shells>("shells"),
    json::field<&wexo::core::ShellInventory::default_name>("default_name"));

WEXO_JSON_DECLARE(core::DetectedShell);
WEXO_JSON_DECLARE(core::ShellInventory);

namespace wexo::core {
namespace shells {

// Looked up in every PATH directory, in this order.
inline constexpr std::string_view kKnownShells[] = {"bash", "zsh", "fish", "nu", "pwsh", "elvish",
                                                    "xonsh", "sh", "ksh", "dash", "tcsh", "csh"};
inline constexpr std::string_view kLogTarget = "wexo_core::core::shells";

// The settings are loaded here; nothing fails.
ShellInventory inventory();
std::vector<DetectedShell> detect_shells();
// The password database's shell, else SHELL, else "sh"; never empty.
std::string login_shell();

// The path made canonical by realpath, or unchanged when that fails; as text.
std::string comparable_program_path(std::string_view path);
// The last component when it is a plain name (not the root, ".", ".."); else the whole path.
std::string basename(std::string_view path);

// The pieces of the above, with their inputs passed in.
struct DetectSources {
  std::string etc_shells;  // the text of "/etc/shells"
  std::string path;        // the value of PATH
  std::string login_shell;
};
std::vector<DetectedShell> detect_shells_from(const DetectSources& sources);
std::string login_shell_from(const std::optional<std::string>& passwd_shell, const std::optional<std::string>& env_shell);
ShellInventory inventory_from(const std::optional<ShellConfig>& shell, const std::vector<CustomShell>& custom_shells,
                              std::vector<DetectedShell> detected, std::string_view login_shell);

}  // namespace shells
}  // namespace wexo::core
