// Sending a verb's control request and taking out of the reply the one kind of answer the verb
// needs; any other kind fails with "the server answered {request} with {reply}". They are compiled
// once, in replies.cc, so that a verb that uses them needs none of the records of the other
// answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "base/error.h"

namespace wexo {
namespace records {
struct AgentSessionState;
}  // namespace records
namespace model {
struct Tab;
struct Workspace;
}  // namespace model
namespace protocol::control {
struct RouteInfo;
struct ServerStatus;
}  // namespace protocol::control
}  // namespace wexo

namespace wexo::cli::commands {

// Sends the request; a success reply, of whatever kind, is dropped.
Result<void> send(Backend& backend, const protocol::control::ControlRequest& request);
// The tab that the request made.
Result<model::Tab> request_tab(Backend& backend, const protocol::control::ControlRequest& request);
// The workspace that the request made or named.
Result<model::Workspace> request_workspace(Backend& backend, const protocol::control::ControlRequest& request);
// Whom an attachment took the workspace over from; none when it was free.
Result<std::optional<std::string>> request_attachment(Backend& backend, const protocol::control::ControlRequest& request);
// Sends a request that takes panes out of the layout ("PaneClose", "TabClose", "WorkspaceRemove"),
// then hangs up every pane the reply lists (hang_up_removed_panes).
Result<void> request_removal(Backend& backend, const protocol::control::ControlRequest& request);
// The agent state that the server reports for the pane; none when it reports none.
Result<std::optional<records::AgentSessionState>> agent_state_of(Backend& backend, std::uint64_t pane);
// The server's report on itself (the "Status" request).
Result<protocol::control::ServerStatus> server_status(Backend& backend);
// The links that the server holds to other machines (the "Routes" request).
Result<std::vector<protocol::control::RouteInfo>> server_routes(Backend& backend);

}  // namespace wexo::cli::commands
