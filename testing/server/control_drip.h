// A control fault that tests switch on while the server runs, with the test request
// {"control_drip": {"as": HOW, "every_ms": MS}} (test_hooks.h). It concerns the control
// connections whose handshake comes after it (the test's own connection, open before, is spared):
// the answer to each request is held behind a frame that goes out one byte every MS
// milliseconds (50 by default), header first, and whose header announces 1 MiB, so that it never
// ends while the client waits. HOW says what that frame is:
//
//   "answer"   the answer itself
//   "unasked"  a reply to a request id that nobody used
//   "event"    a pushed event
//
// Nothing else goes out on the connection meanwhile; it is hung up once the client leaves.
// {"control_drip": {}} switches the fault off for later connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "server.h"

namespace wexo::standin::control_drip {

struct Drip {
  enum class As : std::uint8_t { Answer, Unasked, Event };
  As as = As::Answer;
  std::chrono::milliseconds every{50};
};

// Takes the fault from the request's value; an invalid one changes nothing.
Result<void> set(const json::Value& request);

// The fault for a connection whose handshake is done now; none when it is off.
std::optional<Drip> current();

// Sends the dripped frame that stands before the answer to request `id` of `kind` and `payload`,
// until the client leaves, then hangs the connection up.
void drip(Peer& peer, const Drip& how, std::uint64_t id, std::uint8_t kind, std::string_view payload);

}  // namespace wexo::standin::control_drip
