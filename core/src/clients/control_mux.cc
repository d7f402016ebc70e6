#include "clients/control_mux.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/child.h"
#include "base/deadline.h"
#include "base/debug.h"
#include "base/log.h"
#include "clients/control_mux_internal.h"
#include "clients/frame_reader.h"
#include "clients/futex_internal.h"
#include "json/reader.h"
#include "protocol/frame.h"

namespace wexo::clients {

using protocol::Frame;
using protocol::MAX_FRAME;
using protocol::control::CONTROL_EVENT;
using protocol::control::CONTROL_RESPONSE;
using protocol::control::CONTROL_RESPONSE_BLOB;
using protocol::control::ControlClientMsg;
using protocol::control::ControlHello;
using protocol::control::ControlHelloOk;
using protocol::control::ControlReply;
using protocol::control::ControlRequest;
using protocol::control::ControlServerMsg;
using protocol::control::ReplyOk;
using protocol::control::WireError;
using protocol::control::WireErrorKind;

namespace {

constexpr std::string_view kCallTarget = "wexo::control";
constexpr std::string_view kTarget = "wexo_core::daemon::control";

using Clock = std::chrono::steady_clock;

Error down() { return Error(ErrorKind::ConnectionReset, "control connection is down"); }

// Why a call fails once the server has closed or broken the connection.
constexpr std::string_view kLost = "control connection lost";
// A reason for the call `req_id` (0: a frame no call waits on).
std::string for_request(std::string_view reason, std::uint64_t req_id) {
  if (req_id == 0) return std::string(reason);
  return fmt::format("{} (request {})", reason, req_id);
}

// A close-on-exec duplicate numbered 3 or higher, so that it never lands on a standard stream.
Result<UniqueFd> duplicate(int fd) {
  UniqueFd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!dup) return fail(Error::last_os());
  return dup;
}

// An eventfd to wake a thread that waits on a socket, numbered 3 or higher like the duplicates.
Result<UniqueFd> wake_up_fd() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return fail(Error::last_os());
  if (fd.get() >= 3) return fd;
  return duplicate(fd.get());
}

// How long the reader thread leaves the reading to the calls before it looks again whether any
// still waits. Events that come in just after the last call has ended wait this long at most.
constexpr auto kReaderStandBy = std::chrono::milliseconds(2);
// The longest that a leader's read waits before the leader looks at its deadline again.
constexpr auto kReadSlice = std::chrono::milliseconds(100);

void signal(int fd) {
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

// The reader thread's epoll set, holding `wake` and `socket`, numbered 3 or higher like the
// duplicates.
Result<UniqueFd> reader_set_of(int socket, int wake) {
  UniqueFd set(::epoll_create1(EPOLL_CLOEXEC));
  if (!set) return fail(Error::last_os());
  if (set.get() < 3) set = WEXO_TRY(duplicate(set.get()));
  for (const int fd : {wake, socket}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return fail(Error::last_os());
  }
  return set;
}

// Waits until `fd` can be read, or `wake` (when valid) is signalled, or `deadline` has passed;
// false when it has passed.
bool poll_until(int fd, int wake, std::optional<Clock::time_point> deadline) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  timespec left{};
  const timespec* limit = nullptr;
  if (deadline) {
    const auto rest = *deadline - Clock::now();
    if (rest <= Clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
    left.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    left.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    limit = &left;
  }
  const int n = ::ppoll(fds, wake >= 0 ? 2 : 1, limit, nullptr);
  if (n > 0 && (fds[1].revents & POLLIN) != 0) {
    std::uint64_t count;
    (void)!::read(wake, &count, sizeof count);
  }
  return n != 0;
}

// The server's answer to the hello, read on the caller's thread in waits that end at `deadline`;
// none when it passes first.
Result<std::optional<ControlServerMsg>> read_answer(FrameReader& frames, int socket,
                                                    std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (!frames.ready() && !poll_until(socket, -1, deadline)) return std::nullopt;
    auto frame = WEXO_TRY(frames.try_next());
    if (frame) return WEXO_TRY(ControlServerMsg::from_frame(frame->kind, frame->payload));
  }
}

