// Every server message of the pane protocol on any frame: the first byte is the frame's kind, the
// rest its payload. A refusal is an error value with a message; a decoded message has its debug
// text (as the pane client quotes it), and its own frame decodes back to the same message.

#include <string>

#include "fuzz_target.h"
#include "protocol/pane/daemon_msg.h"

WEXO_FUZZ_TARGET(pane_messages)(const uint8_t* data, size_t size) {
  using wexo::protocol::DaemonMsg;
  if (size == 0) return 0;
  const auto kind = data[0];
  std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto msg = DaemonMsg::from_frame(kind, std::move(payload));
  if (!msg) {
    WEXO_FUZZ_CHECK(msg.error().kind() == wexo::ErrorKind::InvalidData);
    WEXO_FUZZ_CHECK(!msg.error().to_string().empty());
    return 0;
  }
  WEXO_FUZZ_CHECK(!wexo::debug(*msg).empty());
  auto frame = msg->to_frame();
  auto again = DaemonMsg::from_frame(frame.kind, frame.payload);
  WEXO_FUZZ_CHECK(again && *again == *msg);
  return 0;
}
