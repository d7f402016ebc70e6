// One control connection shared by any number of calls. The hello handshake opens it; then each
// call takes its own request id, writes its frame under the writer lock and waits for its own
// reply with a deadline, while one reader thread reads every server frame, hands each reply to
// the call waiting for its id and each pushed event to a callback. The client knows
// nothing of socket addresses or routes: it is given a connected stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/posix.h"
#include "clients/futex.h"
#include "clients/poisonable.h"
#include "protocol/control_frame.h"

namespace wexo::daemon::control {

// What a successful call returns: the reply and the bytes of a blob reply (empty otherwise).
struct ControlResponse {
  ReplyOk reply;
  std::string blob;
};

// Called on the reader thread, once per pushed event, in arrival order. No reply is delivered
// while it runs, so it must not wait for one.
using EventCallback = std::function<void(ControlEvent)>;

// The reader thread's name; Linux refuses names over 15 bytes.
inline constexpr const char* READER_THREAD_NAME = "wexo-ctl-reader";
// How long `close` waits for the reader thread before leaving it to end on its own.
inline constexpr std::chrono::milliseconds CLOSE_PATIENCE{500};
// How long the handshake waits for the server's answer. A peer that accepts the connection and
// never answers must not hang the client.
inline constexpr std::chrono::seconds HANDSHAKE_LIMIT{10};

// The absolute time `limit` from now on the monotonic clock; none when it lies too far away to
// be represented, which means no limit.
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::chrono::nanoseconds limit);

// Shuts a stream socket down in both directions through a descriptor of its own, which ends a
// read blocked on any other descriptor of the same socket.
class LinkShutdown {
 public:
  explicit LinkShutdown(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<void> shutdown_link() const;

 private:
  UniqueFd fd_;
};

// Where one call waits for its reply: on the caller's own stack, found through the pending
// table by the thread that delivers the reply. The delivering thread fills it and marks it ready
// while it holds the pending table's lock; the caller, having found its entry gone from the table
// under the same lock, knows that the reply is in.
struct ReplySlot {
  static constexpr std::uint32_t kEmpty = 0, kSleeping = 1, kReady = 2;
  std::atomic<std::uint32_t> state{kEmpty};
  ControlReply reply;
  std::string blob;

  // Hands the reply over; true when the caller sleeps and needs waking (after the lock).
  bool fill(ControlReply r, std::string b);
  // Waits until the slot is ready or `deadline` has passed; true when it is ready. First yields
  // the processor for a little while: a reply that comes back within a few round trips of a
  // local socket is then taken without the cost of falling asleep and being woken.
  bool wait(std::optional<std::chrono::steady_clock::time_point> deadline);
};

struct PendingCall {
  std::uint64_t id;
  ReplySlot* slot;
};

// The state that the calls and the reader thread share.
struct ClientInner {
  ClientInner(UniqueFd write_half, UniqueFd link_fd) : writer(std::move(write_half)), link(std::move(link_fd)) {}

  // Set by the reader thread before the handshake completes; unchanged afterwards.
  ControlHelloOk hello_ok;
  clients::Poisonable<UniqueFd, clients::AdaptiveMutex> writer;  // held for the whole of one frame
  std::atomic<std::uint64_t> next_id{1};
  // Calls waiting for a reply. Few at a time, so a short list beats a hash table (and allocates
  // nothing once it has grown to the number of concurrent calls).
  clients::Poisonable<std::vector<PendingCall>, clients::AdaptiveMutex> pending;
  LinkShutdown link;
  clients::Poisonable<bool> reader_exited;
  std::condition_variable reader_exited_cv;
  std::atomic<bool> alive{false};  // never set back to true once cleared

  // Writes one message as one frame. A failed write marks the connection down; waiting calls
  // keep waiting for their replies or deadlines.
  Result<void> send(const ControlClientMsg& msg);
  // Hands a reply (and its blob) to the call waiting for `req_id`; dropped when there is none.
  void deliver(std::uint64_t req_id, ControlReply reply, std::string blob);
  // Takes a call out of the table; false when it was no longer there, that is when a reply has
  // been handed to its slot already.
  bool forget(std::uint64_t req_id);
  // Marks the connection down and fails every waiting call with "{reason} (request {id})".
  void fail_all(std::string_view reason);
  // Waits until the reader thread has ended, for `patience` at most; true when it has.
  bool wait_reader_exit(std::chrono::nanoseconds patience);
};

class ControlClient {
 public:
  // Sends `hello` on `socket` (which the client owns from now on), waits for the server's
  // HELLO_OK for `handshake_limit` at most, checks its control version and starts the reader
  // thread. On failure every descriptor is closed and `on_event` released without being called.
  static Result<ControlClient> over_unix(UniqueFd socket, const ControlHello& hello, EventCallback on_event,
                                         std::chrono::nanoseconds handshake_limit = HANDSHAKE_LIMIT);

  ControlClient(ControlClient&&) noexcept = default;
  ControlClient& operator=(ControlClient&&) noexcept;
  // Closes the connection when the holder has not.
  ~ControlClient();

  // The server's answer to the hello.
  const ControlHelloOk& hello_ok() const { return inner_->hello_ok; }
  // False once the connection is down: later calls fail at once.
  bool alive() const { return inner_ && inner_->alive.load(); }

  // A call with the request kind's default deadline.
  Result<ControlResponse> call_full(const ControlRequest& request, std::string_view blob) const;
  // Sends the request (with `blob` when not empty) and waits for its reply until `deadline` has
  // passed; then a CONTROL_CANCEL is sent and the call fails as TimedOut.
  Result<ControlResponse> call_with_deadline(const ControlRequest& request, std::string_view blob,
                                             std::chrono::nanoseconds deadline) const;

  // Fails every waiting call, shuts the connection down and waits for the reader thread for
  // CLOSE_PATIENCE at most, detaching it after that. Later calls fail; a second close is cheap.
  void close() const;

 private:
  using ReaderSlot = clients::Poisonable<std::optional<std::thread>>;

  ControlClient(std::shared_ptr<ClientInner> inner, std::thread reader);

  std::shared_ptr<ClientInner> inner_;
  std::unique_ptr<ReaderSlot> reader_;
};

}  // namespace wexo::daemon::control