// Judges the server's answer to the hello.
Result<ControlHelloOk> judge_hello_ok(ControlServerMsg msg, std::uint32_t our_version) {
  auto* ok = std::get_if<ControlServerMsg::HelloOk>(&msg.msg);
  if (ok == nullptr)
    return fail(ErrorKind::InvalidData,
                fmt::format("control peer answered the handshake with {} instead of HELLO_OK", debug_line(msg)));
  if (ok->hello_ok.control_version != our_version)
    return fail(ErrorKind::Unsupported,
                fmt::format("control peer (build {}) {}{}, this build speaks v{}",
                            quote_line(ok->hello_ok.build), "speaks control v", ok->hello_ok.control_version,
                            our_version));
  return std::move(ok->hello_ok);
}

}  // namespace

Result<void> LinkShutdown::shutdown_link() const {
  if (::shutdown(fd_.get(), SHUT_RDWR) != 0) return fail(Error::last_os());
  return {};
}

ControlMux::State::State(UniqueFd write_half, UniqueFd read_half, UniqueFd link_fd, UniqueFd reader_wake_fd,
                         UniqueFd leader_wake_fd, UniqueFd reader_set_fd, EventCallback callback, EventRoom room)
    : write_fd(std::move(write_half)),
      link(std::move(link_fd)),
      read_fd(std::move(read_half)),
      reader_wake(std::move(reader_wake_fd)),
      leader_wake(std::move(leader_wake_fd)),
      reader_set(std::move(reader_set_fd)),
      frames(read_fd.get()),
      on_event(std::move(callback)),
      event_room(std::move(room)) {}

Result<void> ControlMux::State::send(const ControlClientMsg& msg, std::uint64_t req_id,
                                     std::optional<Clock::time_point> deadline, ReplySlot* own) {
  Frame frame = WEXO_TRY(msg.to_frame());
  if (frame.payload.size() > MAX_FRAME) return fail(ErrorKind::InvalidData, "frame payload exceeds MAX_FRAME");
  const auto len = static_cast<std::uint32_t>(frame.payload.size());
  Outbox::Queued queued{{static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                         static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24), frame.kind},
                        std::move(frame.payload),
                        req_id,
                        deadline};
  std::vector<Outbox::Queued> batch;
  {
    auto out = outbox.lock();
    if (out.poisoned()) return fail(ErrorKind::Other, "control writer was poisoned");
    if (out->broken) return fail(down());
    out->frames.push_back(std::move(queued));
    if (out->writing) return {};  // the caller at work writes it, and reports a failure to its call
    out->writing = true;
    batch.swap(out->frames);
  }
  // This caller writes until the queue is empty; its own frame is in the first batch, alone (the
  // queue is empty while nobody writes).
  std::optional<Error> mine;
  bool broken = false;
  // The write found the server gone: the calls behind it lose the connection with it.
  bool lost = false;
  for (bool first = true;; first = false) {
    // Once a write has failed, perhaps inside a frame, nothing more goes out: the server would
    // read the next frame's bytes as the rest of that one.
    std::size_t written = 0;
    if (!broken) {
      auto [done, error] = write_out(batch, first ? own : nullptr);
      written = done;
      if (error) {
        alive = false;
        broken = true;
        lost = error->kind() == ErrorKind::ConnectionReset;
        if (first) {
          mine = *error;
        } else if (batch[written].req_id != 0) {
          fail_call(batch[written].req_id, *error);
        }
        ++written;
      }
    }
    for (std::size_t i = written; i < batch.size(); ++i)
      if (batch[i].req_id != 0)
        fail_call(batch[i].req_id, lost ? Error(ErrorKind::ConnectionReset, for_request(kLost, batch[i].req_id)) : down());
    batch.clear();
    auto out = outbox.lock();
    if (out.poisoned()) break;
    if (broken) out->broken = true;
    if (out->frames.empty()) {
      out->writing = false;
      break;
    }
    batch.swap(out->frames);
  }
  if (mine) return fail(std::move(*mine));
  return {};
}

