// One control connection shared by any number of calls. The hello handshake opens it; then each
// call takes its own request id, sends its frame and waits for its own reply with a deadline.
// Every server frame is read by one thread at a time (a waiting call, or the reader thread when
// no call waits), which hands each reply to the call waiting for its id and each pushed event to
// a callback. The reader thread starts with the client, or only when the holder first wants the
// events (a short-lived command then never starts a thread). The client knows nothing of socket
// addresses or routes: it is given a connected stream.
#pragma once

#include <array>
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
#include "clients/frame_reader.h"
#include "clients/futex.h"
#include "clients/poisonable.h"
#include "protocol/control_frame.h"

namespace wexo::daemon::control {

// What a successful call returns: the reply and the bytes of a blob reply (empty otherwise).
struct ControlResponse {
  ReplyOk reply;
  std::string blob;
};

// Called once per pushed event, in arrival order, on the thread that read it: the reader thread,
// or a call waiting for its reply. No reply is delivered while it runs, so it must not wait for
// one. Without one, the events are skipped unread.
using EventCallback = std::function<void(ControlEvent)>;
// Whether the holder of the events has room for more now. While it has none the reader thread
// reads nothing from the socket, so that the server waits instead of the holder's memory growing;
// a waiting call still reads (and hands over the events it meets), so that no reply waits for
// the holder. The holder calls `room_made` once it has room again.
using EventRoom = std::function<bool()>;

// When the reader thread starts: with the client, or at the first `start_reader`. Until it runs,
// the events that come with the replies reach the callback as the calls read them; the others
// wait in the socket.
enum class ReaderStart : std::uint8_t { AtOnce, OnDemand };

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
// table by the thread that hands the reply over. That thread fills it while it holds the
// pending table's lock; the caller, having found its entry gone from the table under the same
// lock, knows that the reply (or the failure of its frame's write) is in.
struct ReplySlot {
  // Empty, then ready. In between the caller may sleep (a follower, woken by the reply or when
  // it is asked to take over the reading: lead).
  static constexpr std::uint32_t kEmpty = 0, kFollowing = 1, kLead = 2, kReady = 3;
  std::atomic<std::uint32_t> state{kEmpty};
  // The wake-ups the caller sleeps for: the calls sleep on one word, each under a bit of its own
  // (shared by a call 32 ids apart, which then wakes for nothing now and then).
  std::uint32_t bit = 1;
  ControlReply reply;
  std::string blob;
  std::optional<Error> failure;  // the frame could not be written

  bool ready() const { return state.load(std::memory_order_acquire) == kReady; }
  // Hands the reply over; true when the caller sleeps and needs waking.
  bool fill(ControlReply r, std::string b);
};

struct PendingCall {
  std::uint64_t id;
  ReplySlot* slot;
};

// The frames waiting to be written, and whether a caller is writing them.
struct Outbox {
  struct Queued {
    std::array<unsigned char, 5> header;
    std::string payload;
    std::uint64_t req_id;  // the call that waits for the frame's answer; 0 for none
    // When the frame's step is due: the writer waits for room for it no longer (none: no limit).
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };
  std::vector<Queued> frames;
  bool writing = false;
  // A write has failed, maybe inside a frame: the stream can carry no further frame.
  bool broken = false;
};

// The state that the calls and the reader thread share.
//
// Reading: whoever holds the read turn waits on the socket and reads whatever the server has
// sent, hands each reply to its call and each event to the callback, in arrival order. A waiting
// call takes the turn itself when it is free (the leader): its own reply then wakes it directly,
// with no second thread in between. The other waiting calls (followers) sleep until the leader
// hands them their replies; a leader whose reply is in asks one follower to lead. The reader
// thread takes the turn when no call waits, for the events and the end of the connection.
//
// The reader thread sleeps in an epoll set that holds its wake-up eventfd and the socket, which
// is muted while calls wait: the first call to wait mutes it and the last one to finish unmutes
// it. A reply then wakes only the call that reads it, and the reader thread sleeps through the
// calls instead of being woken by every reply just to find a call leading.
//
// Writing: a call queues its frame; the caller that finds nobody writing writes the whole queue
// (its own frame and those queued meanwhile) in one vectored write, so that concurrent callers
// never wait for one another's writes. A server that stops reading holds the writer no longer
// than the deadline of the frame being written: each frame belongs to a step (a call, the
// handshake) and is due with it.
struct ClientInner {
  ClientInner(UniqueFd write_half, UniqueFd read_half, UniqueFd link_fd, UniqueFd reader_wake_fd,
              UniqueFd leader_wake_fd, UniqueFd reader_set_fd, EventCallback on_event, EventRoom room);

  // Set by the reader thread before the handshake completes; unchanged afterwards.
  ControlHelloOk hello_ok;
  const UniqueFd write_fd;  // written by the caller that drains the outbox, one at a time
  clients::Poisonable<Outbox, clients::AdaptiveMutex> outbox;
  std::atomic<std::uint64_t> next_id{1};
  // Calls waiting for a reply. Few at a time, so a short list beats a hash table (and allocates
  // nothing once it has grown to the number of concurrent calls).
  clients::Poisonable<std::vector<PendingCall>, clients::AdaptiveMutex> pending;
  LinkShutdown link;
  clients::Poisonable<bool> reader_exited;
  std::condition_variable reader_exited_cv;
  std::atomic<bool> alive{false};  // never set back to true once cleared
  std::atomic<bool> closed{false};  // by `close`, whose second call does nothing

