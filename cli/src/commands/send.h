// `wexo send`: type text into a pane, or send it keystrokes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/verb.h"
#include "keys.h"
#include "report.h"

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

extern const Verb<SendArgs> kSend;

// Which positional names the pane and which is the text. The pane is absent when it comes from
// the context.
struct SendRoles {
  std::optional<std::string_view> pane;
  std::optional<std::string_view> text;
};
Result<SendRoles> send_roles(const SendArgs& args);

// The text `send` types and where it came from. Text from stdin or a file is any bytes.
struct SendText {
  enum class Source : std::uint8_t { None, Argument, Stdin, File };
  std::string bytes{};
  Source source = Source::None;
};

// Sends the text (framed as a paste with `paste`), then each key, pausing before every key that
// follows something already sent; stops at the first failing send. The report's text is empty.
Result<Report> deliver(std::uint64_t pane, SendText text, bool enter, bool paste, std::vector<Key> keys,
                       Session& session);

}  // namespace commands
}  // namespace wexo::cli
