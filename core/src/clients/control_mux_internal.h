// What a multiplexed control connection is made of: the state its calls and its reader thread
// share, and where each call waits for its reply. Only the multiplexer's own files include it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/posix.h"
#include "clients/control_mux.h"
#include "clients/frame_reader.h"
#include "clients/futex_internal.h"
#include "clients/poisonable_internal.h"
#include "protocol/control/control_frame.h"

namespace wexo::clients {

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
  protocol::control::ControlReply reply;
  std::string blob;
  std::optional<Error> failure;  // the frame could not be written
  // How long the reply may take once the call's frame has gone out in full, and when it is due:
  // on the monotonic clock's count, the clock's end for a limit too far to represent, and
  // kNotOut until the frame is out. Set by whoever writes the frame: the caller, or another
  // caller that writes the frames queued behind its own.
  static constexpr std::chrono::steady_clock::rep kNotOut = std::chrono::steady_clock::rep{-1};
  std::chrono::nanoseconds limit{};
  std::atomic<std::chrono::steady_clock::rep> due{kNotOut};

  bool ready() const { return state.load(std::memory_order_acquire) == kReady; }
  // Hands the reply over; true when the caller sleeps and needs waking.
  bool fill(protocol::control::ControlReply r, std::string b);
  // The call's frame has gone out in full: the reply is due within `limit` from now.
  void sent();
  bool gone_out() const;
  // When the reply is due; none until the frame has gone out, or without a limit.
  std::optional<std::chrono::steady_clock::time_point> deadline() const;
  // How long a wait for the reply may go on before it looks again, and whether that is the
  // deadline: until the frame has gone out, the end of a read slice (kReadSlice from now),
  // after which the wait looks again.
  std::pair<std::optional<std::chrono::steady_clock::time_point>, bool> wait_until() const;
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
    // When the frame's step is due, for a frame whose step has a fixed end (the handshake's hello,
    // a cancel): the writer waits for room for it no longer. None for a call's request, whose
    // reply's wait starts once it has gone out: only the write stall bounds its write.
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
// than the write stall (the longest pause in its reading that a frame is allowed), or than the
// deadline of a frame whose step has a fixed end (the handshake). A call's reply is due within
// its deadline counted from when its frame has gone out in full, however long a slow link took
// to carry that frame, or the frames queued before it.
struct ControlMux::State {
  State(UniqueFd write_half, UniqueFd read_half, UniqueFd link_fd, UniqueFd reader_wake_fd, UniqueFd leader_wake_fd,
        UniqueFd reader_set_fd, EventCallback on_event, EventRoom room);

  // Set by the handshake; unchanged afterwards.
  protocol::control::ControlHelloOk hello_ok;
  const UniqueFd write_fd;  // written by the caller that drains the outbox, one at a time
  Poisonable<Outbox, AdaptiveMutex> outbox;
  std::atomic<std::uint64_t> next_id{1};
  // Calls waiting for a reply. Few at a time, so a short list beats a hash table (and allocates
  // nothing once it has grown to the number of concurrent calls).
  Poisonable<std::vector<PendingCall>, AdaptiveMutex> pending;
  LinkShutdown link;
  Poisonable<bool> reader_exited;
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
  // Set (under the handle's reader slot) once the reader thread has been started, or once `close`
  // has made sure that none will be; until then nobody sleeps in `reader_set`, so the calls leave
  // the socket's entry alone.
  std::atomic<bool> reader_started{false};
  FrameReader frames;
  EventCallback on_event;
  const EventRoom event_room;  // none: always room
  std::atomic<bool> turn{false};  // held
  std::atomic<std::uint32_t> calls_waiting{0};
  // Where followers sleep, each under its slot's bit. Every wake-up changes it, so that a
  // follower who looked at its slot before the change does not fall asleep after it.
  std::atomic<std::uint32_t> wake_word{0};
  std::atomic<bool> stream_ended{false};  // nothing more is read once set
  // Why this client ended the stream, when it refused a frame; set before `stream_ended`.
  Poisonable<std::optional<Error>> refusal;
  bool bounded_reads = false;  // the socket's receive time-out is set; unchanged once calls begin
  // How long the writer waits for the server to take more of a frame (in nanoseconds).
  std::atomic<std::int64_t> write_stall{std::chrono::nanoseconds(kWriteStall).count()};

