/*
 * Sends control requests and unwraps the one reply alternative that the caller expects, so that
 * verbs handle plain values instead of the reply variant. Every function but send goes through
 * take, which turns both a failed request and a reply of another kind into an error.
 */
#include "commands/replies.h"

#include <utility>
#include <variant>

#include "commands/pane.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"

namespace wexo::cli::commands {
namespace {

namespace ctl = protocol::control;

// The alternative `I` of the reply to `request`.
template <std::size_t I>
Result<ctl::ReplyOk::Alternative<I>> take(Backend& backend,
                                                                 const ctl::ControlRequest& request) {
  ctl::ReplyOk reply = WEXO_TRY(backend.control(request));
  // Picked by index, not by type, so alternatives that hold the same C++ type would still be told
  // apart.
  auto* wanted = get_if<I>(&reply);
  if (wanted == nullptr) return fail(wrong_reply(request.name(), reply));
  return std::move(*wanted);
}

}  // namespace

Result<void> send(Backend& backend, const ctl::ControlRequest& request) {
  WEXO_TRY(backend.control(request));
  return {};
}

Result<model::Tab> request_tab(Backend& backend, const ctl::ControlRequest& request) {
  // The alternative refers to the tree rather than being it, hence the dereference before the tab
  // is moved out.
  return std::move(*WEXO_TRY(take<ctl::ReplyOk::TabTree>(backend, request)));
}

Result<model::Workspace> request_workspace(Backend& backend, const ctl::ControlRequest& request) {
  return std::move(*WEXO_TRY(take<ctl::ReplyOk::WorkspaceTree>(backend, request)));
}

Result<std::optional<std::string>> request_attachment(Backend& backend, const ctl::ControlRequest& request) {
  return WEXO_TRY(take<ctl::ReplyOk::Attached>(backend, request)).took_over_from;
}

Result<void> request_removal(Backend& backend, const ctl::ControlRequest& request) {
  // The layout change is already done when the list arrives, so a failed hang-up makes the result
  // an error without putting any pane back.
  const std::vector<std::uint64_t> removed = WEXO_TRY(take<ctl::ReplyOk::Panes>(backend, request));
  return hang_up_removed_panes(request.name(), removed, backend);
}

Result<std::optional<records::AgentSessionState>> agent_state_of(Backend& backend, std::uint64_t pane) {
  const auto states = WEXO_TRY(take<ctl::ReplyOk::AgentStates>(backend, ctl::ControlRequest{ctl::request::AgentStates{}}));
  // The request names no pane: all states are fetched and the first match is returned.
  for (const ctl::PaneAgentState& s : states)
    if (s.pane_id == pane) return s.state;
  return std::nullopt;
}

Result<ctl::ServerStatus> server_status(Backend& backend) {
  return take<ctl::ReplyOk::Status>(backend, ctl::ControlRequest{ctl::request::Status{}});
}

Result<std::vector<ctl::RouteInfo>> server_routes(Backend& backend) {
  return take<ctl::ReplyOk::Routes>(backend, ctl::ControlRequest{ctl::request::Routes{}});
}

}  // namespace wexo::cli::commands
