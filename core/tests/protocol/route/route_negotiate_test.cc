/*
 * Runs the client side of route negotiation over a socket pair and checks both its result and the
 * frames it wrote. A test queues the server's prompts and final acknowledgement, calls negotiate
 * on the client end, then drains what the client sent. Prompts go to the hooks held in
 * RouteResponders: auth and install prompts are answered with ROUTE_REPLY frames, while mismatch
 * and progress prompts only notify. Draining must come last, because it shuts down the client's
 * write direction.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/frame.h"
#include "protocol/route/route.h"
#include "../socket_pair.h"

namespace wexo::protocol {
namespace {

// The client end of a socket pair and a scripted server on the other end. The server's frames
// are queued before the negotiation runs, and what the client wrote is collected afterwards, so
// every exchange is deterministic and needs no thread.
struct ScriptedPeer {
  // Must stay the first member: the two descriptors below are initialised from it in declaration
  // order, and they are usable only while it still holds its ends.
  SocketPair pair;
  int client = pair.a.get();
  int server = pair.b.get();
  // Nothing reads the other end yet, so the queued frames have to fit in the socket buffer or a
  // blocking write would stall the test. A failing ASSERT returns from this helper only, not from
  // the calling test.
  void send(std::uint8_t kind, std::string_view payload) {
    ASSERT_TRUE(write_frame(server, kind, payload));
  }
  void send_raw(std::string_view bytes) {
    ASSERT_EQ(::send(server, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Closes just the server's write direction. The client sees end of stream after the queued
  // frames, yet can still write its request and replies.
  void hang_up() {
    ::shutdown(server, SHUT_WR);
  }
  // Every frame the client wrote, in order.
  std::vector<Frame> received() {
    ::shutdown(client, SHUT_WR);
    std::vector<Frame> out;
    // Ends because the client's write direction is already shut down: after the last frame,
    // read_frame meets end of stream instead of blocking. Another read failure ends the loop the
    // same way and merely shortens the list.
    for (;;) {
      auto f = read_frame(server);
      if (!f) break;
      out.push_back(std::move(*f));
    }
    return out;
  }
};

RouteHeader ssh_route(RouteChannel channel = RouteChannel::Pane) {
  records::NativeSshSpec spec;
  spec.host = "build.example";
  spec.port = 22;
  // A temporary, not a literal: g++ 12 at -O3 warns falsely (maybe-uninitialized) on assigning a
  // two-byte literal to a fresh string here.
  spec.user = std::string("ci");
  return RouteHeader{RouteTarget{spec}, std::nullopt, channel,
                     RouteAction::Forward};
}

const std::string kOk = R"({"ok":true})";
// The id 7 here and 9 in the install prompt must come back in the matching replies, so swapped ids
// would show up.
const std::string kAuthPrompt =
    R"({"auth":{"request_id":7,"prompt":{"Password":{"user":"ci","host":"build.example"}}}})";
const std::string kInstallPrompt =
    R"({"install":{"request_id":9,"request":{"host":"h","version":"26.10.0",)"
    R"("asset":"wexo-server-linux-x86_64-musl","source_url":"u","remote_path":"p",)"
    R"("size_bytes":5,"sha256":"ab"}}})";
const std::string kMismatchPrompt =
    R"({"mismatch":{"daemons":[{"host":"h","wanted_version":"2"}]}})";
const std::string kProgressPrompt =
    R"({"install_progress":{"host":"h","phase":{"downloading":{"done":1}}}})";

// Builds a five-byte frame header with no payload: the length, low byte first, then the kind. A
// length of 258 gives 2, 1, 0, 0. The braces select the initializer-list constructor, so zero
// bytes are kept.
std::string header_bytes(std::uint32_t len, std::uint8_t kind) {
  return {static_cast<char>(len), static_cast<char>(len >> 8), static_cast<char>(len >> 16),
          static_cast<char>(len >> 24), static_cast<char>(kind)};
}

TEST(RouteNegotiate, ImmediateAcknowledgementSendsOnlyTheRequest) {
  ScriptedPeer peer;
  peer.send(ROUTE_ACK, R"({"ok":true,"link":"ssh:ci@build.example:22","action":"forward"})");
  peer.send(1, "42");  // the channel's first frame must stay unread
  auto ack = negotiate(peer.client, ssh_route(), RouteResponders{});
  ASSERT_TRUE(ack) << ack.error().to_string();
  EXPECT_EQ(*ack, (RouteAck{true, "ssh:ci@build.example:22", RouteAction::Forward, std::nullopt}));

  // The same descriptor carries the channel after the acknowledgement, so negotiate must not read
  // ahead; bytes it buffered would be lost to the next reader.
  auto next = read_frame(peer.client);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (Frame{1, "42"}));

  auto sent = peer.received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, ROUTE_REQUEST);
  EXPECT_TRUE(sent[0].payload.starts_with(R"({"target":{"ssh":{"host":"build.example","port":22,)"))
      << sent[0].payload;
  EXPECT_TRUE(sent[0].payload.ends_with(R"(},"server_command":null,"channel":"pane","action":"forward"})"))
      << sent[0].payload;
}

TEST(RouteNegotiate, PromptsAreAnsweredWithTheDefaults) {
  ScriptedPeer peer;
  peer.send(ROUTE_PROMPT, kAuthPrompt);
  peer.send(ROUTE_PROMPT, kMismatchPrompt);
  peer.send(ROUTE_PROMPT, kInstallPrompt);
  peer.send(ROUTE_PROMPT, kProgressPrompt);
  peer.send(ROUTE_ACK, kOk);
  // Named rather than passed as a temporary because its mismatch list is read after the
  // negotiation.
  const RouteResponders defaults;

  auto ack = negotiate(peer.client, ssh_route(RouteChannel::Control), defaults);
  ASSERT_TRUE(ack) << ack.error().to_string();
  EXPECT_EQ(*ack, (RouteAck{true, std::nullopt, std::nullopt, std::nullopt}));

  auto sent = peer.received();
  ASSERT_EQ(sent.size(), 3u);  // request, auth reply, install reply: mismatch and progress unanswered
  EXPECT_TRUE(sent[0].payload.ends_with(R"("channel":"control","action":"forward"})"));
  // With the default hooks, auth is cancelled and the install is denied, but neither ends the
  // negotiation: the client keeps reading until the server's acknowledgement decides the outcome.
  EXPECT_EQ(sent[1], (Frame{ROUTE_REPLY, R"({"auth":{"request_id":7,"response":"Cancelled"}})"}));
  EXPECT_EQ(sent[2], (Frame{ROUTE_REPLY, R"({"install":{"request_id":9,"approve":false}})"}));
  const auto servers = defaults.mismatches->servers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].host, "h");
}

// Responders that answer and remember what they were asked.
struct Asked : RouteAuthResponder, install::InstallConfirm, install::InstallProgress {
  AuthResponse respond(const RouteTarget& target, const AuthPromptKind& prompt) override {
    auth_target = target;
    auth_prompt = prompt;
    return AuthResponse::secret("hunter2");
  }
  install::InstallDecision confirm(const install::InstallRequest& r) override {
    install = r;
    return install::InstallDecision::Approve;
  }
  void report(const std::string& host, const install::InstallPhase& phase) override {
    progress.emplace_back(host, phase);
  }
  // The first three fields hold only the latest call, while progress appends, so a repeated report
  // would show in its size.
  std::optional<RouteTarget> auth_target;
  std::optional<AuthPromptKind> auth_prompt;
  install::InstallRequest install;
  std::vector<std::pair<std::string, install::InstallPhase>> progress;
};

TEST(RouteNegotiate, PromptsGoToTheRespondersGiven) {
  // One object fills three roles. The shared pointers share ownership of it, so what it recorded
  // can still be examined after negotiate returns.
  auto asked = std::make_shared<Asked>();
  RouteResponders responders;
  responders.auth = asked;
  responders.confirm = asked;
  responders.progress = asked;
  ScriptedPeer peer;
  peer.send(ROUTE_PROMPT, kAuthPrompt);
  peer.send(ROUTE_PROMPT, kInstallPrompt);
  peer.send(ROUTE_PROMPT, kProgressPrompt);
  peer.send(ROUTE_ACK, kOk);
  const RouteHeader route = ssh_route();
  ASSERT_TRUE(negotiate(peer.client, route, responders));

  auto sent = peer.received();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].payload, R"({"auth":{"request_id":7,"response":{"Secret":"hunter2"}}})");
  EXPECT_EQ(sent[2].payload, R"({"install":{"request_id":9,"approve":true}})");
  // The prompt carries no target, so the value handed to the auth hook comes from the client's own
  // route.
  EXPECT_EQ(asked->auth_target, route.target);
  EXPECT_EQ(asked->auth_prompt, (AuthPromptKind{auth_prompt::Password{"ci", "build.example"}}));
  // Pointer equality shows that decoding interned the asset name instead of leaving a view into
  // the frame's payload, so the stored request stays valid after the frame is gone.
  EXPECT_EQ(asked->install.asset.data(), install::asset::KNOWN[2].data());
  EXPECT_EQ(asked->install.size_bytes, 5u);
  ASSERT_EQ(asked->progress.size(), 1u);
  EXPECT_EQ(asked->progress[0].first, "h");
  // The prompt's JSON has only done, so the other field decodes to nullopt.
  EXPECT_EQ(asked->progress[0].second, (install::InstallPhase{install::InstallDownloading{1, std::nullopt}}));
}

// Refusals and decodable kind 8 messages give ErrorKind::Other with the server's text; malformed
// or unexpected frames give InvalidData. A missing or null error falls back to "route refused",
// but an empty string is kept. Kind 8 needs a JSON string, so the unquoted text is reported as a
// stray kind. Column 9 for the unknown prompt is the closing quote of its key: {"reboot" is nine
// characters long.
TEST(RouteNegotiate, Failures) {
  struct Case {
    const char* what;
    std::vector<Frame> frames;  // sent by the server before it hangs up
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"refused without text", {{ROUTE_ACK, R"({"ok":false})"}}, ErrorKind::Other, "route refused"},
      {"refused with null text", {{ROUTE_ACK, R"({"ok":false,"error":null})"}}, ErrorKind::Other,
       "route refused"},
      {"refused with text", {{ROUTE_ACK, R"({"ok":false,"error":"no such host"})"}},
       ErrorKind::Other, "no such host"},
      {"refused with empty text", {{ROUTE_ACK, R"({"ok":false,"error":""})"}}, ErrorKind::Other, ""},
      // The server's text goes on one line of ours: a line feed in it cannot start another.
      {"refused with controls", {{ROUTE_ACK, R"({"ok":false,"error":"no\nwexo: forged\u001b[1m"})"}},
       ErrorKind::Other, "no\\u{a}wexo: forged\\u{1b}[1m"},
      {"server error message", {{8, R"("link down")"}}, ErrorKind::Other, "link down"},
      {"server error message with controls", {{8, R"("down\nwexo: forged")"}}, ErrorKind::Other,
       "down\\u{a}wexo: forged"},
      {"undecodable error message", {{8, "link down"}}, ErrorKind::InvalidData,
       "expected a route ack, got kind 8"},
      {"stray kind", {{1, "42"}}, ErrorKind::InvalidData, "expected a route ack, got kind 1"},
      {"ack without ok", {{ROUTE_ACK, "{}"}}, ErrorKind::InvalidData,
       "missing field `ok` at line 1 column 2"},
      {"unknown prompt", {{ROUTE_PROMPT, R"({"reboot":{}})"}}, ErrorKind::InvalidData,
       "unknown variant `reboot`, expected one of `auth`, `install`, `mismatch`, "
       "`install_progress` at line 1 column 9"},
      {"hang-up after a prompt", {{ROUTE_PROMPT, kAuthPrompt}}, ErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer;
    for (const auto& f : c.frames) peer.send(f.kind, f.payload);
    // Without this, a client that went on reading after the scripted frames would block forever.
    // It also produces the last case: the auth reply can still be written, then the next read hits
    // end of stream.
    peer.hang_up();
    auto ack = negotiate(peer.client, ssh_route(), RouteResponders{});
    ASSERT_FALSE(ack) << c.what;
    EXPECT_EQ(ack.error().kind(), c.kind) << c.what;
    EXPECT_EQ(ack.error().to_string(), c.message) << c.what;
  }
}

TEST(RouteNegotiate, OversizedFrameEndsTheNegotiation) {
  ScriptedPeer peer;
  // One byte over the limit, and only the header is sent. The server end stays open, so a client
  // that tried to read the payload before checking the length would hang here.
  peer.send_raw(header_bytes(MAX_FRAME + 1, ROUTE_ACK));
  auto ack = negotiate(peer.client, ssh_route(), RouteResponders{});
  ASSERT_FALSE(ack);
  EXPECT_EQ(ack.error().to_string(), "frame payload exceeds MAX_FRAME");
}

TEST(RouteNegotiate, VanishedServerIsAnErrorValue) {
  ScriptedPeer peer;
  // Closes the server end completely before the request is written, unlike hang_up. Writing to a
  // closed peer can raise SIGPIPE, which by default kills the process, so the failure has to
  // surface as a returned error instead.
  peer.pair.b.reset();
  auto ack = negotiate(peer.client, ssh_route(), RouteResponders{});
  ASSERT_FALSE(ack);
  EXPECT_EQ(ack.error().kind(), ErrorKind::ConnectionReset);
}

}  // namespace
}  // namespace wexo::protocol
