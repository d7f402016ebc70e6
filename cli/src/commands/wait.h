// `wexo wait`: block until a pane's agent needs input, finishes its turn, or the pane exits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/verb.h"

namespace wexo::cli {

// The states that end a `wait`, in the order the command line offers them.
enum class WaitState : std::uint8_t { Idle, Working, Waiting, Done, NoAgent, Free, Exit };

struct WaitArgs {
  std::optional<std::string> target{};
  std::vector<WaitState> until{};  // never empty
  std::optional<std::uint64_t> timeout{};
  bool changed = false;
  std::uint64_t interval = 500;  // 50 to 3600000
  bool operator==(const WaitArgs&) const = default;
};

namespace commands {
extern const Verb<WaitArgs> kWait;
}  // namespace commands
}  // namespace wexo::cli
