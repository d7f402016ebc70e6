#include "commands/events.h"

#include <fmt/format.h>

#include "base/debug.h"
#include "json/codec.h"
#include "json/writer.h"
#include "output_writer.h"
#include "protocol/control/control_event.h"
#include "report.h"

namespace wexo::cli::commands {
namespace {

namespace ctl = protocol::control;
namespace ev = protocol::control::event;

// The plain line of one event: the kinds a person follows get their own wording, the rest their
// debug form.
struct PlainLine {
  std::string operator()(const ev::PaneExited& e) const {
    if (e.code) return fmt::format("pane %{} exited with code {}", e.pane_id, *e.code);
    return fmt::format("pane %{} exited", e.pane_id);
  }
  std::string operator()(const ev::AgentStatus& e) const {
    return fmt::format("pane %{} agent status: {}", e.pane_id, e.json.text());
  }
  std::string operator()(const ev::Preempted& e) const {
    return fmt::format("workspace {} taken over by {}", e.workspace, e.by);
  }
  std::string operator()(const ev::Layout& e) const {
    return fmt::format("workspace {} layout: {}", e.workspace, debug(e.delta));
  }
  std::string operator()(const ev::LayoutResync&) const { return "layout resync"; }
  template <class Other>
  std::string operator()(const Other&) const {
    return debug(event);
  }
  const ctl::ControlEvent& event;
};

// Lines not yet written: the events that had already arrived behind the one being printed.
// They go out in one write as soon as the queue is empty, so no line waits while the verb waits
// for the server; a long burst is written in pieces of about this size.
constexpr std::size_t kBurstBytes = 64 * 1024;

Result<Outcome> run_events(const EventsArgs&, const Target&, Session& session) {
  const bool as_json = session.json;
  // `--quiet` silences only the (empty) report, never the event lines.
  std::string pending;
  auto write_out = [&] {
    if (pending.empty()) return;
    stdio::out(pending);
    pending.clear();
  };
  // One writer for every line: it ends each event with nothing open, ready for the next.
  json::Writer json_out(pending);
  WEXO_TRY_VOID(session.backend.events(
      [&](const ctl::ControlEvent& arrived) -> Result<void> {
        // Only the secret-free form of an event is printed, in either form.
        const std::optional<ctl::ControlEvent> redacted = ctl::secret_free_copy(arrived);
        const ctl::ControlEvent& event = redacted ? *redacted : arrived;
        if (as_json) {
          json::Codec<ctl::ControlEvent>::write(json_out, event);
        } else {
          // The server's texts keep to the event's line: its control characters are escaped.
          pending +=
              escape_controls(visit(PlainLine{event}, event));
        }
        pending.push_back('\n');
        if (pending.size() >= kBurstBytes) write_out();
        return {};
      },
      write_out));
  return Outcome{{"", json::Value()}};
}

}  // namespace

constinit const Verb<EventsArgs> kEvents{
    .cmd = {.name = "events", .about = "Stream server events, one per line (NDJSON with --json)"},
    .run = run_events,
};

}  // namespace wexo::cli::commands
