// Stopping the local server and reaping one that is stranded: a server that still holds the seat
// but no longer serves. Everything works on this machine only, from the seat lock, the pid record
// and the pane socket; the control socket is never touched. None of the operations reports an
// error: their effect is the state of the server process, the two files and the socket file.
//
// A recorded process is signalled only when its pid is at least 2, it is alive, it is not this
// client, it runs one of this product's executables, and it holds the server seat: the seat lock
// is held, names that pid, and is held by that very process. With the seat free no server of this
// configuration runs, so the records are only dropped: a pid that has been recycled, for another
// program or for another of our own (a client, another configuration's server), is never
// signalled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::local_server {

inline constexpr std::string_view kLogTarget = "wexo_core::daemon::spawn";

enum class ProcessIdentity {
  Ours,        // runs this client's own executable, "wexo-app", "wexo-server" or "wexo"
  Foreign,     // runs another program
  Unreadable,  // nothing about it can be read
};

// True when the process exists, may be signalled by us and is not a zombie.
bool process_alive(std::int32_t pid);

// True when two executable names name the same program: one trailing ".exe" (any letter case)
// is ignored, the rest compared byte for byte.
bool exe_names_equal(std::string_view a, std::string_view b);

// What the process runs, judged by the name of its executable ("/proc/{pid}/exe", the kernel's
// " (deleted)" mark ignored), else by its command name.
ProcessIdentity process_identity(std::int32_t pid);

// Empty when the seat is free; else a note beginning with "; " that explains who holds it, for
// the caller to append to its own message.
std::string seat_holder_note();

// Terminates the recorded server (the pid given, else the pid record's, else the seat holder's)
// when it holds the seat and is ours: SIGTERM, up to 6 s, then SIGKILL, up to 2 s. The records
// are dropped when the process is gone, holds no seat or runs something else; a seat holder that
// cannot be identified is left alone with its records.
void reap_recorded_daemon(std::optional<std::uint32_t> pid);

// Asks the server to shut down over the pane socket, waits up to 6 s for the socket to stop
// accepting and up to 5 s for the process to exit, reaps what is left and removes a leftover
// pane socket file.
void stop();

// Before a start: when the seat is held by a server that cannot be connected to within 1 s, or
// does not answer a version request within 1 s, reaps it; when the seat is free, drops the
// records and signals nothing. Either way then removes a leftover pane socket file. A holder that answers anything, or closes the connection, is left
// alone.
void reap_stranded();

}  // namespace wexo::local_server
