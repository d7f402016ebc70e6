#include "clients/control_client.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/child.h"
#include "base/debug.h"
#include "base/log.h"
#include "clients/frame_reader.h"
#include "clients/futex.h"
#include "clients/queue.h"
#include "protocol/frame.h"

namespace wexo::daemon::control {

namespace {

constexpr std::string_view kCallTarget = "wexo::control";
constexpr std::string_view kTarget = "wexo_core::daemon::control";

using Clock = std::chrono::steady_clock;
using HandshakeResult = Result<ControlHelloOk>;
using HandshakeSender = clients::Sender<HandshakeResult, clients::OneSlot>;

// A close-on-exec duplicate numbered 3 or higher, so that it never lands on a standard stream.
Result<UniqueFd> duplicate(int fd) {
  UniqueFd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!dup) return fail(Error::last_os());
  return dup;
}

// One server message: the next frame, decoded.
Result<ControlServerMsg> read_msg(clients::FrameReader& frames) {
  auto frame = WEXO_TRY(frames.next());
  return ControlServerMsg::from_frame(frame.kind, std::string(frame.payload));
}

// Reads the server's answer to the hello and judges it.
HandshakeResult read_hello_ok(clients::FrameReader& frames, std::uint32_t our_version) {
  ControlServerMsg msg = WEXO_TRY(read_msg(frames));
  auto* ok = std::get_if<ControlServerMsg::HelloOk>(&msg.msg);
  if (ok == nullptr)
    return fail(ErrorKind::InvalidData,
                fmt::format("control peer answered the handshake with {} instead of HELLO_OK", debug(msg)));
  if (ok->hello_ok.control_version != our_version)
    return fail(ErrorKind::Unsupported,
                fmt::format("control peer (build {}) {}{}, this build speaks v{}", ok->hello_ok.build,
                            "speaks control v", ok->hello_ok.control_version, our_version));
  return std::move(ok->hello_ok);
}

// The reader thread: the handshake's answer first, then every frame until the connection ends.
void reader_main(std::shared_ptr<ClientInner> inner, UniqueFd read_half, EventCallback on_event,
                 HandshakeSender handshake, std::uint32_t our_version) {
  ::prctl(PR_SET_NAME, READER_THREAD_NAME, 0, 0, 0);

  // Every byte that arrives after the hello belongs to this thread, so it reads ahead: a burst
  // of replies costs one read.
  clients::FrameReader frames(read_half.get());
  HandshakeResult answer = read_hello_ok(frames, our_version);
  const bool opened = answer.has_value();
  if (opened) {
    inner->hello_ok = *answer;
    inner->alive = true;
  }
  handshake.send(std::move(answer));
  handshake.release();

  while (opened) {
    auto frame = frames.next();
    if (!frame) {
      log::debug(kTarget, "control reader stopping: {}", frame.error().to_string());
      inner->fail_all("control connection lost");
      break;
    }
    auto msg = ControlServerMsg::from_frame(frame->kind, std::string(frame->payload));
    if (!msg) {
      log::warn(kTarget, "control decode error: {}", msg.error().to_string());
      inner->fail_all("control stream desynchronized");
      break;
    }
    if (std::holds_alternative<ControlServerMsg::HelloOk>(msg->msg)) {
      log::warn(kTarget, "control peer sent a second HELLO_OK; dropping the connection");
      inner->fail_all("control peer re-sent its handshake");
      break;
    }
    if (auto* r = std::get_if<ControlServerMsg::Response>(&msg->msg)) {
      inner->deliver(r->req_id, std::move(r->reply), {});
    } else if (auto* rb = std::get_if<ControlServerMsg::ResponseBlob>(&msg->msg)) {
      inner->deliver(rb->req_id, std::move(rb->reply), std::move(rb->blob));
    } else if (auto* e = std::get_if<ControlServerMsg::Event>(&msg->msg)) {
      on_event(std::move(e->event));
    }
  }

  // Release the callback first, so that a queue behind it sees its producer gone.
  on_event = nullptr;
  read_half.reset();
  {
    auto exited = inner->reader_exited.lock();
    if (!exited.poisoned()) *exited = true;
  }
  inner->reader_exited_cv.notify_all();
}

}  // namespace

