// The closable queues of the connections; they live in base, where the host's watch uses them too.
#pragma once

#include "base/queue.h"

namespace wexo::clients {

using wexo::make_queue;
using wexo::OneSlot;
using wexo::Receiver;
using wexo::RecvError;
using wexo::Sender;
using wexo::Unbounded;

}  // namespace wexo::clients
