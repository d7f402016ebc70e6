// Starting a program that outlives this one: the local server, the desktop application. It gets
// the null device as its standard streams and none of this process's other descriptors, so that
// whatever the caller handed us (a pipe that `$(…)`, `| cat` or a CI step reads to its end, a
// terminal) is not held open for the program's life.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace wexo::cli {

enum class OwnSession : bool { No, Yes };

// Runs argv[0] (a path, not looked up on PATH) with `argv`, no blocked signals and the default
// action for SIGPIPE; with `OwnSession::Yes` it leads a session of its own. The child is not waited
// for. A failure to start it (the exec's own error among them) is the error.
Result<pid_t> start_detached(const std::vector<std::string>& argv, OwnSession own_session);

// Marks each descriptor above 2 that /proc/self/fd lists close-on-exec, with system calls only
// (fit for a child between fork and exec): what a kernel without close_range's CLOSE_RANGE_CLOEXEC
// does instead. 0, or the errno of what failed.
int mark_listed_close_on_exec();

}  // namespace wexo::cli
