#include "commands/procs.h"

#include <fmt/format.h>

#include "base/debug.h"
#include "json/codec.h"
#include "output.h"
#include "protocol/housekeeping.h"
#include "protocol/procs.h"
#include "report.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

constexpr std::array kArgs{grammar::positional<&ProcsArgs::target>("%PANE")};

// What the port check's outcome adds below the tables; none when it saw everything.
std::optional<std::string> probe_note(const protocol::PortProbe& probe) {
  if (std::holds_alternative<protocol::port_probe::Restricted>(probe))
    return "note: some processes here belong to another user; a probe running as you cannot see their sockets";
  if (const auto* u = std::get_if<protocol::port_probe::Unavailable>(&probe))
    return fmt::format("note: could not check for listening ports ({})", quote_line(u->reason));
  return std::nullopt;
}

std::string procs_text(const protocol::PaneProcs& report) {
  const auto note = probe_note(report.probe);
  if (report.procs.empty() && report.ports.empty()) {
    std::string text = "nothing running in this pane\n";
    if (note) text += *note + "\n";
    return text;
  }
  std::vector<output::Row> rows;
  for (const protocol::ProcEntry& p : report.procs) {
    rows.push_back({std::to_string(p.pid), std::string(2 * std::size_t{p.depth}, ' ') + p.name, p.foreground ? "*" : "",
                    p.rss ? protocol::procstat::compact_bytes(*p.rss) : "-"});
  }
  std::string text = output::table({"PID", "NAME", "FG", "RSS"}, rows);
  if (!report.ports.empty()) {
    std::vector<output::Row> ports;
    for (const protocol::PortEntry& p : report.ports) ports.push_back({std::to_string(p.port), std::to_string(p.pid), p.name});
    text += "\n" + output::table({"PORT", "PID", "NAME"}, ports);
  }
  if (note) text += "\n" + *note + "\n";
  return text;
}

Result<Outcome> run_procs(const ProcsArgs&, const Target& target, Session& session) {
  // The server answers for the pane's existence: the snapshot is not consulted.
  const protocol::PaneProcs report = WEXO_TRY(session.backend.procs(target.panes.front()));
  return Outcome{{procs_text(report), json::to_value(report)}};
}

}  // namespace

constinit const Verb<ProcsArgs> kProcs{
    .cmd = {.name = "procs", .about = "Processes and listening ports inside a pane", .args = kArgs},
    .target = target_at<TargetKind::Pane, &ProcsArgs::target>(),
    .run = run_procs,
};

}  // namespace wexo::cli::commands
