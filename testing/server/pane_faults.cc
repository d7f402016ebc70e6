#include "pane_faults.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace wexo::standin::pane_faults {
namespace {

// What a trickled frame's header announces: far more than a client waits for at a byte a second.
constexpr std::uint32_t kAnnounced = 1u << 20;

using Kinds = std::array<std::atomic<bool>, 256>;
Kinds g_trickled{};
Kinds g_deaf{};
std::atomic<bool> g_any_deaf{false};
std::atomic<std::size_t> g_flood{0};

// The frame's bytes a second apart: the header announcing kAnnounced, the payload, then zeros.
void dribble(int fd, const daemon::Frame& frame) {
  std::string bytes(daemon::FRAME_HEADER, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((kAnnounced >> (8 * i)) & 0xff);
  bytes[4] = static_cast<char>(frame.kind);
  bytes += frame.payload.substr(0, kAnnounced);
  for (std::size_t at = 0; at < daemon::FRAME_HEADER + kAnnounced; ++at) {
    const char b = at < bytes.size() ? bytes[at] : '\0';
    if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;  // the client has gone
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Reads a list of kinds into `into`.
Result<void> kinds_of(const json::Value& value, std::string_view key, std::array<bool, 256>& into) {
  const json::Array* list = value.as_array();
  if (list == nullptr) return fail(ErrorKind::InvalidInput, std::string(key) + " takes a list of kinds");
  for (const json::Value& k : *list) {
    const auto kind = k.as_u64();
    if (!kind || *kind > 255) return fail(ErrorKind::InvalidInput, std::string(key) + " takes kinds from 0 to 255");
    into[*kind] = true;
  }
  return {};
}

}  // namespace

Result<void> set(const json::Value& request) {
  const json::Object* o = request.as_object();
  if (o == nullptr) return fail(ErrorKind::InvalidInput, "pane_faults takes an object");
  std::array<bool, 256> trickled{}, deaf{};
  std::size_t flood = 0;
  for (const auto& [key, value] : *o) {
    if (key == "trickle") {
      WEXO_TRY_VOID(kinds_of(value, key, trickled));
    } else if (key == "deaf") {
      WEXO_TRY_VOID(kinds_of(value, key, deaf));
    } else if (key == "snapshot_flood" && value.as_u64()) {
      flood = static_cast<std::size_t>(*value.as_u64());
    } else {
      return fail(ErrorKind::InvalidInput, "pane_faults has no fault " + std::string(key) + " of that form");
    }
  }
  for (std::size_t k = 0; k < trickled.size(); ++k) {
    g_trickled[k] = trickled[k];
    g_deaf[k] = deaf[k];
  }
  g_any_deaf = std::ranges::find(deaf, true) != deaf.end();
  g_flood = flood;
  return {};
}

bool took(Peer& peer, const daemon::Frame& frame) {
  if (!g_trickled[frame.kind].load() || peer.gone()) return false;
  peer.hold([&](int fd) { dribble(fd, frame); });
  peer.hang_up();
  return true;
}

bool deaf(Peer& peer) {
  if (!g_any_deaf.load()) return false;
  // Only looked at: the request stays in the socket, so that a client writing a long one stalls
  // once the buffers between us are full.
  unsigned char header[daemon::FRAME_HEADER];
  ssize_t n;
  do {
    n = ::recv(peer.fd(), header, sizeof header, MSG_PEEK | MSG_WAITALL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof header) || !g_deaf[header[4]].load()) return false;
  pollfd gone{peer.fd(), POLLRDHUP, 0};
  while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {
  }
  peer.hang_up();
  return true;
}

std::size_t snapshot_flood() { return g_flood.load(); }

}  // namespace wexo::standin::pane_faults
