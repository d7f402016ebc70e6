#include "commands/tab.h"

namespace wexo::cli::tab {
namespace {

using namespace grammar;

constexpr std::array kLsArgs{positional<&Ls::ws>("WORKSPACE")};
constexpr std::array kNewArgs{
    positional<&New::ws>("WORKSPACE"),
    option<&New::cwd>("cwd", "DIR", "Working directory for the tab's shell"),
    option<&New::pane>(
        "pane", "%PANE",
        "Re-home a pane that is already running instead of spawning a shell — for the orphans `wexo pane "
        "ls --all` lists. Defaults the workspace to the one the pane was spawned for"),
};
constexpr std::array kCloseArgs{positional<&Close::tab>("@TAB")};
constexpr std::array kRenameArgs{positional<&Rename::tab>("@TAB"), positional<&Rename::name>("NAME")};
constexpr std::array kMoveArgs{positional<&Move::tab>("@TAB"), positional<&Move::index>("INDEX")};

// A re-homed pane brings its own workspace when neither WORKSPACE nor the context names one.
Result<Address> new_tab_workspace(const New& args) {
  return Address::of(args.ws, args.pane ? Fallback::ContextIfSet : Fallback::Context);
}

template <class Args>
constexpr TargetOf<Args> kTab = target_at<TargetKind::Tab, &Args::tab>();

}  // namespace

constinit const Entry<Ls> kLs{
    .cmd = {.name = "ls", .about = "Tabs of a workspace", .args = kLsArgs},
    .target = target_at<TargetKind::Workspace, &Ls::ws>(),
};
constinit const Entry<New> kNew{
    .cmd = {.name = "new", .about = "Add a tab with a fresh shell, or around a pane already running", .args = kNewArgs},
    .target = {TargetKind::Workspace, &new_tab_workspace},
};
constinit const Entry<Close> kClose{
    .cmd = {.name = "close", .about = "Close a tab and every pane in it", .args = kCloseArgs},
    .target = kTab<Close>,
};
constinit const Entry<Rename> kRename{
    .cmd = {.name = "rename", .about = "Name or rename a tab", .args = kRenameArgs},
    .target = kTab<Rename>,
};
constinit const Entry<Move> kMove{
    .cmd = {.name = "move", .about = "Move a tab to another position in its workspace", .args = kMoveArgs},
    .target = kTab<Move>,
};

}  // namespace wexo::cli::tab

namespace wexo::cli::commands {

constinit const Entry<TabCmd> kTab{.cmd = family<TabCmd>("tab", "Tabs within a workspace (@N addresses)")};

}  // namespace wexo::cli::commands
