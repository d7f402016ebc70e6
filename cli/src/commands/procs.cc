#include "commands/procs.h"

#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "base/debug.h"
#include "commands/pane.h"
#include "json/codec.h"
#include "local_server/housekeeping.h"
#include "output.h"
#include "protocol/pane/procs.h"
#include "report.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

constexpr std::array kArgs{grammar::positional<&ProcsArgs::target>("%PANE")};

// What the port check's outcome adds below the tables; none when it saw everything.
std::optional<std::string> probe_note(const protocol::PortProbe& probe) {
  if (holds_alternative<protocol::port_probe::Restricted>(probe))
    return "note: some processes here belong to another user; a probe running as you cannot see their sockets";
  if (const auto* u = get_if<protocol::port_probe::Unavailable>(&probe))
    return fmt::format("note: could not check for listening ports ({})", quote_line(u->reason));
  return std::nullopt;
}

// The processes' table, then the ports', then the note, written as they are formed: a name padded
// to the longest one on every row may come to far more than the report.
void write_procs(const protocol::PaneProcs& report, const output::Out& out) {
  const auto note = probe_note(report.probe);
  if (report.procs.empty() && report.ports.empty()) {
    out("nothing running in this pane\n");
    if (note) out(*note + "\n");
    return;
  }
  output::write_table(
      {"PID", "NAME", "FG", "RSS"},
      [&](const std::function<void(output::Cells)>& each) {
        for (const protocol::ProcEntry& p : report.procs) {
          const std::string pid = std::to_string(p.pid), name = std::string(2 * std::size_t{p.depth}, ' ') + p.name,
                            rss = p.rss ? local_server::procstat::compact_bytes(*p.rss) : "-";
          const std::array<std::string_view, 4> cells = {pid, name, p.foreground ? "*" : "", rss};
          each(cells);
        }
      },
      out);
  if (!report.ports.empty()) {
    out("\n");
    output::write_table(
        {"PORT", "PID", "NAME"},
        [&](const std::function<void(output::Cells)>& each) {
          for (const protocol::PortEntry& p : report.ports) {
            const std::string port = std::to_string(p.port), pid = std::to_string(p.pid);
            const std::array<std::string_view, 3> cells = {port, pid, p.name};
            each(cells);
          }
        },
        out);
  }
  if (note) out("\n" + *note + "\n");
}

Result<Outcome> run_procs(const ProcsArgs&, const Target& target, Session& session) {
  // The server answers for the pane's existence: where the pane is is looked up only when it refuses.
  const PaneId pane = target.panes.front();
  auto report = std::make_shared<const protocol::PaneProcs>(
      WEXO_TRY(about_pane(session, pane, session.backend.procs(pane))));
  // Only the form that is printed is built.
  if (session.json) return Outcome{{"", json::to_value(*report)}};
  Outcome out;
  out.report.stream = [report](const output::Out& write) { write_procs(*report, write); };
  return out;
}

}  // namespace

constinit const Verb<ProcsArgs> kProcs{
    .cmd = {.name = "procs", .about = "Processes and listening ports inside a pane", .args = kArgs},
    .target = target_at<TargetKind::Pane, &ProcsArgs::target>(),
    .run = run_procs,
};

}  // namespace wexo::cli::commands
