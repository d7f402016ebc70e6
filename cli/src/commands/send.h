// `wexo send`: type text into a pane, or send it keystrokes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/verb.h"
#include "keys.h"

namespace wexo::cli {

struct SendArgs {
  std::optional<std::string> first{};
  std::optional<std::string> second{};
  bool enter = false;
  std::vector<Key> keys{};  // command-line order
  bool stdin = false;
  std::optional<std::filesystem::path> from_file{};
  bool paste = false;
  bool operator==(const SendArgs&) const = default;
};

namespace commands {

extern const Entry<SendArgs> kSend;

// Which positional names the pane and which is the text. The pane is absent when it comes from
// the context.
struct SendRoles {
  std::optional<std::string_view> pane;
  std::optional<std::string_view> text;
};
Result<SendRoles> send_roles(const SendArgs& args);

}  // namespace commands
}  // namespace wexo::cli
