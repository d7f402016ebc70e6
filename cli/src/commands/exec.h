// `wexo exec`: run a command line in a pane's shell and pass through its output and exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/verb.h"

namespace wexo::cli {

struct ExecArgs {
  std::optional<std::string> target{};
  std::optional<std::uint64_t> timeout{};
  bool raw = false;
  std::vector<std::string> cmd{};  // never empty
  bool operator==(const ExecArgs&) const = default;
};

namespace commands {
extern const Verb<ExecArgs> kExec;

// What `exec` and `run` say when the server reports no exit code for a command that ended.
inline constexpr std::string_view kExitCodeUnknown =
    "the command exited but its real exit code could not be determined — exiting 1 as a stand-in, not as the "
    "command's own code";

// The words joined with single blanks, untrimmed; refused when blank or when it holds a control
// character that the shell's line editor would act on.
Result<std::string> exec_line(const std::vector<std::string>& words);
}  // namespace commands
}  // namespace wexo::cli
