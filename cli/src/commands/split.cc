/*
 * Splits a pane in three steps: find the workspace whose tab holds it, spawn a shell there, then
 * ask the server to put that shell beside the pane. The lookup comes first, so that an unknown
 * pane fails before a shell exists.
 */
#include "commands/split.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/pane.h"
#include "dispatch.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "report.h"
#include "resolve.h"

namespace wexo::cli::commands {

// A shell spawned here stays running, held by no tab, when the split request then fails:
// `pane ls --all` shows it and `pane close --orphans` ends it.
Result<Outcome> run_split(const SplitArgs& args, const Target& target, Session& session) {
  namespace ctl = protocol::control;
  const model::PaneId pane = target.panes.front();
  const model::Machine machine = WEXO_TRY(fetch_machine(session.backend));
  const model::Workspace* holder = nullptr;
  // Searches the tab trees, not the pane records: a pane that runs but sits in no tab has nothing
  // to be split in, and is reported as missing.
  for (const model::Workspace& ws : machine.workspaces) {
    if (std::ranges::any_of(ws.tabs, [&](const model::Tab& tab) { return tab.root.contains(pane); })) {
      holder = &ws;
      break;
    }
  }
  if (holder == nullptr)
    return fail(no_such_pane(pane, session.machine));
  auto record = std::ranges::find(machine.panes, pane, &model::PaneRecord::id);
  model::PaneSeed seed;
  // The new shell starts in the directory recorded for the pane being split; without a record the
  // seed keeps its default.
  if (record != machine.panes.end()) seed.cwd = record->cwd;
  seed.pane = WEXO_TRY(session.backend.spawn_shell(holder->id, seed.cwd));
  // Testing one flag is enough, because the parser requires exactly one of the "axis" group.
  const model::Axis axis = args.horizontal ? model::Axis::Horizontal : model::Axis::Vertical;
  WEXO_TRY(session.backend.control(
      ctl::ControlRequest{ctl::request::PaneSplit{holder->id, pane, axis, args.ratio, seed, false}}));
  json::Object o;
  o.insert("pane", seed.pane);
  return Outcome{{fmt::format("%{}", seed.pane), std::move(o)}};
}

constinit const Verb<SplitArgs> kSplit{
    .cmd = split_command("Split a pane (= wexo pane split)"),
    .target = kSplitTarget,
    .run = run_split,
};

}  // namespace wexo::cli::commands
