// Muse keeps its hooks in a plug-in registered with Muse itself, so the check asks Muse.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "agents/hooks.h"
#include "json/value.h"

namespace wexo::agents {

// How long the plug-in listing may take.
inline constexpr std::chrono::seconds kMuseProbeLimit{30};
// How much of it is kept, on each of its two streams: the 4 MiB that any agent's hook file may
// hold. A longer listing is no plug-in's, and its writer is stopped at once.
inline constexpr std::size_t kMuseOutputLimit = 4 << 20;

// The state that Muse's listing of the "wexo-presence" plug-in shows.
HooksState muse_inspected_state(const json::Value& listing, std::string_view exe);
// Runs `muse plugins inspect wexo-presence --json` (local host only) and judges its output.
HooksState muse_probe(const HookTarget& target);

}  // namespace wexo::agents
