// Restarting in place: with WEXO_STANDIN_HANDOFF=1 the server lists "handoff" among its features
// and takes a hand-off request by exec'ing the named executable in its own process. The
// successor adopts all that the server had: each pane (its terminal's descriptor, its program,
// size, retained output, prompt state, owner), the layout, the seat and the listening sockets,
// handed over as inherited descriptors and a state that it reads from one of them. Exec'ing in
// place keeps the pid, so the panes' programs stay this process's children: the successor reaps
// them and reports their exit codes as the server that started them would have. Connections do
// not survive it; their clients see the server close them. Nor does what tests set through
// requests of their own (test_hooks.h, pane_faults.h). A successor that cannot be exec'd leaves
// the server running as it was.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "layout.h"
#include "panes.h"

namespace wexo::standin::handoff {

// The features the version answer lists.
std::vector<std::string> features();
// Takes a hand-off request and wakes the main loop to carry it out; refused when hand-off is off
// or `exe` cannot be run.
Result<void> accept(const std::filesystem::path& exe);
// The successor that a taken request named, once; none when no request waits.
std::optional<std::filesystem::path> take_pending();

// The descriptors that go to the successor besides the panes' terminals.
struct Endpoints {
  std::int32_t seat = -1;
  std::int32_t pane_listener = -1;
  std::int32_t control_listener = -1;
};

// Execs `exe --daemon --config-dir DIR --adopt FD` in this process with everything it is to
// adopt. Returns only when that failed, with the server as it was; the reason.
Error hand_over(const std::filesystem::path& exe, const std::filesystem::path& config_dir, const Endpoints& endpoints);

// What a successor finds in the state descriptor that `--adopt` names.
struct State {
  Endpoints endpoints;
  panes::CarriedPanes panes;
  CarriedLayout layout;
};
// Reads the state (and closes its descriptor).
Result<State> read_state(int fd);

}  // namespace wexo::standin::handoff