std::pair<std::size_t, std::optional<Error>> ControlMux::State::write_out(const std::vector<Outbox::Queued>& batch,
                                                                         ReplySlot* own) {
  const std::chrono::nanoseconds stall(write_stall.load());
  protocol::WritePace pace(stall);
  // Two slices a frame, as many frames a write as the system takes.
  constexpr std::size_t kMaxFrames = 256;
  std::array<iovec, 2 * kMaxFrames> iov;
  std::array<bool, 2 * kMaxFrames> ends_frame;  // the slice is its frame's last
  std::size_t done = 0;  // frames written in full
  while (done < batch.size()) {
    const std::size_t count = std::min(batch.size() - done, kMaxFrames);
    std::size_t slices = 0;
    for (std::size_t i = done; i < done + count; ++i) {
      ends_frame[slices] = batch[i].payload.empty();
      iov[slices++] = {const_cast<unsigned char*>(batch[i].header.data()), batch[i].header.size()};
      if (!batch[i].payload.empty()) {
        ends_frame[slices] = true;
        iov[slices++] = {const_cast<char*>(batch[i].payload.data()), batch[i].payload.size()};
      }
    }
    iovec* cur = iov.data();
    std::size_t left = slices;
    std::size_t frame = done;  // the frame whose slices `cur` is in
    while (left > 0) {
      msghdr msg{};
      msg.msg_iov = cur;
      msg.msg_iovlen = left;
      const ssize_t n = ::sendmsg(write_fd.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The server has closed the connection (or reset it): it is lost, as a read finds it at
        // its end, and no longer a fault of this write.
        if (kind_of_errno(errno) == ErrorKind::ConnectionReset)
          return {frame, Error(ErrorKind::ConnectionReset, for_request(kLost, batch[frame].req_id))};
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {frame, Error::last_os()};
        // No room: the server has stopped reading, for now or for good. It gets the write stall
        // from the last byte it took, and no more than until the frame in progress is due.
        auto room = pace.wait(write_fd.get(), batch[frame].deadline);
        if (!room) return {frame, std::move(room).error()};
        if (*room == protocol::WritePace::Wait::Room) continue;
        if (*room == protocol::WritePace::Wait::Due)
          return {frame, Error(ErrorKind::TimedOut, "no whole frame written within the time allowed")};
        const std::uint64_t id = batch[frame].req_id;
        return {frame, Error(ErrorKind::TimedOut,
                             fmt::format("the server stopped reading {}: it took nothing more of it for {}",
                                         id != 0 ? fmt::format("control request {}", id) : std::string("a control frame"),
                                         proc::duration_text(stall)))};
      }
      if (n == 0) return {frame, Error(ErrorKind::WriteZero, "the frame could not be written in full")};
      pace.took();
      // Drop what was sent from the front; a partial send may stop inside any slice.
      auto sent = static_cast<std::size_t>(n);
      while (left > 0 && sent >= cur->iov_len) {
        sent -= cur->iov_len;
        if (ends_frame[static_cast<std::size_t>(cur - iov.data())]) {
          // The frame has gone out: its call's reply is due from now.
          if (own != nullptr && frame == 0) {
            own->sent();
          } else if (batch[frame].req_id != 0) {
            went_out(batch[frame].req_id);
          }
          ++frame;
        }
        ++cur;
        --left;
      }
      if (left > 0) {
        cur->iov_base = static_cast<char*>(cur->iov_base) + sent;
        cur->iov_len -= sent;
      }
    }
    done += count;
  }
  return {done, std::nullopt};
}

void ReplySlot::sent() {
  due.store(deadline_after(limit).value_or(Clock::time_point::max()).time_since_epoch().count(),
            std::memory_order_release);
}

bool ReplySlot::gone_out() const { return due.load(std::memory_order_acquire) != kNotOut; }

std::optional<Clock::time_point> ReplySlot::deadline() const {
  const Clock::time_point at{Clock::duration(due.load(std::memory_order_acquire))};
  if (at == Clock::time_point::max() || at == Clock::time_point{Clock::duration(kNotOut)}) return std::nullopt;
  return at;
}

std::pair<std::optional<Clock::time_point>, bool> ReplySlot::wait_until() const {
  if (!gone_out()) return {deadline_after(kReadSlice), false};
  return {deadline(), true};
}

bool ReplySlot::fill(ControlReply r, std::string b) {
  reply = std::move(r);
  blob = std::move(b);
  return state.exchange(kReady, std::memory_order_acq_rel) != kEmpty;
}

ReplySlot* ControlMux::State::take_entry(std::vector<PendingCall>& table, std::uint64_t req_id) {
  auto it = std::find_if(table.begin(), table.end(), [&](const PendingCall& c) { return c.id == req_id; });
  if (it == table.end()) return nullptr;
  ReplySlot* slot = it->slot;
  *it = table.back();
  table.pop_back();
  return slot;
}

