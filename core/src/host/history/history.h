// Past sessions of the coding agents, read from the agents' own transcripts, logs and SQLite
// databases. Nothing here writes to the agents' files, and no reader fails to its caller: a file
// that cannot be read or understood simply yields no session.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/history/roots.h"
#include "records/session_state.h"

namespace wexo::host::history {

// The agents' past sessions, newest first, at most 500. Unchanged files and databases are served
// from process-wide caches; may run on several threads at once.
std::vector<records::PastSession> scan(const Roots& roots, const std::vector<std::string>& known_dirs);

// Test seam: a function called before each read of an agent's session file, side file or store,
// which may wait as a slow file system would; returns the one it replaces. nullptr removes it.
using ReadHook = void (*)();
ReadHook set_read_hook_for_testing(ReadHook hook);

// Test seam: the clock that a scan's budget of time runs on in place of the steady clock, so that
// a test decides what time passes (with its reads, say, and not with the work between them);
// returns the one it replaces. nullptr restores the steady clock.
using BudgetClock = std::chrono::steady_clock::time_point (*)();
BudgetClock set_budget_clock_for_testing(BudgetClock clock);

}  // namespace wexo::host::history
