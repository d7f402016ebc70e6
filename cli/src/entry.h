// The process frame of `wexo`: start-up, printing a verb's report and the exit status.
#pragma once

#include <optional>
#include <string_view>

#include "context.h"

namespace wexo::cli {

// Prints a verb's report: nothing with `quiet`; with `json` the compact JSON line (nothing when
// the verb has no JSON value); else the text, given a final line feed if it lacks one (an empty
// text prints nothing).
void emit(std::string_view text, std::optional<std::string_view> json_line, bool json, bool quiet);

// Runs the program; returns the exit status.
int program_main(int argc, char** argv);

}  // namespace wexo::cli