std::optional<Clock::time_point> deadline_after(std::chrono::nanoseconds limit) {
  const Clock::time_point now = Clock::now();
  if (limit > Clock::time_point::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

Result<void> LinkShutdown::shutdown_link() const {
  if (::shutdown(fd_.get(), SHUT_RDWR) != 0) return fail(Error::last_os());
  return {};
}

Result<void> ClientInner::send(const ControlClientMsg& msg) {
  Frame frame = WEXO_TRY(msg.to_frame());
  auto w = writer.lock();
  if (w.poisoned()) return fail(ErrorKind::Other, "control writer was poisoned");
  auto written = write_frame(w->get(), frame.kind, frame.payload);
  if (!written) alive = false;
  return written;
}

bool ReplySlot::fill(ControlReply r, std::string b) {
  reply = std::move(r);
  blob = std::move(b);
  return state.exchange(kReady, std::memory_order_acq_rel) == kSleeping;
}

bool ReplySlot::wait(std::optional<Clock::time_point> deadline) {
  auto ready = [this] { return state.load(std::memory_order_acquire) == kReady; };
  // A few round trips of a small frame over a local socket on a busy machine: long enough for a
  // server that answers at once, short enough that a slow one costs little. Yielding (rather than
  // sleeping at once) also leaves the reader thread and the server this processor, where the
  // kernel likes to wake them.
  constexpr auto kSpin = std::chrono::microseconds(200);
  Clock::time_point spin_until = Clock::now() + kSpin;
  if (deadline && *deadline < spin_until) spin_until = *deadline;
  if (clients::yield_until(ready, spin_until)) return true;
  std::uint32_t expected = kEmpty;
  if (!state.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel)) return true;
  for (;;) {
    const bool woken = clients::futex_wait(state, kSleeping, deadline);
    if (ready()) return true;
    if (!woken) return false;
  }
}

void ClientInner::deliver(std::uint64_t req_id, ControlReply reply, std::string blob) {
  ReplySlot* slot = nullptr;
  bool wake = false;
  {
    auto p = pending.lock();
    if (p.poisoned()) return;
    auto it = std::find_if(p->begin(), p->end(), [&](const PendingCall& c) { return c.id == req_id; });
    if (it == p->end()) {
      log::write(log::Level::Trace, kTarget, "control reply for unknown req_id {}; dropping", req_id);
      return;
    }
    slot = it->slot;
    *it = p->back();
    p->pop_back();
    // Filled while the entry's removal is still hidden behind the lock, so that a caller who
    // finds its entry gone finds its reply (and the blob that came with it) in.
    wake = slot->fill(std::move(reply), std::move(blob));
  }
  if (wake) clients::futex_wake(slot->state, 1);
}

bool ClientInner::forget(std::uint64_t req_id) {
  auto p = pending.lock();
  if (p.poisoned()) return true;
  auto it = std::find_if(p->begin(), p->end(), [&](const PendingCall& c) { return c.id == req_id; });
  if (it == p->end()) return false;
  *it = p->back();
  p->pop_back();
  return true;
}

void ClientInner::fail_all(std::string_view reason) {
  alive = false;
  std::vector<ReplySlot*> sleepers;
  {
    auto p = pending.lock();
    if (p.poisoned()) return;
    for (const PendingCall& c : *p) {
      ControlReply err{WireError{WireErrorKind::ConnectionReset, fmt::format("{} (request {})", reason, c.id)}};
      if (c.slot->fill(std::move(err), {})) sleepers.push_back(c.slot);
    }
    p->clear();
  }
  for (ReplySlot* slot : sleepers) clients::futex_wake(slot->state, 1);
}

bool ClientInner::wait_reader_exit(std::chrono::nanoseconds patience) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(patience);
  auto exited = reader_exited.lock();
  if (exited.poisoned()) return false;
  return reader_exited_cv.wait_until(exited.native(), deadline, [&] { return *exited; });
}

ControlClient::ControlClient(std::shared_ptr<ClientInner> inner, std::thread reader)
    : inner_(std::move(inner)), reader_(std::make_unique<ReaderSlot>(std::move(reader))) {}

ControlClient& ControlClient::operator=(ControlClient&& other) noexcept {
  if (this != &other) {
    close();
    inner_ = std::move(other.inner_);
    reader_ = std::move(other.reader_);
  }
  return *this;
}

ControlClient::~ControlClient() { close(); }

