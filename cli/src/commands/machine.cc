/*
 * Lists the machines that the server has links to, and declares the verbs for opening and dropping
 * a link. The listing asks the server for its routes and fills table and JSON in one pass.
 * Connecting and disconnecting parse their arguments but share a handler that returns an error.
 */
#include "commands/machine.h"

#include "commands/replies.h"
#include "output.h"
#include "protocol/control/route_status.h"
#include "report.h"

namespace wexo::cli::machine {
namespace {

namespace ctl = protocol::control;

Result<Outcome> run_ls(const Ls&, const Target&, Session& session) {
  const std::vector<ctl::RouteInfo> links = WEXO_TRY(commands::server_routes(session.backend));
  // This machine is not taken from the server's links, so its row is put first by hand; the JSON
  // array is filled from the links alone.
  std::vector<output::Row> rows = {{"local", "local", "yes"}};
  json::Array list;
  for (const ctl::RouteInfo& link : links) {
    rows.push_back({link.key, link.kind, link.connected ? "yes" : "no"});
    json::Object o;
    o.insert("key", link.key);
    o.insert("kind", link.kind);
    o.insert("connected", link.connected);
    list.emplace_back(std::move(o));
  }
  json::Object o;
  o.insert("machines", std::move(list));
  return Outcome{{output::table({"MACHINE", "KIND", "CONNECTED"}, rows), std::move(o)}};
}

// A template because each verb needs a handler of its own argument type. It touches neither the
// session nor the arguments, so nothing is sent to the server.
template <class Args>
Result<Outcome> not_from_the_cli(const Args&, const Target&, Session&) {
  return fail(ErrorKind::Unsupported,
              "managing machine links from the CLI is not implemented yet — use the GUI's connection manager for now");
}

// The arguments are declared all the same, so help and parsing treat the verb like the others.
constexpr std::array kConnectArgs{grammar::positional<&Connect::profile>("PROFILE")};
// Beside the global -m/--machine, which routes the request: the two share only the name.
constexpr std::array kDisconnectArgs{grammar::positional<&Disconnect::machine>("MACHINE")};

}  // namespace

constinit const Verb<Ls> kLs{.cmd = {.name = "ls", .about = "This machine and every linked remote"},
                              .run = run_ls};
constinit const Verb<Connect> kConnect{
    .cmd = {.name = "connect",
            .about = "Open a link to a machine from an SSH profile (not implemented yet)",
            .args = kConnectArgs},
    .run = not_from_the_cli<Connect>,
};
constinit const Verb<Disconnect> kDisconnect{
    .cmd = {.name = "disconnect",
            .about = "Drop the link; the remote server keeps running (not implemented yet)",
            .args = kDisconnectArgs},
    .run = not_from_the_cli<Disconnect>,
};

}  // namespace wexo::cli::machine

namespace wexo::cli::commands {

// Has no handler of its own: the subcommands come from the Subs table of MachineCmd, which is
// where a new one is added.
constinit const Verb<MachineCmd> kMachine{
    .cmd = family<MachineCmd>("machine", "Machines: this one plus every remote the server has a link to"),
};

}  // namespace wexo::cli::commands
