/*
 * Serves a verb's snapshot requests from public fields that a test fills before the run, and
 * builds two command lines directly as values, without parsing any words. Requests reach the
 * fields through `control`, which chooses by the request's variant alternative, or through
 * `list_panes`. No method here assigns to a field, so one backend can serve several runs in a row,
 * such as a plain run followed by a JSON one.
 */
#include "layout_snapshot_support.h"

#include <variant>

#include "commands/pane.h"
#include "commands/ws.h"
#include "parse_support.h"
#include "protocol/control/control_hello.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "protocol/pane/procs.h"
#include "records/pane_info.h"
#include "terminal/screen.h"

namespace wexo::cli::testing {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;

// Carries the default root options, so `json` is off; a test that wants the JSON form sets the
// flag on its own copy.
Cli pane_ls_line() { return verb(PaneCmd{pane::Ls{}}); }
Cli ws_tree_line(std::string name) { return verb(WsCmd{ws::Tree{std::move(name)}}); }

// Only the kind of request is looked at, not its contents: a tree request gets `tree` whichever
// workspace it names.
Result<ctl::ReplyOk> SnapshotBackend::control(const ctl::ControlRequest& request) {
  const auto& r = request;
  if (holds_alternative<rq::MachineGet>(r)) return ctl::ReplyOk{ctl::Owned<model::Machine>(machine)};
  // With `tree` unset this falls through to the error below, so a test that did not fill it sees a
  // failed call, not an empty workspace.
  if (holds_alternative<rq::WorkspaceTree>(r) && tree) return ctl::ReplyOk{ctl::Owned<model::Workspace>(*tree)};
  if (holds_alternative<rq::AgentStates>(r)) return ctl::ReplyOk{agent_states};
  return fail(ErrorKind::Unsupported, "not asked in these tests");
}
Result<ctl::ControlHelloOk> SnapshotBackend::hello() { return fail(ErrorKind::Unsupported, "unused"); }
Result<std::uint64_t> SnapshotBackend::spawn_shell(const records::WorkspaceId&, const std::optional<std::string>&) {
  return fail(ErrorKind::Unsupported, "unused");
}
Result<void> SnapshotBackend::send_input(std::uint64_t, std::string_view) { return fail(ErrorKind::Unsupported, "unused"); }
Result<protocol::PaneProcs> SnapshotBackend::procs(std::uint64_t) { return fail(ErrorKind::Unsupported, "unused"); }
// Returns a copy of the field. Left unfilled, it is a successful answer with no panes, not an
// error.
Result<std::vector<records::PaneInfo>> SnapshotBackend::list_panes() { return running; }
Result<void> SnapshotBackend::kill_pane(std::uint64_t) { return fail(ErrorKind::Unsupported, "unused"); }
Result<std::vector<terminal::CaptureSegment>> SnapshotBackend::capture(std::uint64_t, bool) {
  return fail(ErrorKind::Unsupported, "unused");
}
Result<ExecResult> SnapshotBackend::exec(std::uint64_t, std::string, std::optional<std::uint64_t>, bool) {
  return fail(ErrorKind::Unsupported, "unused");
}
Result<std::uint64_t> SnapshotBackend::run_spawn(const std::vector<std::string>&, const std::optional<std::string>&,
                                                 const std::optional<records::WorkspaceId>&, bool) {
  return fail(ErrorKind::Unsupported, "unused");
}
Result<std::optional<std::int32_t>> SnapshotBackend::run_wait() { return fail(ErrorKind::Unsupported, "unused"); }
Result<void> SnapshotBackend::events(const std::function<Result<void>(const ctl::ControlEvent&)>&,
                                     const std::function<void()>&) {
  return fail(ErrorKind::Unsupported, "unused");
}

}  // namespace wexo::cli::testing
