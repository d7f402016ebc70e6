// Route negotiation from the client's side, on any bytes from the local server. The input is read
// three ways: as one prompt payload and as one acknowledgement payload (a decoded one re-encodes
// and decodes equal; a refusal is an error value with a message), and as the whole stream of
// frames a server sends during a negotiation, which the client answers over a socket pair with
// the non-interactive responders and which ends in an acknowledgement or an error value.

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/posix.h"
#include "fuzz_target.h"
#include "json/codec.h"
#include "protocol/frame.h"
#include "protocol/route/route.h"

namespace {

using namespace wexo::protocol;

void prompt(std::string_view payload) {
  auto p = RoutePrompt::decode(payload);
  if (!p) {
    WEXO_FUZZ_CHECK(p.error().kind() == wexo::ErrorKind::InvalidData);
    WEXO_FUZZ_CHECK(!p.error().to_string().empty());
    return;
  }
  auto back = RoutePrompt::decode(wexo::json::to_string(*p));
  WEXO_FUZZ_CHECK(back && *back == *p);
  // The non-interactive answers: auth is cancelled, installs are refused, the rest unanswered.
  RouteResponders responders;
  const RouteTarget target{RouteWsl{"d"}};
  auto reply = answer(target, *p, responders);
  if (holds_alternative<AuthRoutePrompt>(*p) || holds_alternative<InstallRoutePrompt>(*p)) {
    WEXO_FUZZ_CHECK(reply.has_value());
    const std::string text = wexo::json::to_string(*reply);
    auto reread = wexo::json::from_str<RouteReply>(text);
    WEXO_FUZZ_CHECK(reread.has_value());
  } else {
    WEXO_FUZZ_CHECK(!reply.has_value());
  }
}

void ack(std::string_view payload) {
  auto a = RouteAck::from_payload(payload);
  if (!a) {
    WEXO_FUZZ_CHECK(a.error().kind() == wexo::ErrorKind::InvalidData || a.error().kind() == wexo::ErrorKind::Other);
    WEXO_FUZZ_CHECK(!a.error().to_string().empty() || a.error().kind() == wexo::ErrorKind::Other);
    return;
  }
  WEXO_FUZZ_CHECK(a->ok);
  auto back = RouteAck::from_payload(wexo::json::to_string(*a));
  WEXO_FUZZ_CHECK(back && *back == *a);
}

// True when a frame of the stream announces more than 1 MiB but no more than MAX_FRAME. The
// frame reader takes an announced size at once, and under the sanitizers such a buffer costs tens
// of milliseconds; the frame target reads those lengths, this one skips them.
bool announces_large_frame(std::string_view stream) {
  for (std::size_t at = 0; stream.size() - at >= kFrameHeader;) {
    const auto* b = reinterpret_cast<const unsigned char*>(stream.data() + at);
    const std::uint32_t len = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                              std::uint32_t{b[3]} << 24;
    if (len > MAX_FRAME) return false;
    if (len > (1u << 20)) return true;
    at += kFrameHeader + len;
    if (at > stream.size()) return false;
  }
  return false;
}

void negotiation(std::string_view stream) {
  if (announces_large_frame(stream)) return;
  int fds[2];
  WEXO_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  wexo::UniqueFd client(fds[0]), server(fds[1]);
  // Room for the whole input and the client's answers. The client's end does not block: the
  // server's bytes are all queued before the negotiation starts, and an answer that finds no room
  // fails as an error value instead of waiting for a reader that never comes.
  const int room = 1 << 20;
  ::setsockopt(server.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  WEXO_FUZZ_CHECK(wexo::set_nonblocking(client.get()).has_value());
  if (!stream.empty())
    WEXO_FUZZ_CHECK(::send(server.get(), stream.data(), stream.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(stream.size()));
  ::shutdown(server.get(), SHUT_WR);
  RouteHeader header;
  header.target = RouteWsl{"d"};
  auto r = negotiate(client.get(), header, RouteResponders{});
  if (r) {
    WEXO_FUZZ_CHECK(r->ok);
  } else {
    WEXO_FUZZ_CHECK(!r.error().to_string().empty() || r.error().kind() == wexo::ErrorKind::Other);
  }
}

}  // namespace

WEXO_FUZZ_TARGET(route)(const uint8_t* data, size_t size) {
  const std::string_view text = wexo::fuzz::text_of(data, size);
  prompt(text);
  ack(text);
  negotiation(text);
  return 0;
}