  // Queues one message as one frame for the call `req_id` (0: none waits for an answer), written
  // by `deadline` when there is one, and writes the queue unless another caller is writing it.
  // Each call whose frame goes out in full has its reply's wait started (`own`, the caller's
  // slot, directly). A failed write (one that found no room for its frame within the write stall
  // or by the frame's deadline fails with TimedOut) marks the connection down and fails the calls
  // whose frames it could not write, and every later send; calls already answered or waiting for
  // answers to frames that went out keep waiting for their replies or deadlines. A write that
  // finds the server gone (the connection closed or reset) fails the calls it could not write as
  // a read at the connection's end fails the calls waiting: ConnectionReset "control connection
  // lost (request {id})".
  Result<void> send(const protocol::control::ControlClientMsg& msg, std::uint64_t req_id,
                    std::optional<std::chrono::steady_clock::time_point> deadline, ReplySlot* own = nullptr);
  // Hands a reply (and its blob) to the call waiting for `req_id`; dropped when there is none.
  // Returns the bit to wake the call under when it sleeps, else 0.
  std::uint32_t deliver(std::uint64_t req_id, protocol::control::ControlReply reply, std::string blob);
  // Wakes the followers that sleep under any of `bits` (none: nothing to do), in one system call.
  void wake(std::uint32_t bits);
  // Takes a call out of the table; false when it was no longer there, that is when a reply has
  // been handed to its slot already.
  bool forget(std::uint64_t req_id);
  // Whether a call waits for the reply to `req_id`.
  bool awaited(std::uint64_t req_id);
  // Marks the connection down and fails every waiting call with "{reason} (request {id})".
  void fail_all(std::string_view reason);
  // The reader thread: whenever no call waits, every frame until the connection ends. The thread
  // keeps the state alive while it runs.
  void run_reader();
  // Waits until the reader thread has ended, for `patience` at most; true when it has.
  bool wait_reader_exit(std::chrono::nanoseconds patience);

  // Waits until `slot` is ready or its deadline has passed (none until its frame has gone out),
  // reading for every call meanwhile whenever the read turn is free; true when it is ready.
  bool wait_reply(ReplySlot& slot);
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
  // read that waits within the receive time-out with `block`, and goes on for the rest of a frame
  // only until `until`) and not at all once `mine` (when given) is ready. False once the stream
  // has ended (now or before).
  bool pump(const ReplySlot* mine = nullptr, bool block = false,
            std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  // Fails every waiting call with `reason`, reads nothing more and lets the event callback go.
  void end_stream(std::string_view reason);
  // As `end_stream`, for a frame this client refuses: `why` is kept for `ControlMux::refusal`.
  void refuse(std::string_view reason, Error why);
  // Whether the reader thread may read the socket: the holder has room for events, or the
  // connection is being closed (the end is read whatever the holder holds).
  bool may_read() const { return !event_room || closed.load() || event_room(); }

 private:
  // Writes `frames` in vectored writes, starting the reply's wait of each call whose frame has
  // gone out (the first frame's in `own` when given); returns the first frame not written in
  // full (the end when all were) and the write's error.
  std::pair<std::size_t, std::optional<Error>> write_out(const std::vector<Outbox::Queued>& frames, ReplySlot* own);
  // Starts the reply's wait of the call `req_id`, whose frame another caller has just written.
  void went_out(std::uint64_t req_id);
  // Fails the call waiting for `req_id` with `error` (a failed write, a reply that does not read).
  void fail_call(std::uint64_t req_id, const Error& error);
  // Takes the entry for `req_id` out of the (locked) table; none when it is not there.
  static ReplySlot* take_entry(std::vector<PendingCall>& table, std::uint64_t req_id);
};

// Where a handle keeps the reader thread it started.
struct ControlMux::ReaderSlot : Poisonable<std::optional<std::thread>> {};

}  // namespace wexo::clients
