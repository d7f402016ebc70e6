#include "pane_faults.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/posix.h"
#include "protocol/pane/daemon_msg.h"

namespace wexo::standin::pane_faults {
namespace {

// What a trickled frame's header announces: far more than a client waits for at a byte a second.
constexpr std::uint32_t kAnnounced = 1u << 20;

std::array<std::atomic<bool>, 256> g_trickled{};
std::array<std::atomic<bool>, 256> g_oversize{};
std::array<std::atomic<bool>, 256> g_deaf{};
std::atomic<bool> g_any_deaf{false};
std::atomic<std::chrono::milliseconds::rep> g_pulse{0};
std::atomic<std::chrono::milliseconds::rep> g_spread{0};
std::atomic<std::chrono::milliseconds::rep> g_stall{0};
std::atomic<std::size_t> g_stall_at{0};
std::mutex g_flood_mu;
Flood g_flood;

std::string length_bytes(std::uint32_t len) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((len >> (8 * i)) & 0xff);
  return bytes;
}

// The frame's bytes a second apart: the header announcing kAnnounced, the payload, then zeros.
void dribble(int fd, const protocol::Frame& frame) {
  std::string bytes = length_bytes(kAnnounced);
  bytes.push_back(static_cast<char>(frame.kind));
  bytes += frame.payload.substr(0, kAnnounced);
  for (std::size_t at = 0; at < protocol::kFrameHeader + kAnnounced; ++at) {
    const char b = at < bytes.size() ? bytes[at] : '\0';
    if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;  // the client has gone
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Waits until the client has closed its side.
void await_hang_up(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// The header of a frame of `kind` announcing a length past MAX_FRAME, in one write, and nothing
// more until the client has closed its side.
void announce_too_much(int fd, std::uint8_t kind) {
  const std::string bytes = length_bytes(protocol::MAX_FRAME + 1) + static_cast<char>(kind);
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return;
  await_hang_up(fd);
}

// The kinds a fault names: numbers from 0 to 255.
Result<std::array<bool, 256>> kinds_of(const json::Value& value, std::string_view fault) {
  std::array<bool, 256> kinds{};
  for (const json::Value& k : *value.as_array()) {
    const auto kind = k.as_u64();
    if (!kind || *kind > 255) return fail(ErrorKind::InvalidInput, std::string(fault) + " takes kinds from 0 to 255");
    kinds[*kind] = true;
  }
  return kinds;
}

}  // namespace

Result<void> set(const json::Value& request) {
  const json::Object* o = request.as_object();
  if (o == nullptr) return fail(ErrorKind::InvalidInput, "pane_faults takes an object");
  std::array<bool, 256> trickled{}, oversize{}, deaf{};
  Flood flood{0, std::string(std::size_t{64} << 10, 'x')};
  std::chrono::milliseconds::rep pulse = 0, spread = 0, stall = 0;
  std::size_t stall_at = 0;
  for (const auto& [key, value] : *o) {
    if (key == "trickle" && value.as_array() != nullptr) {
      trickled = WEXO_TRY(kinds_of(value, key));
    } else if (key == "oversize" && value.as_array() != nullptr) {
      oversize = WEXO_TRY(kinds_of(value, key));
    } else if (key == "deaf" && value.as_array() != nullptr) {
      deaf = WEXO_TRY(kinds_of(value, key));
    } else if (key == "snapshot_flood" && value.as_u64()) {
      flood.count = static_cast<std::size_t>(*value.as_u64());
    } else if (key == "snapshot_bytes" && value.as_string()) {
      flood.bytes = *value.as_string();
    } else if (key == "size_pulse" && value.as_u64()) {
      pulse = static_cast<std::chrono::milliseconds::rep>(*value.as_u64());
    } else if (key == "snapshot_spread" && value.as_u64()) {
      spread = static_cast<std::chrono::milliseconds::rep>(*value.as_u64());
    } else if (key == "stall_ms" && value.as_u64()) {
      stall = static_cast<std::chrono::milliseconds::rep>(*value.as_u64());
    } else if (key == "stall_at" && value.as_u64()) {
      stall_at = static_cast<std::size_t>(*value.as_u64());
    } else {
      return fail(ErrorKind::InvalidInput, "pane_faults has no fault " + std::string(key) + " of that form");
    }
  }
  for (std::size_t k = 0; k < trickled.size(); ++k) {
    g_trickled[k] = trickled[k];
    g_oversize[k] = oversize[k];
    g_deaf[k] = deaf[k];
  }
  g_any_deaf = std::ranges::find(deaf, true) != deaf.end();
  g_pulse = pulse;
  g_spread = spread;
  g_stall = stall;
  g_stall_at = stall_at;
  std::lock_guard lock(g_flood_mu);
  g_flood = std::move(flood);
  return {};
}

bool took(Peer& peer, const protocol::Frame& frame) {
  if (peer.gone()) return false;
  if (g_trickled[frame.kind].load()) {
    peer.hold([&](int fd) { dribble(fd, frame); });
  } else if (g_oversize[frame.kind].load()) {
    peer.hold([&](int fd) { announce_too_much(fd, frame.kind); });
  } else {
    return false;
  }
  peer.hang_up();
  return true;
}

bool deaf(Peer& peer) {
  if (!g_any_deaf.load()) return false;
  // Only looked at: the request stays in the socket, so that a client writing a long one stalls
  // once the buffers between us are full.
  unsigned char header[protocol::kFrameHeader];
  ssize_t n;
  do {
    n = ::recv(peer.fd(), header, sizeof header, MSG_PEEK | MSG_WAITALL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof header) || !g_deaf[header[4]].load()) return false;
  await_hang_up(peer.fd());
  peer.hang_up();
  return true;
}

Flood snapshot_flood() {
  std::lock_guard lock(g_flood_mu);
  return g_flood;
}

namespace {

// The frame as it goes on the wire: its header, then its payload.
std::string wire_bytes(const protocol::Frame& frame) {
  std::string bytes = length_bytes(static_cast<std::uint32_t>(frame.payload.size()));
  bytes.push_back(static_cast<char>(frame.kind));
  bytes += frame.payload;
  return bytes;
}

std::span<const std::uint8_t> as_span(std::string_view piece) {
  return std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
}

// The frame's bytes with a stall of `stall` after the first `at` of them.
Result<void> send_stalled(Peer& peer, const protocol::Frame& frame, std::size_t at, std::chrono::milliseconds stall) {
  const std::string bytes = wire_bytes(frame);
  at = std::min(at, bytes.size());
  Result<void> sent;
  peer.hold([&](int fd) {
    sent = send_all(fd, as_span(std::string_view(bytes).substr(0, at)));
    if (!sent) return;
    std::this_thread::sleep_for(stall);
    sent = send_all(fd, as_span(std::string_view(bytes).substr(at)));
  });
  if (!sent) peer.hang_up();
  return sent;
}

// The replay as over a slow link: one stream of bytes, each Snapshot message of it in pieces
// 20 ms apart, as many as fit in `over`. The stream is cut only inside Snapshot messages, so that
// a message's end and the next one's start always go out in one write: a pause between messages
// is what ends a replay, and a loaded machine must not make one where the link has none.
Result<void> send_spread(Peer& peer, std::span<const ReplayMessage> replay, std::chrono::milliseconds over) {
  constexpr std::chrono::milliseconds kApart{20};
  std::string bytes;
  std::vector<std::size_t> cuts;
  for (const ReplayMessage& m : replay) {
    for (std::size_t i = m.times; i > 0; --i) {
      const std::size_t start = bytes.size();
      bytes += wire_bytes(m.frame);
      if (!m.snapshot) continue;
      const std::size_t pieces = static_cast<std::size_t>(over / kApart) + 1;
      const std::size_t each = (bytes.size() - start + pieces - 1) / pieces;
      for (std::size_t at = start + each; at < bytes.size(); at += each) cuts.push_back(at);
    }
  }
  cuts.push_back(bytes.size());
  Result<void> sent;
  peer.hold([&](int fd) {
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
      if (from > 0) std::this_thread::sleep_for(kApart);
      sent = send_all(fd, as_span(std::string_view(bytes).substr(from, to - from)));
      if (!sent) return;
      from = to;
    }
  });
  if (!sent) peer.hang_up();
  return sent;
}

}  // namespace

Result<void> send_replay(Peer& peer, std::span<const ReplayMessage> replay) {
  if (const std::chrono::milliseconds over(g_spread.load()); over.count() > 0) return send_spread(peer, replay, over);
  const std::chrono::milliseconds stall(g_stall.load());
  for (const ReplayMessage& m : replay) {
    for (std::size_t i = m.times; i > 0; --i) {
      if (took(peer, m.frame)) return fail(ErrorKind::ConnectionReset, "the peer has gone");
      if (m.snapshot && stall.count() > 0) {
        WEXO_TRY_VOID(send_stalled(peer, m.frame, g_stall_at.load(), stall));
      } else {
        WEXO_TRY_VOID(peer.send(m.frame.kind, m.frame.payload));
      }
    }
  }
  return {};
}

void pulse_size(const std::shared_ptr<Peer>& peer, records::WinSize size) {
  const std::chrono::milliseconds every(g_pulse.load());
  if (every.count() == 0) return;
  std::thread([peer, size, every] {
    const protocol::Frame frame = protocol::DaemonMsg{protocol::DaemonMsg::Size{size}}.to_frame();
    while (!peer->gone()) {
      std::this_thread::sleep_for(every);
      if (!peer->send(frame.kind, frame.payload)) return;
    }
  }).detach();
}

}  // namespace wexo::standin::pane_faults
