// The desktop application `wexo-app`: finding its executable, and the bare `wexo [PATH]` form,
// which hands a directory to the running desktop application or starts one with it.
#pragma once

#include <string>

#include "backend/backend.h"
#include "base/error.h"
#include "cli.h"
#include "report.h"

namespace wexo::cli::gui {

// WEXO_APP when set (it must name a regular file: no fallback then), else "wexo-app" beside this
// program, else the first "wexo-app" on PATH.
Result<std::string> find_executable();

// The road of a command line without a verb.
Result<Outcome> open(const Cli& cli, Backend& backend);

}  // namespace wexo::cli::gui