std::uint32_t ControlMux::State::deliver(std::uint64_t req_id, ControlReply reply, std::string blob) {
  auto p = pending.lock();
  if (p.poisoned()) return 0;
  ReplySlot* slot = take_entry(*p, req_id);
  if (slot == nullptr) {
    log::write(log::Level::Trace, kTarget, "control reply for unknown req_id {}; dropping", req_id);
    return 0;
  }
  // Filled while the entry's removal is still hidden behind the lock, so that a caller who finds
  // its entry gone finds its reply (and the blob that came with it) in. The bit is read first:
  // once filled, the slot may be gone.
  const std::uint32_t bit = slot->bit;
  return slot->fill(std::move(reply), std::move(blob)) ? bit : 0;
}

void ControlMux::State::wake(std::uint32_t bits) {
  if (bits == 0) return;
  wake_word.fetch_add(1, std::memory_order_seq_cst);
  futex_wake(wake_word, INT_MAX, bits);
}

void ControlMux::State::went_out(std::uint64_t req_id) {
  auto p = pending.lock();
  if (p.poisoned()) return;
  auto it = std::find_if(p->begin(), p->end(), [&](const PendingCall& c) { return c.id == req_id; });
  // Gone: answered, or failed, already. The call itself looks at its deadline at its next
  // slice's end: nobody is woken for it.
  if (it != p->end()) it->slot->sent();
}

void ControlMux::State::fail_call(std::uint64_t req_id, const Error& error) {
  std::uint32_t bit = 0;
  {
    auto p = pending.lock();
    if (p.poisoned()) return;
    ReplySlot* slot = take_entry(*p, req_id);
    if (slot == nullptr) return;
    slot->failure = error;
    bit = slot->bit;
    if (!slot->fill(ControlReply{WireError{WireErrorKind::ConnectionReset, error.to_string()}}, {})) bit = 0;
  }
  wake(bit);
  // The call may be the one that leads, waiting on the socket for a reply that cannot come.
  signal(leader_wake.get());
}

bool ControlMux::State::awaited(std::uint64_t req_id) {
  auto p = pending.lock();
  if (p.poisoned()) return false;
  return std::any_of(p->begin(), p->end(), [&](const PendingCall& c) { return c.id == req_id; });
}

bool ControlMux::State::forget(std::uint64_t req_id) {
  auto p = pending.lock();
  if (p.poisoned()) return true;
  return take_entry(*p, req_id) != nullptr;
}

void ControlMux::State::fail_all(std::string_view reason) {
  alive = false;
  std::uint32_t sleepers = 0;
  {
    auto p = pending.lock();
    if (p.poisoned()) return;
    for (const PendingCall& c : *p) {
      ControlReply err{WireError{WireErrorKind::ConnectionReset, for_request(reason, c.id)}};
      const std::uint32_t bit = c.slot->bit;
      if (c.slot->fill(std::move(err), {})) sleepers |= bit;
    }
    p->clear();
  }
  wake(sleepers);
  signal(leader_wake.get());
}

void ControlMux::State::run_reader() {
  while (!stream_ended.load()) {
    const bool held = !may_read();
    // Calls that wait read for themselves; stand by until none does.
    if (const std::uint32_t calls = calls_waiting.load(); calls > 0) {
      if (!futex_wait(calls_waiting, calls, Clock::now() + kReaderStandBy) && take_turn()) {
        // Calls wait and none leads (its leader left without a successor, as after a failed
        // write): take in what has come, unless the holder of the events has no room, and ask
        // one of them to lead.
        if (!held) pump();
        release_turn();
      }
      continue;
    }
    if (held) {
      // The holder of the events has no room: the socket is left alone, and the server waits,
      // until the holder makes room, a call begins or the connection is closed.
      poll_until(reader_wake.get(), -1, std::nullopt);
      std::uint64_t count;
      (void)!::read(reader_wake.get(), &count, sizeof count);
      continue;
    }
    // No call waits, so the socket is unmuted, unless a call has begun since the look above: it
    // leads, and the last call to end unmutes the socket.
    std::array<epoll_event, 2> ready{};
    const int n = ::epoll_wait(reader_set.get(), ready.data(), static_cast<int>(ready.size()), -1);
    for (int i = 0; i < n; ++i) {
      if (ready[static_cast<std::size_t>(i)].data.fd == reader_wake.get()) {
        std::uint64_t count;
        (void)!::read(reader_wake.get(), &count, sizeof count);
      }
    }
    // A call that has begun meanwhile leads, and hands over what came.
    if (take_turn()) {
      pump();
      release_turn();
    }
  }

  {
    auto exited = reader_exited.lock();
    if (!exited.poisoned()) *exited = true;
  }
  reader_exited_cv.notify_all();
}

