#include "commands/machine.h"

namespace wexo::cli::machine {
namespace {

constexpr std::array kConnectArgs{grammar::positional<&Connect::profile>("PROFILE")};
// Beside the global -m/--machine, which routes the request: the two share only the name.
constexpr std::array kDisconnectArgs{grammar::positional<&Disconnect::machine>("MACHINE")};

}  // namespace

constinit const Entry<Ls> kLs{.cmd = {.name = "ls", .about = "This machine and every linked remote"}};
constinit const Entry<Connect> kConnect{
    .cmd = {.name = "connect",
            .about = "Open a link to a machine from an SSH profile (not implemented yet)",
            .args = kConnectArgs},
};
constinit const Entry<Disconnect> kDisconnect{
    .cmd = {.name = "disconnect",
            .about = "Drop the link; the remote server keeps running (not implemented yet)",
            .args = kDisconnectArgs},
};

}  // namespace wexo::cli::machine

namespace wexo::cli::commands {

constinit const Entry<MachineCmd> kMachine{
    .cmd = family<MachineCmd>("machine", "Machines: this one plus every remote the server has a link to"),
};

}  // namespace wexo::cli::commands
