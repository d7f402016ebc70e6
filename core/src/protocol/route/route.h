// Route negotiation: a connection to another machine's server is not dialled by the client; it
// asks the local server, on a fresh pane-socket connection, to relay it to a target. The local
// server may relay prompts (authentication, remote install, install progress, version
// mismatch) before it acknowledges; afterwards the same socket carries the requested channel's
// protocol unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/flat_variant.h"
#include "base/deadline.h"
#include "base/error.h"
#include "json/declare.h"
#include "json/schema.h"
#include "protocol/route/remote_install.h"
#include "protocol/pane/ssh_auth.h"
#include "records/ssh_spec.h"

namespace wexo::protocol {

// Frame kinds of the route negotiation, numbered apart from every other protocol.
inline constexpr std::uint8_t ROUTE_REQUEST = 51;  // client → server
inline constexpr std::uint8_t ROUTE_ACK = 51;      // server → client
inline constexpr std::uint8_t ROUTE_PROMPT = 52;   // server → client
inline constexpr std::uint8_t ROUTE_REPLY = 53;    // client → server

// Where the relayed link goes: {"ssh": description}, {"wsl": {...}} or {"local_stdio": {...}}.
struct RouteWsl {
  std::string distro;
  bool operator==(const RouteWsl&) const = default;
};
struct RouteLocalStdio {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const RouteLocalStdio&) const = default;
};
struct RouteTarget : FlatVariant<records::NativeSshSpec, RouteWsl, RouteLocalStdio> {
  using FlatVariant::FlatVariant;
};

enum class RouteChannel : std::uint8_t { Control, Pane };
enum class RouteAction : std::uint8_t { Forward, RestartServer, ReplaceServer, UpdateServer };

// The route request, written as one compact object.
struct RouteHeader {
  RouteTarget target;
  std::optional<std::string> server_command;  // every caller here sends none
  RouteChannel channel = RouteChannel::Pane;
  RouteAction action = RouteAction::Forward;
  bool operator==(const RouteHeader&) const = default;
};

// The server the local server would install on the far side, as the prompt carries it.
struct InstallRequestWire {
  std::string host;
  std::string version;
  std::string asset;
  std::string source_url;
  std::string remote_path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  bool operator==(const InstallRequestWire&) const = default;

  install::InstallRequest into_request() &&;
};

// The prompts the local server relays during the negotiation.
struct AuthRoutePrompt {
  std::uint64_t request_id = 0;
  AuthPromptKind prompt;
  bool operator==(const AuthRoutePrompt&) const = default;
};
struct InstallRoutePrompt {
  std::uint64_t request_id = 0;
  InstallRequestWire request;
  bool operator==(const InstallRoutePrompt&) const = default;
};
struct MismatchRoutePrompt {
  std::vector<install::MismatchedRemoteDaemon> daemons;
  bool operator==(const MismatchRoutePrompt&) const = default;
};
struct InstallProgressRoutePrompt {
  std::string host;
  install::InstallPhase phase;
  bool operator==(const InstallProgressRoutePrompt&) const = default;
};
struct RoutePrompt
    : FlatVariant<AuthRoutePrompt, InstallRoutePrompt, MismatchRoutePrompt,
                   InstallProgressRoutePrompt> {
  using FlatVariant::FlatVariant;

  // One prompt frame's payload; InvalidData with the JSON reader's message when it does not
  // decode (a prompt this client does not know ends the negotiation, it is not skipped).
  static Result<RoutePrompt> decode(std::string_view payload);
};

// The client's answers: {"auth": {...}} or {"install": {...}}.
struct AuthRouteReply {
  std::uint64_t request_id = 0;
  AuthResponse response;
  bool operator==(const AuthRouteReply&) const = default;
};
struct InstallRouteReply {
  std::uint64_t request_id = 0;
  bool approve = false;
  bool operator==(const InstallRouteReply&) const = default;
};
struct RouteReply : FlatVariant<AuthRouteReply, InstallRouteReply> {
  using FlatVariant::FlatVariant;
};

// The end of an accepted negotiation. `link` and `action` are handed back to the caller.
struct RouteAck {
  bool ok = false;
  std::optional<std::string> link;
  std::optional<RouteAction> action;
  std::optional<std::string> error;
  bool operator==(const RouteAck&) const = default;

  // The acknowledgement when ok is true; Other with the server's error text (or "route
  // refused") when false; InvalidData when the payload is not an acknowledgement.
  static Result<RouteAck> from_payload(std::string_view payload);
};

// Answers authentication prompts during a negotiation. A responder handed to negotiations on
// several threads at once must be safe for that.
class RouteAuthResponder {
 public:
  virtual ~RouteAuthResponder() = default;
  virtual AuthResponse respond(const RouteTarget& target, const AuthPromptKind& prompt) = 0;
};

// The answer that declines any prompt.
AuthResponse cancelled_response();

// Cancels every prompt: the client is non-interactive.
class CancelAuth final : public RouteAuthResponder {
 public:
  AuthResponse respond(const RouteTarget&, const AuthPromptKind&) override {
    return cancelled_response();
  }
};

// Who answers the local server's prompts during a negotiation; none of them may be null. The
// defaults are the non-interactive client's: authentication prompts are cancelled, installs
// refused, install progress ignored, and mismatch reports collected in a list of their own.
struct RouteResponders {
  std::shared_ptr<RouteAuthResponder> auth = std::make_shared<CancelAuth>();
  std::shared_ptr<install::InstallConfirm> confirm = std::make_shared<install::DenyInstall>();
  std::shared_ptr<install::InstallProgress> progress = std::make_shared<install::SilentProgress>();
  std::shared_ptr<install::MismatchList> mismatches = std::make_shared<install::MismatchList>();
};

// What to send for one prompt, if anything: auth prompts get the auth responder's answer,
// install prompts the confirmation hook's decision; mismatch reports are recorded and install
// progress is handed to the progress hook, neither answered.
std::optional<RouteReply> answer(const RouteTarget& target, RoutePrompt prompt,
                                 const RouteResponders& responders);

// Runs the whole negotiation on a freshly connected socket, answering prompts with
// `responders`. On success the socket is positioned at the first frame of the requested
// channel; on failure the caller closes it. The negotiation sets no limit of its own, but it
// runs within the caller's `deadline` (none: without limit), prompts, progress and every write
// and read included: a local server that takes the request and then stays silent, or answers a
// byte at a time, fails it with TimedOut once the deadline has passed.
Result<RouteAck> negotiate(int fd, const RouteHeader& header, const RouteResponders& responders,
                           Deadline deadline = std::nullopt);

}  // namespace wexo::protocol

WEXO_JSON_DECLARE(protocol::RouteTarget);
WEXO_JSON_DECLARE(protocol::RouteChannel);
WEXO_JSON_DECLARE(protocol::RouteAction);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::protocol::RouteAction>);
WEXO_JSON_DECLARE(protocol::RouteHeader);
WEXO_JSON_DECLARE(protocol::InstallRequestWire);
WEXO_JSON_DECLARE(protocol::RoutePrompt);
WEXO_JSON_DECLARE(protocol::RouteReply);
WEXO_JSON_DECLARE(protocol::RouteAck);