bool ControlMux::State::wait_reader_exit(std::chrono::nanoseconds patience) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(patience);
  auto exited = reader_exited.lock();
  if (exited.poisoned()) return false;
  return reader_exited_cv.wait_until(exited.native(), deadline, [&] { return *exited; });
}

bool ControlMux::State::take_turn() { return !turn.exchange(true, std::memory_order_acq_rel); }

void ControlMux::State::reader_listens(bool on) const {
  // Before the reader thread starts nobody sleeps in the set, whose socket entry is left as made
  // (listening). A call that skips the muting while the thread starts costs the thread a wake-up
  // at most.
  if (!reader_started.load()) return;
  // The socket stays in the set and is only muted: a muted entry does not wake the sleeper, and
  // unmuting a socket that has something to read wakes it at once.
  epoll_event ev{};
  ev.events = on ? std::uint32_t{EPOLLIN} : 0;
  ev.data.fd = read_fd.get();
  (void)::epoll_ctl(reader_set.get(), EPOLL_CTL_MOD, read_fd.get(), &ev);
}

void ControlMux::State::call_begins() {
  if (calls_waiting.fetch_add(1) == 0) reader_listens(false);
}

void ControlMux::State::call_ends() {
  if (calls_waiting.fetch_sub(1) == 1) reader_listens(true);
}

void ControlMux::State::release_turn() {
  turn.store(false, std::memory_order_seq_cst);
  // A follower that went to sleep while the turn was held needs a leader. It announces itself
  // before it looks at the turn, and the turn is let go before the table is looked at: one of
  // the two sees the other.
  std::uint32_t leader = 0;
  {
    auto p = pending.lock();
    if (p.poisoned()) return;
    for (const PendingCall& c : *p) {
      std::uint32_t following = ReplySlot::kFollowing;
      if (c.slot->state.compare_exchange_strong(following, ReplySlot::kLead, std::memory_order_seq_cst)) {
        leader = c.slot->bit;
        break;
      }
    }
  }
  wake(leader);
}

void ControlMux::State::end_stream(std::string_view reason) {
  fail_all(reason);
  stream_ended = true;
  // Let the callback go, so that a queue behind it sees its producer gone.
  on_event = nullptr;
  signal(reader_wake.get());
}

void ControlMux::State::refuse(std::string_view reason, Error why) {
  {
    auto kept = refusal.lock();
    if (!kept.poisoned() && !*kept) *kept = std::move(why);
  }
  end_stream(reason);
}

