/*
 * Connects the `server` sub-verbs to the functions that do the work. Start, stop, restart and logs
 * pass through one template, `local_server`, which refuses a machine name and otherwise calls the
 * lifecycle function for this machine. Status skips that wrapper and shares its function with
 * `wexo status`.
 */
#include "commands/server.h"

#include <fmt/format.h>

#include "server/lifecycle.h"

namespace wexo::cli::server {
namespace {

// The sub-verbs that act on this machine's server whatever `--machine` says, so a machine name
// is refused before anything is contacted.
template <class Args, Result<Report> (*Road)(const Args&)>
Result<Outcome> local_server(const Args& args, const Target&, Session& session) {
  // Checked ahead of `Road`, so a refused command has started or stopped nothing.
  if (session.machine) {
    // The last branch catches every other type as "logs", so another sub-verb that uses this
    // wrapper needs a branch of its own, or its error would name the wrong command.
    const std::string_view name = std::is_same_v<Args, Start>     ? "start"
                                  : std::is_same_v<Args, Stop>    ? "stop"
                                  : std::is_same_v<Args, Restart> ? "restart"
                                                                  : "logs";
    return fail(ErrorKind::InvalidInput,
                fmt::format("`wexo server {}` manages only the server on THIS machine — with -m {} it would still "
                            "have acted on the LOCAL server, so it was refused; a remote machine's server lifecycle "
                            "is handled by the install/reconnect flows, not the CLI",
                            name, *session.machine));
  }
  return Outcome{WEXO_TRY(Road(args))};
}

// These adapters give the lifecycle functions the one signature that `local_server` takes as a
// template argument. Only restart has an option to hand on.
Result<Report> start_road(const Start&) { return start(); }
Result<Report> stop_road(const Stop&) { return stop(); }
Result<Report> restart_road(const Restart& args) { return restart(args.hard); }
Result<Report> logs_road(const Logs&) { return logs(); }

constexpr std::array kRestartArgs{grammar::flag<&Restart::hard>("hard", "Stop, then start — every session ends")};

}  // namespace

constinit const Verb<Start> kStart{.cmd = {.name = "start", .about = "Start the server on this machine"},
                                    .run = local_server<Start, start_road>};
constinit const Verb<Stop> kStop{.cmd = {.name = "stop", .about = "Stop the server; sessions end"},
                                  .run = local_server<Stop, stop_road>};
constinit const Verb<Restart> kRestart{
    .cmd = {.name = "restart",
            .about = "Restart in place; sessions keep running (--hard: stop, then start)",
            .args = kRestartArgs},
    .run = local_server<Restart, restart_road>,
};
// Not wrapped in `local_server`: it asks whatever backend the session holds, so a machine name is
// not refused here.
constinit const Verb<StatusArgs> kStatus{.cmd = {.name = "status", .about = "Version, uptime, panes, links"},
                                          .run = commands::run_status};
constinit const Verb<Logs> kLogs{.cmd = {.name = "logs", .about = "Tail the server log"},
                                  .run = local_server<Logs, logs_road>};

}  // namespace wexo::cli::server

namespace wexo::cli::commands {

// Has no run function of its own; the verbs that do the work are those in `ServerCmd::Subs`.
constinit const Verb<ServerCmd> kServer{
    .cmd = family<ServerCmd>("server", "The wexo-server process on this machine"),
};

}  // namespace wexo::cli::commands
