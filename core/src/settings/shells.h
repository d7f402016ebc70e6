// The shells offered for new panes: the ones found on this machine (login shell, well-known
// names on PATH, "/etc/shells"), the shell configured in the settings and the custom shells.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "settings/shell_inventory.h"

namespace wexo::settings {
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
}  // namespace wexo::settings
