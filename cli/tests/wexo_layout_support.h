// Shaping the stand-in's layout from a test, for the end-to-end tests of the layout verbs: any
// control request on a connection of the test's own, shells spawned outside any tab (orphans),
// and the layout requests the server logged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "records/pane_info.h"
#include "wexo_standin_support.h"

namespace wexo::cli::testing {

// The request's answer; a refusal fails the test.
protocol::control::ReplyOk call(const Standin& s, protocol::control::ControlRequest request);

// A running shell that no tab holds, spawned for `owner` (a workspace id text, or any text), in
// `cwd` when given; its pane id.
std::uint64_t spawn_orphan(const Standin& s, std::optional<std::string> owner,
                           std::optional<std::string> cwd = std::nullopt);

std::vector<records::PaneInfo> running_panes(const Standin& s);
bool is_running(const Standin& s, std::uint64_t pane);

// From now on the server answers the named request kinds badly: `lines` holds "wrong Name"
// (answered with Pong) and "refuse Name" (a server error) lines; empty puts things right.
void bad_answers(const Standin& s, const std::string& lines);

// True once `done` holds, checked again and again for at most a hang guard of several seconds.
bool eventually(const std::function<bool()>& done);

// The layout requests of one kind ("tab_create", ...) that the server logged, oldest first, each
// as the compact JSON of its fields.
std::vector<std::string> logged_requests(const Standin& s, const std::string& kind);

// A tab around one pane; the pane's seed has `cwd` when given.
records::TabId add_tab(const Standin& s, const records::WorkspaceId& ws, model::PaneSeed seed);
records::TabId add_tab(const Standin& s, const records::WorkspaceId& ws, std::uint64_t pane,
                     std::optional<std::string> cwd = std::nullopt);

// The text between double quotes, as JSON writes a plain string.
std::string quoted(const std::string& text);

// The first 8 characters of an id.
std::string short_of(const records::WorkspaceId& id);

}  // namespace wexo::cli::testing
