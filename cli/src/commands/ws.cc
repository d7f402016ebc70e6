#include "commands/ws.h"

namespace wexo::cli::ws {
namespace {

using namespace grammar;

template <class Args>
constexpr std::array<ArgSpec, 1> kWorkspace{positional<&Args::ws>("WORKSPACE")};

constexpr std::array kNewArgs{positional<&New::name>("NAME")};
constexpr std::array kRenameArgs{positional<&Rename::ws>("WORKSPACE"), positional<&Rename::name>("NAME")};

// A verb that acts on the workspace it names.
template <class Args>
constexpr TargetOf<Args> kNamed = target_at<TargetKind::Workspace, &Args::ws>();

}  // namespace

constinit const Entry<LsArgs> kLs{.cmd = {.name = "ls", .about = "Every workspace on this machine"},
                                  .run = commands::run_ls};
constinit const Entry<Tree> kTree{
    .cmd = {.name = "tree", .about = "One workspace as a tree: tabs, splits, panes", .args = kWorkspace<Tree>},
    .target = kNamed<Tree>,
};
constinit const Entry<New> kNew{.cmd = {.name = "new", .about = "Create an empty workspace", .args = kNewArgs}};
constinit const Entry<Rename> kRename{
    .cmd = {.name = "rename", .about = "Name or rename a workspace", .args = kRenameArgs},
    .target = kNamed<Rename>,
};
// Refused before WORKSPACE is looked at: it takes no target.
constinit const Entry<Stop> kStop{
    .cmd = {.name = "stop", .about = "End the shells, keep the layout (not implemented yet)", .args = kWorkspace<Stop>},
};
constinit const Entry<Rm> kRm{
    .cmd = {.name = "rm", .about = "Delete the workspace and hang up its panes", .args = kWorkspace<Rm>},
    .target = kNamed<Rm>,
};
constinit const Entry<Attach> kAttach{
    .cmd = {.name = "attach", .about = "Become the workspace's controlling client", .args = kWorkspace<Attach>},
    .target = kNamed<Attach>,
};
constinit const Entry<Detach> kDetach{
    .cmd = {.name = "detach", .about = "Let go without interrupting anything", .args = kWorkspace<Detach>},
    .target = kNamed<Detach>,
};

}  // namespace wexo::cli::ws

namespace wexo::cli::commands {

constinit const Entry<WsCmd> kWs{
    .cmd = family<WsCmd>("ws", "Workspaces: the named trees of tabs and panes the server keeps alive"),
};

}  // namespace wexo::cli::commands
