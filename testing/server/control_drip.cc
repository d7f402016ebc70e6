/*
 * Keeps one process-wide fault setting and plays it out on a connection's socket. A request is
 * parsed into a local value first and stored in one assignment under the mutex; current() returns
 * a copy, so a later request cannot change a setting already taken. The sending takes no lock and
 * blocks its thread until a send fails or the announced bytes run out.
 */
#include "control_drip.h"

#include <sys/socket.h>

#include <mutex>
#include <string>
#include <thread>

#include "protocol/control/control_frame.h"
#include "protocol/frame.h"

namespace wexo::standin::control_drip {
namespace {

// What a dripped frame's header announces: at a byte every 50 ms, some 14 hours of bytes.
constexpr std::uint32_t kAnnounced = 1u << 20;

std::mutex g_mu;
std::optional<Drip> g_drip;

// Lowest byte first, whatever the host's own order: 258 in 4 bytes becomes 2, 1, 0, 0.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

Result<void> set(const json::Value& request) {
  const json::Object* o = request.as_object();
  if (o == nullptr) return fail(ErrorKind::InvalidInput, "control_drip takes an object");
  std::optional<Drip> drip;
  for (const auto& [key, value] : *o) {
    // The first key creates the fault with its defaults, so {"as": "event"} still gets 50 ms,
    // while an empty object stores none.
    if (!drip) drip.emplace();
    if (key == "as" && value.as_string()) {
      const std::string_view as = *value.as_string();
      if (as == "answer") {
        drip->as = Drip::As::Answer;
      } else if (as == "unasked") {
        drip->as = Drip::As::Unasked;
      } else if (as == "event") {
        drip->as = Drip::As::Event;
      } else {
        return fail(ErrorKind::InvalidInput, "control_drip's \"as\" is answer, unasked or event");
      }
    } else if (key == "every_ms" && value.as_u64() && *value.as_u64() > 0) {
      drip->every = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*value.as_u64()));
    } else {
      return fail(ErrorKind::InvalidInput, "control_drip has no key " + std::string(key) + " of that form");
    }
  }
  std::lock_guard lock(g_mu);
  g_drip = drip;
  return {};
}

std::optional<Drip> current() {
  std::lock_guard lock(g_mu);
  return g_drip;
}

void drip(Peer& peer, const Drip& how, std::uint64_t id, std::uint8_t kind, std::string_view payload) {
  std::string bytes;
  put_le(bytes, kAnnounced, 4);
  switch (how.as) {
    case Drip::As::Answer:
      bytes.push_back(static_cast<char>(kind));
      bytes += payload;
      break;
    case Drip::As::Unasked:
      bytes.push_back(static_cast<char>(protocol::control::CONTROL_RESPONSE));
      // Id 7 goes out as 1000007.
      put_le(bytes, id + 1'000'000, 8);
      break;
    case Drip::As::Event:
      bytes.push_back(static_cast<char>(protocol::control::CONTROL_EVENT));
      put_le(bytes, 0, 8);
      break;
  }
  peer.hold([&](int fd) {
    // Past the prepared bytes, spaces fill the frame up to its announced length.
    for (std::size_t at = 0; at < protocol::kFrameHeader + kAnnounced; ++at) {
      const char b = at < bytes.size() ? bytes[at] : ' ';
      // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE. Returning leaves
      // only the lambda, so hang_up() still runs.
      if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;  // the client has gone
      std::this_thread::sleep_for(how.every);
    }
  });
  peer.hang_up();
}

}  // namespace wexo::standin::control_drip