  // The read side. `frames` and `on_event` belong to the holder of the read turn.
  const UniqueFd read_fd;
  // Eventfds that call the reader thread, and the call that leads, back from the socket.
  const UniqueFd reader_wake;
  const UniqueFd leader_wake;
  // The epoll set the reader thread sleeps in: `reader_wake`, and `read_fd` unless muted.
  const UniqueFd reader_set;
  // Set (under the client's reader slot) once the reader thread has been started, or once `close`
  // has made sure that none will be; until then nobody sleeps in `reader_set`, so the calls leave
  // the socket's entry alone.
  std::atomic<bool> reader_started{false};
  clients::FrameReader frames;
  EventCallback on_event;
  const EventRoom event_room;  // none: always room
  std::atomic<bool> turn{false};  // held
  std::atomic<std::uint32_t> calls_waiting{0};
  // Where followers sleep, each under its slot's bit. Every wake-up changes it, so that a
  // follower who looked at its slot before the change does not fall asleep after it.
  std::atomic<std::uint32_t> wake_word{0};
  std::atomic<bool> stream_ended{false};  // nothing more is read once set
  bool bounded_reads = false;  // the socket's receive time-out is set; unchanged once calls begin

  // Queues one message as one frame for the call `req_id` (0: none waits for an answer), due by
  // `deadline`, and writes the queue unless another caller is writing it. A failed write (one
  // that found no room for its frame by the frame's deadline fails with TimedOut) marks the
  // connection down and fails the calls whose frames it could not write, and every later send;
  // calls already answered or waiting for answers to frames that went out keep waiting for their
  // replies or deadlines.
  Result<void> send(const ControlClientMsg& msg, std::uint64_t req_id,
                    std::optional<std::chrono::steady_clock::time_point> deadline);
  // Hands a reply (and its blob) to the call waiting for `req_id`; dropped when there is none.
  // Returns the bit to wake the call under when it sleeps, else 0.
  std::uint32_t deliver(std::uint64_t req_id, ControlReply reply, std::string blob);
  // Wakes the followers that sleep under any of `bits` (none: nothing to do), in one system call.
  void wake(std::uint32_t bits);
  // Takes a call out of the table; false when it was no longer there, that is when a reply has
  // been handed to its slot already.
  bool forget(std::uint64_t req_id);
  // Whether a call waits for the reply to `req_id`.
  bool awaited(std::uint64_t req_id);
  // Marks the connection down and fails every waiting call with "{reason} (request {id})".
  void fail_all(std::string_view reason);
  // Waits until the reader thread has ended, for `patience` at most; true when it has.
  bool wait_reader_exit(std::chrono::nanoseconds patience);

  // Waits until `slot` is ready or `deadline` has passed, reading for every call meanwhile
  // whenever the read turn is free; true when it is ready.
  bool wait_reply(ReplySlot& slot, std::optional<std::chrono::steady_clock::time_point> deadline);
  bool take_turn();
  // Lets the socket wake the reader thread, or mutes it. Calls that overlap may race here; the
  // last call to finish always lets it wake the thread again, and a socket left to wake it while
  // a call waits costs the reader thread a wake-up, nothing more.
  void reader_listens(bool on) const;
  // Counts a call that waits (or stops waiting), muting the socket for the first and unmuting
  // it after the last.
  void call_begins();
  void call_ends();
  // Lets the turn go and asks a follower without a reply, if there is one, to lead.
  void release_turn();
  // With the turn held: hands over every frame that is in, reading the socket at most once (a
  // read that waits within the receive time-out with `block`) and not at all once `mine` (when
  // given) is ready. False once the stream has ended (now or before).
  bool pump(const ReplySlot* mine = nullptr, bool block = false);
  // Fails every waiting call with `reason`, reads nothing more and lets the event callback go.
  void end_stream(std::string_view reason);
  // Whether the reader thread may read the socket: the holder has room for events, or the
  // connection is being closed (the end is read whatever the holder holds).
  bool may_read() const { return !event_room || closed.load() || event_room(); }

 private:
  // Writes `frames` in vectored writes; returns the first frame not written in full (the end
  // when all were) and the write's error.
  std::pair<std::size_t, std::optional<Error>> write_out(const std::vector<Outbox::Queued>& frames) const;
  // Fails the call waiting for `req_id` with a failed write.
  void fail_call(std::uint64_t req_id, const Error& error);
  // Takes the entry for `req_id` out of the (locked) table; none when it is not there.
  static ReplySlot* take_entry(std::vector<PendingCall>& table, std::uint64_t req_id);
};

class ControlClient {
 public:
  // Sends `hello` on `socket` (which the client owns from now on), waits for the server's
  // HELLO_OK for `handshake_limit` at most, checks its control version and starts the reader
  // thread (with `ReaderStart::OnDemand`, leaves that to `start_reader`). On failure every
  // descriptor is closed and `on_event` released without being called.
  // With `room`, the reader thread holds back while the holder has no room for events.
  static Result<ControlClient> over_unix(UniqueFd socket, const ControlHello& hello, EventCallback on_event,
                                         std::chrono::nanoseconds handshake_limit = HANDSHAKE_LIMIT,
                                         ReaderStart start = ReaderStart::AtOnce, EventRoom room = {});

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

  // Starts the reader thread unless it has been started already; a connection that has ended
  // starts none (its callback has been let go). Fails when the thread could not be created.
  Result<void> start_reader() const;
  // Tells a reader thread held back for want of room for events to look again.
  void room_made() const;

  // Fails every waiting call, shuts the connection down and waits for the reader thread for
  // CLOSE_PATIENCE at most, detaching it after that. Later calls fail; a second close is cheap.
  void close() const;

 private:
  using ReaderSlot = clients::Poisonable<std::optional<std::thread>>;

  explicit ControlClient(std::shared_ptr<ClientInner> inner);

  std::shared_ptr<ClientInner> inner_;
  std::unique_ptr<ReaderSlot> reader_;
};

}  // namespace wexo::daemon::control
