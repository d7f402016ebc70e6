// `wexo capture`: print a pane's output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/verb.h"

namespace wexo::cli {

struct CaptureArgs {
  std::optional<std::string> target{};
  bool scrollback = false;
  bool plain = false;
  std::optional<std::uint64_t> tail{};  // at least 1
  bool operator==(const CaptureArgs&) const = default;
};

namespace commands {
extern const Verb<CaptureArgs> kCapture;

// The last `n` lines of `text`, the way `tail -n` cuts: a final line feed is kept and does not
// count as a line of its own.
std::string tail_lines(std::string text, std::uint64_t n);
}  // namespace commands
}  // namespace wexo::cli