Result<ControlClient> ControlClient::over_unix(UniqueFd socket, const ControlHello& hello, EventCallback on_event,
                                               std::chrono::nanoseconds handshake_limit) {
  UniqueFd read_half = WEXO_TRY(duplicate(socket.get()));
  UniqueFd link_fd = WEXO_TRY(duplicate(socket.get()));
  auto inner = std::make_shared<ClientInner>(std::move(socket), std::move(link_fd));
  WEXO_TRY_VOID(inner->send(ControlClientMsg{ControlClientMsg::Hello{hello}}));

  // The answer is read on the reader thread, so that a peer that never answers costs the caller
  // only the handshake's limit: shutting the link down then ends the thread's read.
  auto [answered, answer] = clients::make_queue<HandshakeResult, clients::OneSlot>();
  std::thread reader;
  try {
    reader = std::thread(reader_main, inner, std::move(read_half), std::move(on_event), std::move(answered),
                         hello.control_version);
  } catch (const std::system_error& e) {
    return fail(Error::os(e.code().value()));
  }

  auto got = answer.recv_until(deadline_after(handshake_limit));
  if (got && *got) return ControlClient(std::move(inner), std::move(reader));

  (void)inner->link.shutdown_link();
  reader.join();
  if (!got && got.error() == clients::RecvError::TimedOut)
    return fail(ErrorKind::TimedOut, fmt::format("control peer did not answer the handshake within {}",
                                                 core::proc::duration_text(handshake_limit)));
  if (!got) return fail(ErrorKind::ConnectionReset, "control connection closed during the handshake");
  return fail(std::move(*got).error());
}

Result<ControlResponse> ControlClient::call_full(const ControlRequest& request, std::string_view blob) const {
  return call_with_deadline(request, blob, request.default_deadline());
}

Result<ControlResponse> ControlClient::call_with_deadline(const ControlRequest& request, std::string_view blob,
                                                          std::chrono::nanoseconds deadline) const {
  // The call keeps the shared state alive for itself: a holder that closes and lets go of the
  // client while the call waits (a process on its way out) then fails the call instead of
  // pulling the state from under it.
  const std::shared_ptr<ClientInner> inner = inner_;
  if (!inner || !inner->alive.load()) return fail(ErrorKind::ConnectionReset, "control connection is down");
  const std::uint64_t id = inner->next_id.fetch_add(1);
  if (log::enabled()) log::debug(kCallTarget, "#{} {}", id, debug(request));

  ReplySlot slot;
  {
    auto p = inner->pending.lock();
    if (p.poisoned()) return fail(ErrorKind::Other, "control request table was poisoned");
    p->push_back({id, &slot});
  }
  if (auto sent = inner->send(ControlClientMsg::for_call(id, request, blob)); !sent) {
    // A reply handed to the slot meanwhile is dropped with it.
    inner->forget(id);
    return fail(std::move(sent).error());
  }

  // The deadline counts from the moment the request is out.
  if (!slot.wait(deadline_after(deadline))) {
    if (inner->forget(id)) {
      (void)inner->send(ControlClientMsg{ControlClientMsg::Cancel{id}});
      return fail(ErrorKind::TimedOut,
                  fmt::format("control request {} timed out after {}", id, core::proc::duration_text(deadline)));
    }
    // The reply came as the deadline passed: its entry was gone, so it is in the slot.
  }
  if (auto* err = std::get_if<WireError>(&slot.reply)) return fail(err->to_error());
  return ControlResponse{std::get<ReplyOk>(std::move(slot.reply)), std::move(slot.blob)};
}

void ControlClient::close() const {
  if (!inner_) return;
  inner_->fail_all("control connection closed by this client");
  if (auto shut = inner_->link.shutdown_link(); !shut)
    log::write(log::Level::Trace, kTarget, "control link shutdown reported {}", shut.error().to_string());

  auto slot = reader_->lock();
  if (slot.poisoned() || !*slot) return;
  std::thread reader = std::move(**slot);
  slot->reset();
  if (inner_->wait_reader_exit(CLOSE_PATIENCE)) {
    reader.join();
  } else {
    log::debug(kTarget, "control reader did not exit within {}; detaching it rather than blocking the caller",
               core::proc::duration_text(CLOSE_PATIENCE));
    reader.detach();
  }
}

}  // namespace wexo::daemon::control
