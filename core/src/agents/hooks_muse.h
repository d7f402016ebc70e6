// Muse keeps its hooks in a plug-in registered with Muse itself, so the check asks Muse.
#pragma once

#include <chrono>
#include <string_view>

#include "agents/hooks.h"
#include "json/value.h"

namespace wexo::agents {

// How long the plug-in listing may take.
inline constexpr std::chrono::seconds kMuseProbeLimit{30};

// The state that Muse's listing of the "wexo-presence" plug-in shows.
HooksState muse_inspected_state(const json::Value& listing, std::string_view exe);
// Runs `muse plugins inspect wexo-presence --json` (local host only) and judges its output.
HooksState muse_probe(const HookTarget& target);

}  // namespace wexo::agents