bool ControlMux::State::pump(const ReplySlot* mine, bool block, std::optional<Clock::time_point> until) {
  // The callers whose replies came in one read are woken together, once that read is handed
  // over (and before an event's callback, which may take its time).
  std::uint32_t sleepers = 0;
  struct WakeAtEnd {
    State& state;
    std::uint32_t& bits;
    ~WakeAtEnd() { state.wake(bits); }
  } wake_at_end{*this, sleepers};
  bool read = false;
  while (!stream_ended.load(std::memory_order_relaxed)) {
    if (!frames.ready()) {
      if (read || (mine != nullptr && mine->ready())) return true;
      wake(std::exchange(sleepers, 0));
      read = true;
    }
    auto frame = frames.try_next(block, until);
    if (!frame) {
      log::debug(kTarget, "control reader stopping: {}", frame.error().to_string());
      end_stream(kLost);
      break;
    }
    if (!*frame) return true;
    const std::uint8_t kind = (*frame)->kind;
    auto addressed = ControlServerMsg::check_frame(kind, (*frame)->payload);
    if (!addressed) {
      log::warn(kTarget, "control decode error: {}", addressed.error().to_string());
      refuse("control stream desynchronized",
             std::move(addressed.error()).context("the server sent a frame this client refused"));
      break;
    }
    // A frame for nobody costs no more than its bytes: its JSON is not read (nor judged).
    if (kind == CONTROL_EVENT && !on_event) continue;
    if ((kind == CONTROL_RESPONSE || kind == CONTROL_RESPONSE_BLOB) && !awaited(*addressed)) {
      log::write(log::Level::Trace, kTarget, "control reply for unknown req_id {}; dropping", *addressed);
      continue;
    }
    auto msg = ControlServerMsg::from_frame(kind, (*frame)->payload);
    if (!msg) {
      log::warn(kTarget, "control decode error: {}", msg.error().to_string());
      // A reply whose frame was whole leaves the stream in step however its content reads (too
      // deep, too large, or not what this client knows): the call it answers fails saying why,
      // and the others go on.
      if (*addressed != 0) {
        std::string what = fmt::format("the reply to control request {}", *addressed);
        if (json::is_too_deep(msg.error()))
          what += fmt::format(" nests deeper than the {} levels this client reads", json::Reader::kDepthBudget - 1);
        fail_call(*addressed, Error(msg.error()).context(what));
        continue;
      }
      refuse("control stream desynchronized",
             std::move(msg.error())
                 .context(kind == CONTROL_EVENT ? "the server sent an event this client refused"
                                                : "the server sent a frame this client refused"));
      break;
    }
    if (std::holds_alternative<ControlServerMsg::HelloOk>(msg->msg)) {
      log::warn(kTarget, "control peer sent a second HELLO_OK; dropping the connection");
      refuse("control peer re-sent its handshake",
             Error(ErrorKind::InvalidData, "the server answered the handshake a second time"));
      break;
    }
    if (auto* r = std::get_if<ControlServerMsg::Response>(&msg->msg)) {
      sleepers |= deliver(r->req_id, std::move(r->reply), {});
    } else if (auto* rb = std::get_if<ControlServerMsg::ResponseBlob>(&msg->msg)) {
      sleepers |= deliver(rb->req_id, std::move(rb->reply), std::move(rb->blob));
    } else if (auto* e = std::get_if<ControlServerMsg::Event>(&msg->msg)) {
      wake(std::exchange(sleepers, 0));
      on_event(std::move(e->event));
    }
  }
  return false;
}

bool ControlMux::State::wait_reply(ReplySlot& slot) {
  for (;;) {
    if (slot.ready()) return true;
    if (take_turn()) {
      // The leader: reads until its own reply is in.
      bool open = true, in_time = true;
      for (;;) {
        // Whole frames already read are handed over first. Then the socket is waited on: in a
        // read bounded by the receive time-out while the deadline is further off than that (one
        // system call where a wait and a read would be two), else in a poll to the deadline.
        // Looked at afresh each time: until the call's frame has gone out, a slice's end stands
        // in for the deadline, which counts only from then.
        const auto [deadline, out] = slot.wait_until();
        bool block = false;
        if (!frames.ready() && !slot.ready()) {
          const auto now = Clock::now();
          block = bounded_reads && (!deadline || *deadline - now > kReadSlice);
          if (!block) in_time = poll_until(read_fd.get(), leader_wake.get(), deadline) || !out;
        }
        open = pump(&slot, block, deadline);
        if (slot.ready() || !open || !in_time) break;
        if (block && out && deadline && Clock::now() >= *deadline) break;
      }
      release_turn();
      if (slot.ready()) return true;
      // A stream that has ended has failed every call it knew; this one came too late for it.
      return false;
    }
    // A follower: sleeps until the leader hands the reply over or asks this call to lead. It does
    // not spin first: on a busy machine the spinning takes the processor from the very threads
    // (the leader, the server) that it waits for.
    std::uint32_t expected = ReplySlot::kEmpty;
    if (!slot.state.compare_exchange_strong(expected, ReplySlot::kFollowing, std::memory_order_seq_cst)) return true;
    bool in_time = true;
    if (turn.load(std::memory_order_seq_cst)) {
      // The word is read before the slot: a wake-up for this call changes the word after the
      // slot, so the sleep either sees the change or is woken.
      for (std::uint32_t word = wake_word.load(); in_time && slot.state.load() == ReplySlot::kFollowing;
           word = wake_word.load()) {
        const auto [deadline, out] = slot.wait_until();
        in_time = futex_wait(wake_word, word, deadline, slot.bit) || !out;
      }
    }
    // Back to empty unless the reply came; asked to lead or not, the loop takes the turn if free.
    std::uint32_t now = slot.state.load();
    while (now != ReplySlot::kReady && !slot.state.compare_exchange_weak(now, ReplySlot::kEmpty)) {
    }
    if (now == ReplySlot::kReady) return true;
    if (!in_time) {
      // Asked to lead but out of time: the others still need a leader.
      if (now == ReplySlot::kLead && take_turn()) release_turn();
      return false;
    }
  }
}

