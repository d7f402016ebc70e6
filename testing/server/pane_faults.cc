#include "pane_faults.h"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace wexo::standin::pane_faults {
namespace {

// What a trickled frame's header announces: far more than a client waits for at a byte a second.
constexpr std::uint32_t kAnnounced = 1u << 20;

std::array<std::atomic<bool>, 256> g_trickled{};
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

}  // namespace

Result<void> set(const json::Value& request) {
  const json::Object* o = request.as_object();
  if (o == nullptr) return fail(ErrorKind::InvalidInput, "pane_faults takes an object");
  std::array<bool, 256> kinds{};
  std::size_t flood = 0;
  for (const auto& [key, value] : *o) {
    if (key == "trickle" && value.as_array() != nullptr) {
      for (const json::Value& k : *value.as_array()) {
        const auto kind = k.as_u64();
        if (!kind || *kind > 255) return fail(ErrorKind::InvalidInput, "trickle takes kinds from 0 to 255");
        kinds[*kind] = true;
      }
    } else if (key == "snapshot_flood" && value.as_u64()) {
      flood = static_cast<std::size_t>(*value.as_u64());
    } else {
      return fail(ErrorKind::InvalidInput, "pane_faults has no fault " + std::string(key) + " of that form");
    }
  }
  for (std::size_t k = 0; k < kinds.size(); ++k) g_trickled[k] = kinds[k];
  g_flood = flood;
  return {};
}

bool took(Peer& peer, const daemon::Frame& frame) {
  if (!g_trickled[frame.kind].load() || peer.gone()) return false;
  peer.hold([&](int fd) { dribble(fd, frame); });
  peer.hang_up();
  return true;
}

std::size_t snapshot_flood() { return g_flood.load(); }

}  // namespace wexo::standin::pane_faults
