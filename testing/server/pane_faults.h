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
//   "snapshot_flood": N     every replay to an observer carries N more Snapshot messages of
//                           64 KiB each after the pane's own (small ones, so that each arrives
//                           well within the replay's gap even on a loaded machine)
//
// Each request replaces the faults of the one before; a key left out switches its fault off.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "json/value.h"
#include "protocol/frame.h"
#include "server.h"

namespace wexo::standin::pane_faults {

// Takes the faults from the request's value; an invalid one changes nothing.
Result<void> set(const json::Value& request);

// True when the trickle took `frame`, a pane message for `peer`: it has gone out a byte a second
// until the client went away, and nothing more is to be sent to the peer.
bool took(Peer& peer, const daemon::Frame& frame);

// True when the next request on `peer` is of a kind the server is deaf to: it has been left
// unread until the client went away, and the connection is to end.
bool deaf(Peer& peer);

// How many 64 KiB Snapshot messages a replay carries in addition to the pane's own.
std::size_t snapshot_flood();

}  // namespace wexo::standin::pane_faults