ControlMux::ControlMux(std::shared_ptr<State> state)
    : state_(std::move(state)), reader_(std::make_unique<ReaderSlot>()) {}

ControlMux::ControlMux(ControlMux&&) noexcept = default;

ControlMux& ControlMux::operator=(ControlMux&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
    reader_ = std::move(other.reader_);
  }
  return *this;
}

ControlMux::~ControlMux() { close(); }

const ControlHelloOk& ControlMux::hello_ok() const { return state_->hello_ok; }

bool ControlMux::alive() const { return state_ && state_->alive.load(); }

std::optional<Error> ControlMux::refusal() const {
  if (!state_) return std::nullopt;
  auto kept = state_->refusal.lock();
  if (kept.poisoned()) return std::nullopt;
  return *kept;
}

Result<ControlMux> ControlMux::over_unix(UniqueFd socket, const ControlHello& hello, EventCallback on_event,
                                         std::chrono::nanoseconds handshake_limit, ReaderStart start, EventRoom room) {
  UniqueFd read_half = WEXO_TRY(duplicate(socket.get()));
  UniqueFd link_fd = WEXO_TRY(duplicate(socket.get()));
  UniqueFd reader_wake = WEXO_TRY(wake_up_fd());
  UniqueFd leader_wake = WEXO_TRY(wake_up_fd());
  UniqueFd reader_set = WEXO_TRY(reader_set_of(read_half.get(), reader_wake.get()));
  auto state = std::make_shared<State>(std::move(socket), std::move(read_half), std::move(link_fd),
                                       std::move(reader_wake), std::move(leader_wake), std::move(reader_set),
                                       std::move(on_event), std::move(room));
  // The hello is written and the answer read here, in waits that end with the handshake's limit:
  // a peer that never reads or never answers costs the caller that limit and no more.
  const auto due = deadline_after(handshake_limit);
  const auto no_answer = [&] {
    return Error(ErrorKind::TimedOut, fmt::format("control peer did not answer the handshake within {}",
                                                  proc::duration_text(handshake_limit)));
  };
  // On failure the callback goes with the state, never called.
  if (auto sent = state->send(ControlClientMsg{ControlClientMsg::Hello{hello}}, 0, due); !sent)
    return fail(sent.error().kind() == ErrorKind::TimedOut ? no_answer() : std::move(sent).error());
  state->take_turn();
  auto answer = read_answer(state->frames, state->read_fd.get(), due);
  if (!answer) return fail(std::move(answer).error());
  if (!*answer) return fail(no_answer());
  state->hello_ok = WEXO_TRY(judge_hello_ok(std::move(**answer), hello.control_version));
  // From now on the reads that wait do so in slices, so that a call looks at its deadline (and at
  // a failed write of its frame) now and then.
  const timeval slice{0, static_cast<suseconds_t>(std::chrono::microseconds(kReadSlice).count())};
  state->bounded_reads = ::setsockopt(state->read_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0;
  state->alive = true;
  // An event pushed right behind the answer (or a header announcing too much) may have come in
  // the same read; the socket will not announce it again, so it is handed over (or the stream
  // ended) now rather than when the next bytes come, which may be never.
  if (state->frames.ready()) state->pump();
  state->release_turn();

  ControlMux mux(std::move(state));
  if (start == ReaderStart::AtOnce) WEXO_TRY_VOID(mux.start_reader());
  return mux;
}

Result<void> ControlMux::start_reader() const {
  if (!state_) return fail(down());
  auto slot = reader_->lock();
  if (slot.poisoned()) return fail(ErrorKind::Other, "control reader slot was poisoned");
  // Once ended, the stream has let its callback go: a thread would have nothing to read.
  if (state_->reader_started.load() || state_->stream_ended.load()) return {};
  try {
    slot->emplace([state = state_] { state->run_reader(); });
  } catch (const std::system_error& e) {
    return fail(Error::os(e.code().value()));
  }
  // Named from here, so that the name is there when the client is handed out.
  (void)::pthread_setname_np((*slot)->native_handle(), kReaderThreadName);
  state_->reader_started = true;
  return {};
}

void ControlMux::room_made() const {
  if (state_) signal(state_->reader_wake.get());
}

Result<ControlResponse> ControlMux::call_full(const ControlRequest& request, std::string_view blob) const {
  return call_with_deadline(request, blob, request.default_deadline());
}

Result<ControlResponse> ControlMux::call_with_deadline(const ControlRequest& request, std::string_view blob,
                                                       std::chrono::nanoseconds deadline) const {
  // The call keeps the shared state alive for itself: a holder that closes and lets go of the
  // client while the call waits (a process on its way out) then fails the call instead of
  // pulling the state from under it.
  const std::shared_ptr<State> state = state_;
  if (!state || !state->alive.load()) return fail(down());
  const std::uint64_t id = state->next_id.fetch_add(1);
  if (log::enabled()) log::debug(kCallTarget, "#{} {}", id, debug(request));

  ReplySlot slot;
  slot.bit = std::uint32_t{1} << (id % 32);
  {
    auto p = state->pending.lock();
    if (p.poisoned()) return fail(ErrorKind::Other, "control request table was poisoned");
    p->push_back({id, &slot});
  }
  // Counted while it may read for the others, so that the reader thread stands by.
  struct Waiting {
    State& state;
    explicit Waiting(State& s) : state(s) { state.call_begins(); }
    ~Waiting() { state.call_ends(); }
  } waiting(*state);
  // The deadline is the reply's, counted from the moment the request has gone out in full,
  // however long a slow link takes to carry it; its write is bounded by the write stall instead.
  slot.limit = deadline;
  if (auto sent = state->send(ControlClientMsg::for_call(id, request, blob), id, std::nullopt, &slot); !sent) {
    // A reply handed to the slot meanwhile is dropped with it.
    state->forget(id);
    return fail(std::move(sent).error());
  }

  if (!state->wait_reply(slot)) {
    if (state->stream_ended.load() && state->forget(id)) return fail(down());
    if (state->forget(id)) {
      // Its time is up: the cancel goes out only if the socket has room for it at once.
      (void)state->send(ControlClientMsg{ControlClientMsg::Cancel{id}}, 0, Clock::now());
      return fail(ErrorKind::TimedOut,
                  fmt::format("control request {} timed out after {}", id, proc::duration_text(deadline)));
    }
    // The reply came as the deadline passed: its entry was gone, so it is in the slot.
  }
  // Another caller wrote this call's frame and found no room for it in time.
  if (slot.failure) return fail(std::move(*slot.failure));
  if (auto* err = std::get_if<WireError>(&slot.reply)) return fail(err->to_error());
  return ControlResponse{std::get<ReplyOk>(std::move(slot.reply)), std::move(slot.blob)};
}

void ControlMux::write_stall(std::chrono::nanoseconds stall) const {
  if (state_) state_->write_stall = stall.count();
}

void ControlMux::close() const {
  if (!state_ || state_->closed.exchange(true)) return;
  state_->fail_all("control connection closed by this client");
  if (auto shut = state_->link.shutdown_link(); !shut)
    log::write(log::Level::Trace, kTarget, "control link shutdown reported {}", shut.error().to_string());
  // The reader thread hears the end even while a call that is failing still mutes the socket, or
  // while it holds back for want of room for events.
  state_->reader_listens(true);
  signal(state_->reader_wake.get());

  auto slot = reader_->lock();
  if (slot.poisoned()) return;
  if (!state_->reader_started.load()) {
    // No thread will read the end, and none is started from now on: the stream ends here, and
    // lets its callback go, unless a call reads at this moment (it hears the end itself, or the
    // callback goes with the state).
    state_->reader_started = true;
    if (state_->take_turn()) {
      state_->end_stream("control connection closed by this client");
      state_->release_turn();
    }
    return;
  }
  if (!*slot) return;
  std::thread reader = std::move(**slot);
  slot->reset();
  if (state_->wait_reader_exit(kClosePatience)) {
    reader.join();
  } else {
    log::debug(kTarget, "control reader did not exit within {}; detaching it rather than blocking the caller",
               proc::duration_text(kClosePatience));
    reader.detach();
  }
}

}  // namespace wexo::clients
