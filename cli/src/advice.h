// How a message names the machine a verb ran on, and writes the `wexo` commands it advises, so
// that the advice, followed as written, acts on that same machine. Under `-m NAME` a pane, tab or
// workspace number means the other machine's, and a command without the name would reach this
// machine's server, where the same number is another thing or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexo::cli::advice {

// The command `wexo ARGS` in backquotes; under -m `wexo -m NAME ARGS`, the name as it was typed,
// quoted for the shell where it needs it. `machine` is the `-m` name (absent: this machine).
std::string command(const std::optional<std::string>& machine, std::string_view args);
// "this machine", or under -m "machine 'NAME'".
std::string place(const std::optional<std::string>& machine);

}  // namespace wexo::cli::advice
