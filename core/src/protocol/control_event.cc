/*
 * Instantiates the control event codec, and provides the copy of an event without its secrets and
 * the count of its owned bytes.
 */
#include "protocol/control_event.h"

#include "json/footprint.h"
#include "json/record.h"
#include "model/printable.h"
#include "protocol/control_event_schema.h"

WEXO_JSON_DEFINE(protocol::control::ControlEvent);

namespace wexo::protocol::control {

std::optional<ControlEvent> secret_free_copy(const ControlEvent& e) {
  // Only layout changes carry pane records.
  const auto* layout = std::get_if<event::Layout>(&e);
  // None means there was nothing to strip, not that copying failed.
  if (layout == nullptr) return std::nullopt;
  return ControlEvent{event::Layout{layout->workspace, model::without_secrets(*layout->delta)}};
}

std::size_t owned_bytes(const ControlEvent& e) { return json::owned_bytes(e); }

}  // namespace wexo::protocol::control
