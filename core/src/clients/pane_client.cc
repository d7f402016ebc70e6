/*
 * Talks to a pane server over a socket: plain requests each get a connection of their own, while
 * spawning or observing a pane hands the open connection to the caller as a session. A request
 * goes through the same steps: open the connection (with a route negotiation when the target is
 * routed), write the request, then start a fresh time limit for the answer. Sessions read through
 * a buffer that may hold part of a message or several, so the bytes that came in with the first
 * answer must stay with the session. A session holds two descriptors of one socket, one for
 * reading and one for writing, and the connection ends only when both are closed.
 */
#include "clients/pane_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/debug.h"
#include "clients/pane_client_internal.h"
#include "json/reader.h"
#include "local_server/housekeeping.h"
#include "protocol/pane/client_msg.h"
#include "protocol/frame.h"
#include "protocol/pane/pane_connect.h"
#include "protocol/route/route.h"

namespace wexo::clients {

using protocol::ClientMsg;
using protocol::DaemonMsg;
using protocol::kFrameHeader;
using protocol::MAX_FRAME;
using protocol::OwnedSpawn;
using protocol::PaneProcs;
using protocol::RouteAction;
using protocol::RouteChannel;
using protocol::RouteHeader;
using records::DaemonVersion;
using records::PaneInfo;
using records::WinSize;

namespace {

// The kind of the server's Error message: the only first answer that refuses an observation.
constexpr std::uint8_t kErrorKind = 8;

// "15s", or "250ms" for a wait of no whole seconds.
std::string wait_text(std::chrono::milliseconds wait) {
  // Whole seconds read better, but 1500 ms is given as "1500ms" rather than cut to "1s".
  if (wait.count() % 1000 == 0) return fmt::format("{}s", wait.count() / 1000);
  return fmt::format("{}ms", wait.count());
}

// A time limit can surface as either kind, so callers that word a time-out test for both.
bool expired(const Error& e) { return e.kind() == ErrorKind::WouldBlock || e.kind() == ErrorKind::TimedOut; }

Error no_answer(std::string_view label, std::chrono::milliseconds wait) {
  return Error(ErrorKind::TimedOut, fmt::format("no answer to {} within {}", label, wait_text(wait)));
}

Error unexpected(std::string_view label, const DaemonMsg& msg) {
  return Error(ErrorKind::InvalidData, fmt::format("unexpected daemon reply to {}: {}", label, debug_line(msg)));
}

// The accepted answer `A` of a plain request; the server's Error becomes its text.
template <class A>
Result<A> expect(DaemonMsg msg, std::string_view label) {
  if (auto* a = get_if<A>(&msg.msg)) return std::move(*a);
  if (auto* e = get_if<DaemonMsg::Error>(&msg.msg)) return fail(e->to_error());
  return fail(unexpected(label, msg));
}

// Here the wait is the longest pause allowed in the server's reading, not the time the whole
// request took.
Error stalled(std::string_view label, std::chrono::milliseconds wait) {
  return Error(ErrorKind::TimedOut, fmt::format("the server stopped reading the {} request: it took nothing more of it for {}",
                                                label, wait_text(wait)));
}

// The copy shares the socket with the original but is closed separately, and close-on-exec keeps
// it out of programs started later.
Result<UniqueFd> duplicate(int fd) {
  const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return fail(Error::last_os());
  return UniqueFd(d);
}

// The buffer must hold at least four bytes. The length is little-endian: bytes 05 01 00 00 give 5
// + 256 = 261. Each char goes through unsigned char first, since a signed 0x80 would otherwise
// spread ones over the higher bytes.
std::uint32_t length_at(const std::string& b) {
  return std::uint32_t{static_cast<unsigned char>(b[0])} | std::uint32_t{static_cast<unsigned char>(b[1])} << 8 |
         std::uint32_t{static_cast<unsigned char>(b[2])} << 16 | std::uint32_t{static_cast<unsigned char>(b[3])} << 24;
}

// The length is judged as soon as its four bytes are in, as the frame layer does: a server that
// announces too much and sends nothing more fails at once instead of leaving us waiting.
Result<void> check_length(const std::string& buffer) {
  // Fewer than four bytes pass as good so far, so readers repeat the check after each read.
  if (buffer.size() >= 4 && length_at(buffer) > MAX_FRAME)
    return fail(ErrorKind::InvalidData, "frame payload exceeds MAX_FRAME");
  return {};
}

}  // namespace

// ---- PaneOutput ----

Result<bool> PaneOutput::fill(std::size_t max, Deadline deadline) {
  // Appends what one read brings, at most max bytes, and returns false at the end of the stream.
  // With a deadline it first waits for the socket to become readable; without one the read itself
  // blocks for as long as it takes.
  if (deadline && !WEXO_TRY(wait_readable(reader_.get(), *deadline)))
    return fail(ErrorKind::TimedOut, "no whole message within the time allowed");
  // The buffer is lengthened before the read and cut back to what really came, on failure too;
  // otherwise the filler bytes would later be taken for part of a frame.
  const std::size_t had = buffer_.size();
  buffer_.resize(had + max);
  for (;;) {
    const ssize_t n = ::read(reader_.get(), buffer_.data() + had, max);
    if (n >= 0) {
      buffer_.resize(had + static_cast<std::size_t>(n));
      return n > 0;
    }
    if (errno == EINTR) continue;
    // The error is taken before anything else runs that might change errno.
    Error e = Error::last_os();
    buffer_.resize(had);
    return fail(std::move(e));
  }
}

Result<DaemonMsg> PaneOutput::recv(Deadline deadline) { return next(deadline, std::nullopt); }

Result<DaemonMsg> PaneOutput::recv_paced(std::chrono::milliseconds quiet, Deadline deadline) {
  return next(deadline, quiet);
}

// Serves a whole frame from the buffer before it reads again, so messages that arrived in one read
// come out in successive calls without touching the socket.
Result<DaemonMsg> PaneOutput::next(Deadline deadline, std::optional<std::chrono::milliseconds> quiet) {
  for (;;) {
    WEXO_TRY_VOID(check_length(buffer_));
    if (buffer_.size() >= kFrameHeader) {
      const std::uint32_t len = length_at(buffer_);
      const std::size_t whole = kFrameHeader + len;
      if (buffer_.size() >= whole) {
        const auto kind = static_cast<std::uint8_t>(buffer_[4]);
        std::string payload;
        if (buffer_.size() == whole) {
          // The common case of a large frame: hand the buffer itself over instead of copying it.
          buffer_.erase(0, kFrameHeader);
          // The exchange leaves the buffer definitely empty, which the next call relies on to see
          // that it stands between two messages.
          payload = std::exchange(buffer_, std::string());
        } else {
          payload.assign(buffer_, kFrameHeader, len);
          buffer_.erase(0, whole);
        }
        return DaemonMsg::from_frame(kind, std::move(payload));
      }
    }
    // Worked out anew on each pass. With a quiet limit of 200 ms and a deadline 5 s away, an empty
    // buffer waits 200 ms; once three bytes of a frame are in, only the 5 s count, and without a
    // deadline the rest is awaited with no limit.
    Deadline until = deadline;
    // A silence ends a stream of messages only between them: inside one, the rest is still owed.
    if (const Deadline pause_ends = quiet && buffer_.empty() ? deadline_after(*quiet) : std::nullopt)
      until = deadline ? std::min(*deadline, *pause_ends) : pause_ends;
    if (!WEXO_TRY(fill(kRecvChunk, until)))
      return fail(ErrorKind::UnexpectedEof, "the daemon closed the pane connection");
  }
}

// ---- PaneSession ----

Result<void> PaneSession::send_and_close(const ClientMsg& msg) {
  // The write's result is kept while both descriptors are closed, so the session is over even when
  // the message could not be sent.
  auto sent = msg.encode(stream_.get());
  stream_.reset();
  output_ = PaneOutput();
  return sent;
}

// Callable only on a session being given up, since its descriptors are gone afterwards.
Result<void> PaneSession::kill() && { return send_and_close(ClientMsg{ClientMsg::Kill{pane_id_}}); }

Result<void> PaneSession::detach() && { return send_and_close(ClientMsg{ClientMsg::Detach{}}); }

// Looks at the header of the first frame to tell a refusal from an acceptance, without consuming
// it.
Result<PaneSession> PaneSession::checked(UniqueFd stream, std::string_view label, std::uint64_t pane_id,
                                         Deadline deadline) {
  UniqueFd reader = WEXO_TRY(duplicate(stream.get()));
  // The session is built before the check so that whatever the check reads lands in its own
  // buffer, even a partial header, and the caller's first receive finds it there.
  PaneSession session(PaneOutput(std::move(reader), {}), pane_id, std::move(stream));
  PaneOutput& out = session.output_;
  // The length is checked as soon as it is in, whether the header comes a byte at a time or
  // with more in one read.
  for (;;) {
    WEXO_TRY_VOID(check_length(out.buffer_));
    if (out.buffer_.size() >= kFrameHeader) break;
    auto more = out.fill(kCheckChunk, deadline);
    // Silence until the deadline means the server took the request.
    if (!more && expired(more.error())) return session;
    if (!more) return fail(std::move(more).error());
    if (!*more)
      return fail(ErrorKind::UnexpectedEof,
                  fmt::format("the daemon closed the connection without answering {} for pane {}", label, pane_id));
  }
  // Any other kind means the request was accepted; the frame stays buffered as the session's first
  // message.
  if (static_cast<std::uint8_t>(out.buffer_[4]) != kErrorKind) return session;
  // The header alone says it is a refusal, so if the rest does not arrive or cannot be read, the
  // caller still gets a refusal, only without the server's text.
  auto msg = out.recv(deadline);
  if (!msg) return fail(ErrorKind::Other, fmt::format("daemon refused {} for pane {}", label, pane_id));
  if (auto* e = get_if<DaemonMsg::Error>(&msg->msg))
    return fail(e->to_error().context(fmt::format("daemon refused {}", label)));
  return fail(unexpected(label, *msg));
}

// ---- PaneClient ----

Deadline PaneClient::answer_deadline() const {
  // A wait of zero means no limit. The limit counts from the moment of the call, so each phase
  // asks for its own.
  if (wait_.count() == 0) return std::nullopt;
  return deadline_after(wait_);
}

// One deadline covers connecting and negotiating: with 15 s allowed, a connect that takes 4 s
// leaves 11 s for the route.
Result<UniqueFd> PaneClient::open(Deadline deadline) const {
  auto stream = [&] {
    if (auto* s = std::get_if<SocketTarget>(&target_)) return protocol::connect_to(s->path, deadline);
    return protocol::connect(deadline);
  }();
  if (!stream && !unreachable_.empty()) return fail(local_server::unreachable(std::move(stream.error()), unreachable_));
  if (!stream || !std::holds_alternative<RoutedTarget>(target_)) return stream;
  const auto& routed = std::get<RoutedTarget>(target_);
  const RouteHeader header{routed.target, std::nullopt, RouteChannel::Pane, RouteAction::Forward};
  // The route has to be agreed before the request's first byte, on the same stream.
  WEXO_TRY(protocol::negotiate(stream->get(), header, routed.responders, deadline));
  return stream;
}

Result<void> PaneClient::send_request(int fd, const ClientMsg& request, std::string_view label) const {
  // The answer's wait starts once the request is out, and the write is bounded by the server's
  // pauses instead: a long request over a slow link takes as long as the link needs.
  auto sent = wait_.count() == 0 ? request.encode(fd) : request.encode_paced(fd, wait_);
  if (!sent && expired(sent.error())) return fail(stalled(label, wait_));
  return sent;
}

Result<DaemonMsg> PaneClient::ask(const ClientMsg& request, std::string_view label) const {
  UniqueFd conn = WEXO_TRY(open(answer_deadline()));
  WEXO_TRY_VOID(send_request(conn.get(), request, label));
  const Deadline deadline = answer_deadline();
  // Without a deadline this read blocks until the server answers or the connection ends.
  auto frame = deadline ? protocol::read_frame_until(conn.get(), *deadline) : protocol::read_frame(conn.get());
  if (!frame && expired(frame.error())) return fail(no_answer(label, wait_));
  if (!frame) return fail(std::move(frame).error());
  auto answer = DaemonMsg::from_frame(frame->kind, std::move(frame->payload));
  // Only the memory limit's error gets the request's name added; other decoding errors go back as
  // they are.
  if (!answer && json::is_memory_exceeded(answer.error()))
    return fail(std::move(answer.error()).context(fmt::format("the answer to {}", label)));
  return answer;
}

Result<std::vector<PaneInfo>> PaneClient::list() const {
  auto answer = WEXO_TRY(ask(ClientMsg{ClientMsg::List{}}, "List"));
  return std::move(WEXO_TRY(expect<DaemonMsg::PaneList>(std::move(answer), "List")).panes);
}

Result<PaneProcs> PaneClient::procs(std::uint64_t pane_id) const {
  auto answer = WEXO_TRY(ask(ClientMsg{ClientMsg::QueryProcs{pane_id}}, "QueryProcs"));
  return std::move(WEXO_TRY(expect<DaemonMsg::Procs>(std::move(answer), "QueryProcs")).procs);
}

Result<DaemonVersion> PaneClient::version() const {
  auto answer = WEXO_TRY(ask(ClientMsg{ClientMsg::Version{}}, "Version"));
  return std::move(WEXO_TRY(expect<DaemonMsg::Version>(std::move(answer), "Version")).version);
}

Result<void> PaneClient::send_input(std::uint64_t pane_id, std::string_view bytes) const {
  auto answer = WEXO_TRY(ask(ClientMsg{ClientMsg::SendInput{pane_id, std::string(bytes)}}, "SendInput"));
  // The acknowledgement carries nothing the caller needs, but waiting for it lets a server's
  // refusal reach the caller.
  WEXO_TRY(expect<DaemonMsg::InputAck>(std::move(answer), "SendInput"));
  return {};
}

Result<PaneSession> PaneClient::spawn(const SpawnOptions& o) const {
  OwnedSpawn request{o.cwd, o.size, o.shell, o.owner, o.workspace, std::nullopt, false};
  UniqueFd stream = WEXO_TRY(open(answer_deadline()));
  WEXO_TRY_VOID(send_request(stream.get(), ClientMsg{ClientMsg::Spawn{std::move(request)}}, "Spawn"));
  const Deadline deadline = answer_deadline();
  UniqueFd reader = WEXO_TRY(duplicate(stream.get()));
  // The pane's id is not known before the answer, so 0 stands in until the Spawned message
  // supplies it. Reading through the session keeps any output that arrives right behind that
  // message.
  PaneSession session(PaneOutput(std::move(reader), {}), 0, std::move(stream));
  auto answer = session.recv(deadline);
  if (!answer && expired(answer.error())) return fail(no_answer("Spawn", wait_));
  if (!answer) return fail(std::move(answer).error());
  if (auto* s = get_if<DaemonMsg::Spawned>(&answer->msg)) {
    session.pane_id_ = s->pane_id;
    return session;
  }
  if (auto* e = get_if<DaemonMsg::Error>(&answer->msg))
    return fail(e->to_error().context("daemon refused Spawn"));
  return fail(unexpected("Spawn", *answer));
}

Result<PaneSession> PaneClient::observe(std::uint64_t pane_id, WinSize size) const {
  UniqueFd stream = WEXO_TRY(open(answer_deadline()));
  WEXO_TRY_VOID(send_request(stream.get(), ClientMsg{ClientMsg::Observe{pane_id, size}}, "Observe"));
  // With a wait of zero there is no silence to count as acceptance, so this returns only once the
  // server sends something or the connection ends.
  return PaneSession::checked(std::move(stream), "Observe", pane_id, answer_deadline());
}

// Success does not prove that the server has handed over: an answer that fails to come within the
// deadline also counts. Failing to connect or to write the request is still an error.
Result<void> PaneClient::hand_off(std::string_view executable) const {
  UniqueFd conn = WEXO_TRY(open(answer_deadline()));
  WEXO_TRY_VOID(send_request(conn.get(), ClientMsg{ClientMsg::Handoff{std::filesystem::path(executable)}}, "Handoff"));
  const Deadline deadline = answer_deadline();
  // A server that takes the hand-off goes away instead of answering: no answer, or one that
  // cannot be read, counts as taken.
  auto frame = deadline ? protocol::read_frame_until(conn.get(), *deadline) : protocol::read_frame(conn.get());
  if (!frame) return {};
  auto answer = DaemonMsg::from_frame(frame->kind, std::move(frame->payload));
  if (!answer) return {};
  if (auto* e = get_if<DaemonMsg::Error>(&answer->msg)) return fail(e->to_error());
  // A readable answer is a failure whatever it says, since a server that accepts sends none.
  return fail(unexpected("Handoff", *answer));
}

Result<void> PaneClient::kill(std::uint64_t pane_id) const {
  UniqueFd conn = WEXO_TRY(open(answer_deadline()));
  // No answer is read, so success means only that the request was written, not that the pane has
  // ended or even existed.
  return send_request(conn.get(), ClientMsg{ClientMsg::Kill{pane_id}}, "Kill");
}

}  // namespace wexo::clients
