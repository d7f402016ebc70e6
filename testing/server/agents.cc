/*
 * Decodes a test's JSON file of agent states and pane records into one struct, from which each
 * accessor returns its own list after loading the file anew, so two calls may see different
 * contents.
 */
#include "agents.h"

#include <fstream>
#include <iterator>
#include <string>

#include "base/log.h"
#include "json/codec.h"
#include "json/declare.h"
#include "json/record.h"
#include "json/schema.h"
#include "model/pane_record.h"
#include "protocol/control/control_reply.h"
#include "server.h"
#include "settings/config_dir.h"

namespace wexo::standin::agents {

struct Watched {
  std::vector<protocol::control::PaneAgentState> states;
  std::vector<model::PaneRecord> panes;
};

}  // namespace wexo::standin::agents

// Specialized out here because a template can only be specialized in a namespace that encloses its
// own; a file with just "panes" leaves states empty.
template <>
inline constexpr auto wexo::json::schema<wexo::standin::agents::Watched> =
    wexo::json::record<wexo::standin::agents::Watched>(
        "Watched", wexo::json::field<&wexo::standin::agents::Watched::states>("states").defaulted(),
        wexo::json::field<&wexo::standin::agents::Watched::panes>("panes").defaulted());

WEXO_JSON_DECLARE(standin::agents::Watched);
WEXO_JSON_DEFINE(standin::agents::Watched);

namespace wexo::standin::agents {
namespace {

Watched load() {
  auto dir = settings::config_dir();
  if (!dir) return {};
  std::ifstream in(*dir / kFile);
  // An absent file is normal, so nothing is logged.
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto watched = json::from_str<Watched>(text);
  // A decoding error in either list empties both.
  if (!watched) {
    log::warn(kLogTarget, "ignoring {}: {}", std::string(kFile), watched.error().to_string());
    return {};
  }
  // Dereferencing gives an lvalue, which would be copied without the move.
  return std::move(*watched);
}

}  // namespace

std::vector<protocol::control::PaneAgentState> states() { return load().states; }
std::vector<model::PaneRecord> panes() { return load().panes; }

}  // namespace wexo::standin::agents
