#include "commands/server.h"

namespace wexo::cli::server {
namespace {

constexpr std::array kRestartArgs{grammar::flag<&Restart::hard>("hard", "Stop, then start — every session ends")};

}  // namespace

constinit const Entry<Start> kStart{.cmd = {.name = "start", .about = "Start the server on this machine"}};
constinit const Entry<Stop> kStop{.cmd = {.name = "stop", .about = "Stop the server; sessions end"}};
constinit const Entry<Restart> kRestart{
    .cmd = {.name = "restart",
            .about = "Restart in place; sessions keep running (--hard: stop, then start)",
            .args = kRestartArgs},
};
constinit const Entry<StatusArgs> kStatus{.cmd = {.name = "status", .about = "Version, uptime, panes, links"}};
constinit const Entry<Logs> kLogs{.cmd = {.name = "logs", .about = "Tail the server log"}};

}  // namespace wexo::cli::server

namespace wexo::cli::commands {

constinit const Entry<ServerCmd> kServer{
    .cmd = family<ServerCmd>("server", "The wexo-server process on this machine"),
};

}  // namespace wexo::cli::commands
