#include "server/probe.h"

#include <sys/socket.h>

#include <chrono>

#include <fmt/format.h>

#include "base/debug.h"
#include "protocol/pane/client_msg.h"
#include "protocol/pane/daemon_msg.h"
#include "protocol/frame.h"
#include "protocol/pane/pane_connect.h"

namespace wexo::cli::server {
namespace {

using protocol::ClientMsg;
using protocol::DaemonMsg;

using Clock = std::chrono::steady_clock;

Error unexpected(std::string_view request, const DaemonMsg& answer) {
  return Error(ErrorKind::InvalidData, fmt::format("unexpected daemon reply to {}: {}", request, debug_line(answer)));
}

}  // namespace

Result<Answered> answered_version() {
  // The connect and the whole answer: a server whose queue of connections is full, or that
  // answers a byte at a time, is not running as far as the lifecycle is concerned.
  const Clock::time_point deadline = Clock::now() + kVersionPatience;
  UniqueFd conn = WEXO_TRY(protocol::connect(deadline));
  // The peer of a connected socket is the process that listens on it.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return fail(Error::last_os());
  WEXO_TRY_VOID(ClientMsg{ClientMsg::Version{}}.encode(conn.get()));
  protocol::Frame frame = WEXO_TRY(protocol::read_frame_until(conn.get(), deadline));
  DaemonMsg answer = WEXO_TRY(DaemonMsg::from_frame(frame.kind, std::move(frame.payload)));
  if (auto* v = get_if<DaemonMsg::Version>(&answer.msg)) return Answered{std::move(v->version), peer.pid};
  if (auto* e = get_if<DaemonMsg::Error>(&answer.msg)) return fail(e->to_error());
  return fail(unexpected("Version", answer));
}

Result<records::DaemonVersion> version() {
  Answered answer = WEXO_TRY(answered_version());
  return std::move(answer.version);
}

Result<void> hand_off(const std::filesystem::path& exe) {
  const Clock::time_point deadline = Clock::now() + kHandoffPatience;
  UniqueFd conn = WEXO_TRY(protocol::connect(deadline));
  WEXO_TRY_VOID(ClientMsg{ClientMsg::Handoff{exe}}.encode(conn.get()));
  auto frame = protocol::read_frame_until(conn.get(), deadline);
  if (!frame) return {};
  auto answer = DaemonMsg::from_frame(frame->kind, std::move(frame->payload));
  if (!answer) return {};
  if (auto* e = get_if<DaemonMsg::Error>(&answer->msg)) return fail(e->to_error());
  return fail(unexpected("Handoff", *answer));
}

}  // namespace wexo::cli::server
