#include "commands/pane.h"

namespace wexo::cli::pane {
namespace {

using namespace grammar;

constexpr std::array kLsArgs{
    positional<&Ls::ws>("WORKSPACE"),
    flag<&Ls::all>("all",
                   "Every pane the server runs, including ones no workspace holds (an interrupted `run` leaves those "
                   "behind)",
                   {.conflicts = members<&Ls::ws>}),
};
constexpr std::array kCloseArgs{
    positional<&Close::targets>("%PANE", "Panes to close; defaults to $WEXO_PANE"),
    flag<&Close::orphans>("orphans",
                          "Close every pane no workspace holds — what an interrupted `run` leaves behind. Lists them; "
                          "pass --json for the ids",
                          {.conflicts = members<&Close::targets>}),
};

// The orphans are found by the verb, not named.
Result<Address> close_targets(const Close& args) {
  return Address::of(args.targets, args.orphans ? Fallback::None : Fallback::Context);
}

}  // namespace

// Without WORKSPACE every workspace is listed: the context does not narrow it.
constinit const Entry<Ls> kLs{
    .cmd = {.name = "ls", .about = "Panes of a workspace, or of the whole machine", .args = kLsArgs},
    .target = target_at<TargetKind::Workspace, &Ls::ws, Fallback::None>(),
};
constinit const Entry<SplitArgs> kSplit{
    .cmd = commands::split_command("Split a pane in two"),
    .target = commands::kSplitTarget,
};
constinit const Entry<Close> kClose{
    .cmd = {.name = "close", .about = "Close panes; their shells are hung up", .args = kCloseArgs},
    .target = {TargetKind::Pane, &close_targets},
};

}  // namespace wexo::cli::pane

namespace wexo::cli::commands {

constinit const Entry<PaneCmd> kPane{
    .cmd = family<PaneCmd>("pane", "Panes: the terminals themselves (%N addresses)"),
};

}  // namespace wexo::cli::commands
