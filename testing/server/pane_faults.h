// Faults of the pane connections that tests switch on while the server runs, once their panes
// are set up, with the test request {"pane_faults": {...}} (test_hooks.h):
//
//   "trickle": [K, ...]     pane messages of these kinds (by number: 9 Size, 2 Snapshot,
//                           3 Output, 51 InputAck, ...) go out a byte a second: a frame whose
//                           header announces 1 MiB, header and payload alike one byte a second,
//                           for as long as the connection lasts. Nothing else goes out on that
//                           connection meanwhile, and it is hung up once the client leaves.
//   "deaf": [K, ...]        requests of these kinds are never read: the connection looks at a
//                           request's header and takes in no byte of it, until the client goes
//   "oversize": [K, ...]    pane messages of these kinds go out as a header, in one write, that
//                           announces more than MAX_FRAME, and then nothing until the client
//                           leaves; the connection is then hung up.
//   "snapshot_flood": N     every replay to an observer carries N more Snapshot messages after
//                           the pane's own, of 64 KiB each (small ones, so that each arrives
//                           well within the replay's gap even on a loaded machine)
//   "snapshot_bytes": TEXT  the flood's messages hold the UTF-8 of TEXT instead (none when empty)
//   "size_pulse": MS        after its replay, an observer gets a Size message every MS
//                           milliseconds until it leaves, so that the replay never falls quiet
//   "snapshot_spread": MS   every Snapshot message of a replay (the pane's own and the flood's)
//                           goes out as over a slow link: in pieces 20 ms apart, as many as fit
//                           in MS milliseconds (a small one a byte at a time); a link's pauses
//                           fall inside messages, so a message's end goes out with the next
//                           message's start
//   "stall_ms": MS          every Snapshot message of a replay stops for MS milliseconds after
//   "stall_at": N           its first N bytes (0 by default; under 5 stops inside the header),
//                           then goes out whole
//
// Each request replaces the faults of the one before; a key left out switches its fault off.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "json/value.h"
#include "protocol/frame.h"
#include "records/winsize.h"
#include "server.h"

namespace wexo::standin::pane_faults {

// Takes the faults from the request's value; an invalid one changes nothing.
Result<void> set(const json::Value& request);

// True when a fault took `frame`, a pane message for `peer`: it has gone out a byte a second, or
// as a length over MAX_FRAME, until the client went away, and nothing more is to be sent to the
// peer.
bool took(Peer& peer, const protocol::Frame& frame);

// True when the next request on `peer` is of a kind the server is deaf to: it has been left
// unread until the client went away, and the connection is to end.
bool deaf(Peer& peer);

// The Snapshot messages a replay carries in addition to the pane's own: how many, and the bytes
// of each.
struct Flood {
  std::size_t count = 0;
  std::string bytes;
};
Flood snapshot_flood();

// A message of a replay, sent `times` times in a row; `snapshot` marks a Snapshot message, the
// kind that "snapshot_spread" and "stall_ms" slow down.
struct ReplayMessage {
  protocol::Frame frame;
  bool snapshot = false;
  std::size_t times = 1;
};

// Sends a replay's messages to the peer, each as the faults say: spread out over time when
// "snapshot_spread" is on (the whole replay, floods included, is then held in memory and goes out
// as one stream, and no other fault applies), else a message at a time. A peer that has gone is
// hung up.
Result<void> send_replay(Peer& peer, std::span<const ReplayMessage> replay);

// Sends `size` to the peer every "size_pulse" milliseconds from a thread of its own until the
// peer has gone; nothing when that fault is off.
void pulse_size(const std::shared_ptr<Peer>& peer, records::WinSize size);

}  // namespace wexo::standin::pane_faults
