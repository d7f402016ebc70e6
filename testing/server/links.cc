#include "links.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "json/codec.h"
#include "json/declare.h"
#include "json/record.h"
#include "json/schema.h"
#include "local_server/housekeeping.h"
#include "protocol/frame.h"
#include "protocol/pane/pane_connect.h"
#include "protocol/route/route.h"
#include "protocol/socket_path.h"
#include "settings/config_dir.h"

namespace wexo::standin::links {

struct Link {
  std::string key;
  std::string kind;
  bool connected = false;
  // The far stand-in's configuration directory; none: nothing answers at the far end.
  std::optional<std::string> config_dir;
  // How a route request over this link is acknowledged, for tests of a negotiation that never
  // ends: "" as a relay does; "silent" never; "progress" never, with install progress reported
  // every 100 ms instead; "drip" with an acknowledgement that goes out a byte every 50 ms and
  // announces 1 MiB. Each holds the connection until the client leaves.
  std::string ack;
  // The link's speed in bytes a second, each way, as a slow network gives it: the relay takes no
  // more than that from either side. 0: as fast as the sockets go.
  std::size_t rate = 0;
};

}  // namespace wexo::standin::links

template <>
inline constexpr auto wexo::json::schema<wexo::standin::links::Link> = wexo::json::record<wexo::standin::links::Link>(
    "Link", wexo::json::field<&wexo::standin::links::Link::key>("key"),
    wexo::json::field<&wexo::standin::links::Link::kind>("kind").defaulted(),
    wexo::json::field<&wexo::standin::links::Link::connected>("connected").defaulted(),
    wexo::json::field<&wexo::standin::links::Link::config_dir>("config_dir").defaulted(),
    wexo::json::field<&wexo::standin::links::Link::ack>("ack").defaulted(),
    wexo::json::field<&wexo::standin::links::Link::rate>("rate").defaulted());

WEXO_JSON_DECLARE(standin::links::Link);
WEXO_JSON_DEFINE(standin::links::Link);

namespace wexo::standin::links {
namespace {

namespace fs = std::filesystem;

std::vector<Link> load() {
  auto dir = settings::config_dir();
  if (!dir) return {};
  std::ifstream in(*dir / kFile);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto links = json::from_str<std::vector<Link>>(text);
  if (!links) {
    log::warn(kLogTarget, "ignoring {}: {}", std::string(kFile), links.error().to_string());
    return {};
  }
  return std::move(*links);
}

void refuse(Peer& peer, std::string message) {
  log::info(kLogTarget, "route refused: {}", message);
  protocol::RouteAck ack;
  ack.ok = false;
  ack.error = std::move(message);
  (void)peer.send(protocol::ROUTE_ACK, json::to_string(ack));
}

// Acknowledges a route request as the link's "ack" says, never in full, until the client has
// gone; false when the link acknowledges as a relay does.
bool hold_back_ack(Peer& peer, const Link& link) {
  using namespace std::chrono_literals;
  if (link.ack.empty()) return false;
  log::info(kLogTarget, "route over {} held back ({})", link.key, link.ack);
  if (link.ack == "progress") {
    namespace install = protocol::install;
    const protocol::RoutePrompt progress{
        protocol::InstallProgressRoutePrompt{link.key, install::InstallPhase{install::InstallDownloading{1, 100}}}};
    while (peer.send(protocol::ROUTE_PROMPT, json::to_string(progress))) std::this_thread::sleep_for(100ms);
  } else if (link.ack == "drip") {
    std::string bytes = {'\0', '\0', '\x10', '\0', static_cast<char>(protocol::ROUTE_ACK)};
    bytes += R"({"ok":true})";
    peer.hold([&](int fd) {
      for (std::size_t at = 0; at < protocol::kFrameHeader + (std::size_t{1} << 20); ++at) {
        const char b = at < bytes.size() ? bytes[at] : ' ';
        if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(50ms);
      }
    });
  } else {
    pollfd p{peer.fd(), POLLRDHUP, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }
  peer.hang_up();
  return true;
}

// Copies bytes both ways until either side closes, then closes both; with a rate, taking no
// more than `rate` bytes a second from either side, in pieces a twentieth of a second apart.
void relay(int a, int b, std::size_t rate) {
  using Clock = std::chrono::steady_clock;
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[65536];
  const std::size_t piece = rate == 0 ? sizeof buf : std::clamp<std::size_t>(rate / 20, 1, sizeof buf);
  // When each side may be read from again.
  Clock::time_point next[2] = {Clock::now(), Clock::now()};
  for (;;) {
    // A side read from too recently is left alone until its time comes.
    const Clock::time_point now = Clock::now();
    int wait = -1;
    for (int i = 0; i < 2; ++i) {
      fds[i].events = next[i] <= now ? POLLIN : 0;
      if (next[i] > now) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next[i] - now).count();
        wait = wait < 0 ? static_cast<int>(ms) : std::min(wait, static_cast<int>(ms));
      }
    }
    if (::poll(fds, 2, wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, piece);
      if (n <= 0) {
        done = true;
        break;
      }
      auto sent = send_all(fds[1 - i].fd, std::span(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n)));
      if (!sent) done = true;
      if (rate != 0)
        next[i] = std::max(next[i], Clock::now() - std::chrono::milliseconds(50)) +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                      static_cast<double>(n) / static_cast<double>(rate)));
    }
    if (done) break;
  }
  ::shutdown(a, SHUT_RDWR);
  ::shutdown(b, SHUT_RDWR);
}

}  // namespace

std::vector<protocol::control::RouteInfo> routes() {
  std::vector<protocol::control::RouteInfo> out;
  for (const Link& l : load()) out.push_back({l.key, l.kind, l.connected});
  return out;
}

void serve_route(Peer& peer, std::string_view payload) {
  auto header = json::from_str<protocol::RouteHeader>(payload);
  if (!header) return refuse(peer, fmt::format("unreadable route request: {}", header.error().to_string()));
  const auto* ssh = get_if<records::NativeSshSpec>(&header->target);
  if (ssh == nullptr) return refuse(peer, "this server relays only ssh routes");
  const std::string key = fmt::format("{}@{}:{}", ssh->user, ssh->host, ssh->port);
  std::optional<Link> link;
  for (Link& l : load())
    if (l.key == key) link = std::move(l);
  if (!link) return refuse(peer, fmt::format("no link to {}", key));
  if (link->connected && hold_back_ack(peer, *link)) return;
  if (!link->connected || !link->config_dir) return refuse(peer, fmt::format("the link to {} is down", key));
  const fs::path far(*link->config_dir);
  const fs::path socket = header->channel == protocol::RouteChannel::Control
                              ? far / local_server::kControlSocketFile
                              : protocol::pane_socket_path_in(far, protocol::SocketEnv::current());
  auto conn = protocol::connect_to(socket);
  if (!conn) return refuse(peer, fmt::format("{} does not answer: {}", key, conn.error().to_string()));
  protocol::RouteAck ack;
  ack.ok = true;
  ack.link = key;
  ack.action = header->action;
  if (!peer.send(protocol::ROUTE_ACK, json::to_string(ack))) return;
  log::info(kLogTarget, "relaying the {} channel to {}", header->channel == protocol::RouteChannel::Control ? "control" : "pane", key);
  relay(peer.fd(), conn->get(), link->rate);
}

}  // namespace wexo::standin::links
