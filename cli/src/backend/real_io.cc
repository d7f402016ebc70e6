// The backend's pane side: the pane-protocol client and what goes through it alone — listing,
// spawning, typing into and hanging up panes, reading a pane's replay (`capture`), typing a line
// at its shell and following it to the next prompt (`exec`), and running a command in a pane of
// its own (`run`).

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "advice.h"
#include "backend/exec_lock.h"
#include "backend/real.h"
#include "backend/replay.h"
#include "base/deadline.h"
#include "clients/pane_client.h"
#include "output_writer.h"
#include "protocol/pane/procs.h"
#include "records/pane_info.h"
#include "records/workspace_id.h"
#include "terminal/screen.h"
#include "terminal/terminal_modes.h"
#include "transcript.h"

namespace wexo::cli {
namespace {

using Clock = std::chrono::steady_clock;
using protocol::DaemonMsg;

// The size at which the client observes and spawns panes.
constexpr records::WinSize kPaneSize{120, 30, 8, 16};
// The replay's first message may keep us waiting this long for each of its reads, every later
// one only kReplayGap; a replay that never pauses ends at kReplayWhole.
constexpr std::chrono::milliseconds kReplayFirst = ReplayLimits{}.first;
constexpr std::chrono::milliseconds kReplayGap = ReplayLimits{}.gap;
constexpr std::chrono::seconds kReplayWhole = ReplayLimits{}.whole;
// How long a prompt that came back without the command-start mark is given before the line
// counts as never run.
constexpr std::chrono::milliseconds kSettle{750};
// How long the line editor is given to draw the first characters typed of the line, beyond the
// time their acknowledgement took.
constexpr std::chrono::milliseconds kTakenWait{1000};
// What a segment costs beyond its bytes: its record three times over (the list keeps up to as
// much room again spare, and copies itself when it grows) and the allocator's block around its
// bytes. So a flood of empty or one-byte messages is held to the same bound as one of large ones.
constexpr std::size_t kSegmentCost = 3 * sizeof(terminal::CaptureSegment) + 32;

bool expired(const Error& e) { return e.kind() == ErrorKind::WouldBlock || e.kind() == ErrorKind::TimedOut; }
bool closed(const Error& e) { return e.kind() == ErrorKind::UnexpectedEof; }

Error replay_too_long(std::chrono::seconds whole) {
  return Error(ErrorKind::TimedOut, fmt::format("the server's replay went on for more than {}s, longer than a "
                                                "scrollback takes even over a slow link",
                                                whole.count()))
      .context("reading the pane replay");
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Replaces the segments by the newest one, led by the sequences that put a fresh terminal into
// the state the older ones left (modes, alternate screen, keyboard-protocol stacks).
void keep_newest(std::vector<terminal::CaptureSegment>& segments) {
  if (segments.empty()) return;
  terminal::TerminalModes modes;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) modes.feed(std::span<const std::uint8_t>(segments[i].bytes));
  terminal::CaptureSegment newest = std::move(segments.back());
  segments.clear();
  const bool alternate = std::ranges::find(modes.modes, std::uint16_t{1049}) != modes.modes.end();
  terminal::Bytes prefix =
      modes.keyboard.rebuild_around(terminal::TerminalModes::bytes_for(modes.modes).value_or(terminal::Bytes{}), alternate);
  if (!prefix.empty()) newest.bytes.insert(newest.bytes.begin(), prefix.begin(), prefix.end());
  segments.push_back(std::move(newest));
}

}  // namespace

clients::PaneClient local_pane_client() {
  // This machine's server, out of reach, is told as the control connection tells it; a route's
  // failures say themselves where it broke.
  return std::move(clients::PaneClient::local().unreachable(std::string(kUnreachable)));
}

struct RealBackend::PaneSide {
  std::optional<clients::PaneClient> client;
  // The pane `run` spawned, held from `run_spawn` until `run_wait`; dropping it closes its
  // connection without a detach or a kill.
  struct RunningCommand {
    clients::PaneSession session;
    bool keep = false;
  };
  std::optional<RunningCommand> running;
};

void RealBackend::Drop::operator()(PaneSide* side) const { delete side; }

RealBackend::PaneSide& RealBackend::pane_side() {
  if (!panes_) panes_.reset(new PaneSide);
  return *panes_;
}

Result<const clients::PaneClient*> RealBackend::pane_client() {
  auto& client = pane_side().client;
  if (client) return &*client;
  auto target = WEXO_TRY(route());
  client.emplace(target ? clients::PaneClient::routed(std::move(*target)) : local_pane_client());
  return &*client;
}

Result<std::vector<records::PaneInfo>> RealBackend::list_panes() {
  const auto* panes = WEXO_TRY(pane_client());
  auto list = panes->list();
  if (!list) return fail(std::move(list.error()).context("asking the server for its running panes"));
  return list;
}

Result<void> RealBackend::send_input(std::uint64_t pane, std::string_view bytes) {
  const auto* panes = WEXO_TRY(pane_client());
  auto sent = panes->send_input(pane, bytes);
  if (!sent) return fail(std::move(sent.error()).context(fmt::format("sending input to pane %{}", pane)));
  return {};
}

Result<std::uint64_t> RealBackend::spawn_shell(const records::WorkspaceId& ws, const std::optional<std::string>& cwd) {
  const std::string owner = ws.to_string();
  const auto* panes = WEXO_TRY(pane_client());
  auto session = panes->spawn({.cwd = cwd ? std::optional<std::filesystem::path>(*cwd) : std::nullopt,
                               .size = {120, 30, 8, 16},
                               .shell = std::nullopt,
                               .owner = owner,
                               .workspace = owner});
  if (!session) return fail(std::move(session.error()).context("spawning a shell"));
  const std::uint64_t id = session->pane_id();
  WEXO_TRY_VOID(std::move(*session).detach());
  return id;
}

Result<protocol::PaneProcs> RealBackend::procs(std::uint64_t pane) {
  const auto* panes = WEXO_TRY(pane_client());
  return panes->procs(pane);
}

Result<void> RealBackend::kill_pane(std::uint64_t pane) {
  const auto* panes = WEXO_TRY(pane_client());
  auto killed = panes->kill(pane);
  if (!killed) return fail(std::move(killed.error()).context(fmt::format("hanging up pane %{}", pane)));
  return {};
}

Result<std::vector<terminal::CaptureSegment>> read_replay(clients::PaneSession& session, const ReplayLimits& limits) {
  std::vector<terminal::CaptureSegment> segments;
  std::size_t held = 0;
  records::WinSize size = kPaneSize;
  // The replay ends at the first quiet gap between messages, the end of the connection, live
  // output or the exit. A gap is silence before a message's first byte: up to `first` before the
  // first message, up to `gap` before each later one. A message that has begun is waited for
  // whole, pauses and all, however long its bytes take over a slow link; only a replay that
  // never pauses runs into `whole`, and a message still incomplete then fails the capture.
  const Clock::time_point end = Clock::now() + limits.whole;
  std::chrono::milliseconds quiet = limits.first;
  for (bool more = true; more;) {
    auto msg = session.recv_paced(quiet, end);
    if (!msg) {
      if (expired(msg.error()) && Clock::now() >= end) return fail(replay_too_long(limits.whole));
      if (expired(msg.error()) || closed(msg.error())) break;
      return fail(std::move(msg.error()).context("reading the pane replay"));
    }
    visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, DaemonMsg::Size>) {
            size = m.size;
          } else if constexpr (std::is_same_v<M, DaemonMsg::Snapshot>) {
            held += m.bytes.size() + kSegmentCost;
            segments.push_back({bytes_of(m.bytes), size});
          } else if constexpr (std::is_same_v<M, DaemonMsg::Output> || std::is_same_v<M, DaemonMsg::Exited>) {
            more = false;
          }
        },
        msg->msg);
    if (held > limits.held)
      return fail(Error(ErrorKind::InvalidData, fmt::format("the server's replay takes more than {} MiB to hold, more "
                                                            "than a capture can ever print",
                                                            limits.held >> 20))
                      .context("reading the pane replay"));
    if (more && Clock::now() >= end) return fail(replay_too_long(limits.whole));
    quiet = limits.gap;
  }
  return segments;
}

Result<std::vector<terminal::CaptureSegment>> RealBackend::capture(std::uint64_t pane, bool scrollback) {
  const auto* panes = WEXO_TRY(pane_client());
  auto session = panes->observe(pane, kPaneSize);
  if (!session) return fail(std::move(session.error()).context(fmt::format("observing pane %{}", pane)));
  auto segments = read_replay(*session);
  (void)std::move(*session).detach();
  if (!segments) return fail(std::move(segments.error()));
  std::erase_if(*segments, [](const terminal::CaptureSegment& s) { return s.bytes.empty(); });
  if (!scrollback) keep_newest(*segments);
  return segments;
}

namespace {

// What the replay at the start of an exec told of the pane's shell.
struct ReplaySeen {
  std::optional<DaemonMsg::Prompt> prompt;  // the latest prompt report
  bool ended = false;                       // the replay ended within the replay phase
  std::optional<ExecEnd::Variant> end;      // the exec ends here: the pane or its connection ended, or the
                                            // time-out passed
  std::optional<PromptInput::Held> held;    // what the command line holds, where it holds anything
};

// The replay that follows an observe: what the pane's shell is doing now. It ends at the first
// pause between messages (kReplayFirst of silence before the first message, kReplayGap later) or
// at live output; the phase ends after the first message to come in once kExecReplayPhase has
// passed, ended or not. A message that has begun is read whole, up to the limit of a replay that
// never pauses, and no later than the time-out: a replay that drips holds the exec no longer than
// the command would. A time-out of 0 keeps its meaning (the line is typed after the replay, and
// the time-out reported at once).
Result<ReplaySeen> read_exec_replay(clients::PaneSession& session, Deadline deadline,
                                    std::optional<std::uint64_t> timeout, records::WinSize& size, PromptInput& line) {
  ReplaySeen seen;
  const Clock::time_point began = Clock::now();
  const Clock::time_point phase_end = began + kExecReplayPhase;
  Clock::time_point limit = began + kReplayWhole;
  const bool timeout_bounds = deadline && timeout && *timeout > 0 && *deadline < limit;
  if (timeout_bounds) limit = *deadline;
  std::chrono::milliseconds quiet = kReplayFirst;
  for (;;) {
    auto msg = session.recv_paced(quiet, limit);
    if (!msg) {
      if (expired(msg.error()) && Clock::now() >= limit) {
        if (!timeout_bounds) return fail(replay_too_long(kReplayWhole));
        seen.end = ExecEnd::TimedOut{false, ExecEnd::TimedOut::Waiting::Replay};
      } else if (expired(msg.error())) {
        seen.ended = true;
        seen.held = line.held();
      } else if (closed(msg.error())) {
        seen.end = ExecEnd::Cut{false, {}};
      } else {
        return fail(std::move(msg.error()).context("reading the pane replay"));
      }
      return seen;
    }
    if (auto* s = get_if<DaemonMsg::Size>(&msg->msg)) {
      size = s->size;
      line.size(s->size);
    } else if (auto* snapshot = get_if<DaemonMsg::Snapshot>(&msg->msg)) {
      line.output(snapshot->bytes);
    } else if (auto* p = get_if<DaemonMsg::Prompt>(&msg->msg)) {
      seen.prompt = *p;
    } else if (auto* e = get_if<DaemonMsg::Exited>(&msg->msg)) {
      seen.end = ExecEnd::PaneExited{e->code};
      return seen;
    } else if (auto* o = get_if<DaemonMsg::Output>(&msg->msg)) {
      seen.ended = true;
      seen.held = line.held();
      // What the screen shows from here on, for the look at what typing draws.
      line.output(o->bytes);
      return seen;
    }
    if (Clock::now() >= phase_end) {
      seen.held = line.held();
      return seen;
    }
    quiet = kReplayGap;
  }
}

// How the exec ends before anything is typed, if what was seen calls for it.
std::optional<ExecEnd::Variant> refusal(const ReplaySeen& seen) {
  if (seen.end) return seen.end;
  // No report at all from a replay that had not ended says nothing of the shell: its reports
  // were still on their way behind the replay.
  if (!seen.prompt || !seen.prompt->active) return ExecEnd::NoPromptMarks{!seen.prompt && !seen.ended};
  if (!seen.prompt->at_prompt) return ExecEnd::NotAtPrompt{};
  if (seen.held) return ExecEnd::LineHeld{seen.held->shows, seen.held->text};
  return std::nullopt;
}

// Whether the server lists the pane, running, on a connection of its own: after another of its
// connections ended without a word of the pane's end, as a server restarted in place ends them.
// Asked within the call's `deadline` (each of the question's two steps, the connection and the
// answer, within half the time left); none when the server cannot be asked by then.
std::optional<bool> listed_running(const clients::PaneClient& client, std::uint64_t pane, Deadline deadline) {
  clients::PaneClient asked = client;
  if (deadline) {
    const auto left = std::chrono::floor<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() < 2) return std::nullopt;
    asked.answer_wait(std::min<std::chrono::milliseconds>(clients::kAnswerWait, left / 2));
  }
  auto panes = asked.list();
  if (!panes) return std::nullopt;
  return std::ranges::any_of(*panes, [&](const records::PaneInfo& p) { return p.pane_id == pane && p.alive; });
}

// The same, where a server that cannot be asked says nothing of it.
bool runs_on(const clients::PaneClient& client, std::uint64_t pane, Deadline deadline) {
  return listed_running(client, pane, deadline).value_or(false);
}

}  // namespace

Result<ExecResult> RealBackend::exec(std::uint64_t pane, std::string line, std::optional<std::uint64_t> timeout,
                                     bool inside) {
  const Clock::time_point began = Clock::now();
  // A time-out too far away to be represented means none.
  const Deadline deadline =
      timeout ? deadline_after(std::chrono::duration<std::uint64_t>(*timeout), began) : std::nullopt;
  // The lock is named after the machine's link, whichever of its names was typed.
  const std::optional<std::string> link = WEXO_TRY(link_key());
  // Before the pane is looked at: what is seen of it stays true only if no other exec holds the
  // lock, or takes it, until this one has it.
  const ExecLockMark mark = ExecLock::look(link, pane);

  const auto* panes = WEXO_TRY(pane_client());
  ExecResult result;
  result.size = kPaneSize;
  std::optional<clients::PaneSession> session;
  auto finish = [&](ExecEnd::Variant end) -> Result<ExecResult> {
    if (session) (void)std::move(*session).detach();
    // A connection that ended without the pane's end: the pane ended with it, unless the server's
    // list says that it runs on.
    if (holds_alternative<ExecEnd::Cut>(end) && !runs_on(*panes, pane, deadline)) end = ExecEnd::PaneExited{};
    result.end.value = std::move(end);
    return std::move(result);
  };
  ReplaySeen seen;
  // The pane's output from its latest prompt on, up to the moment the line is typed.
  std::optional<PromptInput> input;
  // Observes the pane, afresh, and reads its replay.
  auto look = [&]() -> Result<void> {
    if (session) (void)std::move(*session).detach();
    session.reset();
    auto observed = panes->observe(pane, kPaneSize);
    if (!observed) return fail(std::move(observed.error()).context(fmt::format("observing pane %{}", pane)));
    session.emplace(std::move(*observed));
    input.emplace(result.size);
    seen = WEXO_TRY(read_exec_replay(*session, deadline, timeout, result.size, *input));
    return {};
  };
  WEXO_TRY_VOID(look());
  // A pane that is busy only because another exec's line runs there is waited for below, as is
  // one whose command line holds what another exec has just typed there (its shell echoed the
  // line and has not yet said it runs it); this very command, run by the pane's own shell, never is.
  if (auto end = refusal(seen);
      end && (inside || !(holds_alternative<ExecEnd::NotAtPrompt>(*end) || holds_alternative<ExecEnd::LineHeld>(*end))))
    return finish(std::move(*end));

  // Where the pane's line waits on this very process, by the process trees of this machine's
  // panes: another machine's processes are not ours to compare.
  const auto on_itself = [&]() -> std::optional<std::vector<std::uint64_t>> {
    if (link) return std::nullopt;
    return wait_on_itself(pane, [&](std::uint64_t p) -> std::optional<protocol::PaneProcs> {
      // An answer is awaited until the time-out at most, and past it no more panes are asked
      // about: the walk ends with what it has.
      clients::PaneClient asking = *panes;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        asking.answer_wait(std::min(left, clients::kAnswerWait));
      }
      auto report = asking.procs(p);
      if (!report) return std::nullopt;
      return std::move(*report);
    });
  };
  // Before the lock is looked at: an exec that then finds this one waiting, or holding the pane,
  // sees where this one's turn goes.
  const std::optional<ExecTurn> turn = link ? std::nullopt : ExecTurn::announce(pane);

  // One exec at a time into the pane, from the look at its prompt to the prompt's return. The
  // lock is made only now that the pane has answered, and an exec goes on without one where it
  // cannot be made, as without a configuration directory.
  const auto unlocked = [&](const Error& why) {
    stdio::err(fmt::format("wexo: exec %{} goes on without the lock that keeps execs into one pane apart: {}\n", pane,
                           why.to_string()));
  };
  std::optional<ExecLock> lock;
  if (auto opened = ExecLock::open(link, pane); !opened) {
    unlocked(opened.error());
  } else {
    lock.emplace(std::move(*opened));
    // While another exec holds it, the pane is followed: the server's stream is read on, this very
    // command shows itself when the pane's own report comes late, and a pane that ends ends the wait,
    // as does a connection that fails: that ends the exec, whatever the lock.
    std::optional<ExecEnd::Variant> stop;
    std::optional<Error> broken;
    auto waited = lock->take(
        pane, deadline,
        [&](Clock::time_point due) {
          auto msg = session->recv(due);
          if (!msg) {
            if (expired(msg.error())) return true;
            if (closed(msg.error()))
              stop = ExecEnd::Cut{false, {}};
            else
              broken = std::move(msg.error())
                           .context(fmt::format("following pane %{} while another exec runs a line there", pane));
            return false;
          }
          if (auto* s = get_if<DaemonMsg::Size>(&msg->msg)) {
            result.size = s->size;
            input->size(s->size);
          } else if (auto* o = get_if<DaemonMsg::Output>(&msg->msg)) {
            input->output(o->bytes);
          } else if (auto* p = get_if<DaemonMsg::Prompt>(&msg->msg)) {
            seen.prompt = *p;
            if (inside && !p->at_prompt) stop = ExecEnd::NotAtPrompt{};
          } else if (auto* e = get_if<DaemonMsg::Exited>(&msg->msg)) {
            stop = ExecEnd::PaneExited{e->code};
          }
          return !stop;
        },
        // The holder's turn may end only once this process has: waiting for it would never end.
        [&] {
          auto through = on_itself();
          if (through) stop = ExecEnd::NotAtPrompt{std::move(*through)};
          return stop.has_value();
        });
    if (!waited) {
      unlocked(waited.error());
      lock.reset();
    } else if (*waited == ExecLock::Wait::TimedOut) {
      return finish(ExecEnd::TimedOut{false, ExecEnd::TimedOut::Waiting::OtherExec});
    } else if (*waited == ExecLock::Wait::Stopped) {
      if (broken) return fail(std::move(*broken));
      return finish(std::move(*stop));
    } else if (*waited == ExecLock::Wait::OnItself) {
      return finish(std::move(*stop));
    } else if (*waited == ExecLock::Wait::Taken && lock->changed_since(mark)) {
      // Another exec had its turn since the look: look again.
      WEXO_TRY_VOID(look());
    }
  }
  if (auto end = refusal(seen)) {
    // A pane busy with this very command, where the environment did not say so.
    if (auto* busy = get_if<ExecEnd::NotAtPrompt>(&*end); busy && !inside)
      if (auto through = on_itself()) busy->through = std::move(*through);
    return finish(std::move(*end));
  }

  // The line's output is counted from its first character typed.
  Transcript transcript;
  std::string_view rest = line;
  // Its first characters go alone, and the rest with its Enter only once the screen shows that
  // the line editor took them as text where its empty line was. Where the screen cannot tell
  // (more output since the prompt than is held, or a prompt on the alternate screen, where no
  // place is kept), and for a time-out of 0, which asks for no wait, the line goes at once.
  if (auto screen = input->screen(); screen && screen->emulator.cursor_place() && timeout != std::uint64_t{0}) {
    const std::size_t first = first_typed(line);
    const std::string typed = line.substr(0, first);
    TypedCheck check(std::move(*screen), typed);
    const Clock::time_point sent = Clock::now();
    WEXO_TRY_VOID(send_input(pane, typed));
    // The echo comes back the way the acknowledgement did: a slow link is given that time again.
    const Clock::time_point acked = Clock::now();
    const auto by_deadline = [&](Clock::time_point t) { return deadline ? std::min(t, *deadline) : t; };
    Clock::time_point due = by_deadline(acked + kTakenWait + (acked - sent));
    // A message still coming in then is the pane's output on its way over a slow link, and is
    // given as long as any answer is.
    const Clock::time_point arriving_due = by_deadline(acked + clients::kAnswerWait);
    for (;;) {
      // Messages that keep coming hold the look no longer than silence would.
      if (Clock::now() >= due) return finish(ExecEnd::NotTaken{typed, check.shows(), false});
      auto msg = session->recv(due);
      if (!msg) {
        const bool arriving = !session->output().buffered().empty();
        if (expired(msg.error()) && arriving && due < arriving_due) {
          due = arriving_due;
          continue;
        }
        if (expired(msg.error())) return finish(ExecEnd::NotTaken{typed, check.shows(), arriving});
        if (closed(msg.error())) return finish(ExecEnd::Cut{false, typed});
        return fail(std::move(msg.error()).context("following the command's output"));
      }
      if (auto* sz = get_if<DaemonMsg::Size>(&msg->msg)) {
        result.size = sz->size;
      } else if (auto* o = get_if<DaemonMsg::Output>(&msg->msg)) {
        transcript.output(o->bytes);
        check.output(o->bytes);
        if (check.taken()) break;
      } else if (auto* e = get_if<DaemonMsg::Exited>(&msg->msg)) {
        return finish(ExecEnd::PaneExited{e->code});
      }
    }
    rest.remove_prefix(first);
  }
  WEXO_TRY_VOID(send_input(pane, rest));

  // Following the line until the shell is back at its prompt.
  // The settle timer: armed when a prompt came back after a prompt-start mark but without the
  // command-start mark.
  bool settle = false;
  Clock::time_point settle_at{};
  auto follow = [&]() -> Result<ExecEnd::Variant> {
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (transcript.start()) settle = false;
      if (settle && now - settle_at >= kSettle) return ExecEnd::Finished{std::nullopt, false};
      if (deadline && now >= *deadline) return ExecEnd::TimedOut{transcript.start().has_value()};
      // The next message is due whole by the settle time or the deadline, whichever comes first;
      // a message still coming in then stays buffered for the next pass.
      std::optional<Clock::time_point> due;
      if (settle) due = settle_at + kSettle;
      if (deadline) due = std::min(due.value_or(Clock::time_point::max()), *deadline);
      auto msg = session->recv(due);
      if (!msg) {
        if (expired(msg.error())) continue;
        if (closed(msg.error())) return ExecEnd::Cut{true, {}};
        return fail(std::move(msg.error()).context("following the command's output"));
      }
      if (auto* s = get_if<DaemonMsg::Size>(&msg->msg)) {
        result.size = s->size;
      } else if (auto* o = get_if<DaemonMsg::Output>(&msg->msg)) {
        transcript.output(o->bytes);
      } else if (auto* e = get_if<DaemonMsg::Exited>(&msg->msg)) {
        return ExecEnd::PaneExited{e->code};
      } else if (auto* p = get_if<DaemonMsg::Prompt>(&msg->msg); p && p->at_prompt) {
        if (transcript.start() && transcript.end())
          return ExecEnd::Finished{p->last_exit ? p->last_exit : transcript.exit_code(), true};
        if (!transcript.start() && transcript.prompt() && !settle) {
          settle = true;
          settle_at = Clock::now();
        }
      }
    }
  };
  auto end = follow();
  if (!end) return fail(std::move(end.error()));
  Transcript::Cut cut = transcript.cut();
  result.output = std::move(cut.output);
  result.dropped = cut.dropped;
  return finish(std::move(*end));
}

std::optional<bool> RealBackend::pane_runs(std::uint64_t pane, Deadline deadline) {
  auto client = pane_client();
  if (!client) return std::nullopt;
  return listed_running(**client, pane, deadline);
}

Result<std::uint64_t> RealBackend::run_spawn(const std::vector<std::string>& cmd, const std::optional<std::string>& cwd,
                                             const std::optional<records::WorkspaceId>& ws, bool keep) {
  if (cmd.empty()) return fail(ErrorKind::InvalidInput, "run needs a command after `--`");
  records::ShellSpec shell{cmd.front(), std::vector<std::string>(cmd.begin() + 1, cmd.end()), false};
  std::optional<std::string> owner;
  if (ws) owner = ws->to_string();
  const auto* panes = WEXO_TRY(pane_client());
  auto session = panes->spawn({.cwd = cwd ? std::optional<std::filesystem::path>(*cwd) : std::nullopt,
                               .size = kPaneSize,
                               .shell = std::move(shell),
                               .owner = owner,
                               .workspace = owner});
  if (!session) return fail(std::move(session.error()).context(fmt::format("spawning `{}`", cmd.front())));
  const std::uint64_t id = session->pane_id();
  auto& running = pane_side().running;
  running.reset();
  running.emplace(PaneSide::RunningCommand{std::move(*session), keep});
  return id;
}

Result<std::optional<std::int32_t>> RealBackend::run_wait() {
  auto& held = pane_side().running;
  if (!held) return fail(ErrorKind::InvalidInput, "run_wait without a spawned command");
  PaneSide::RunningCommand running = std::move(*held);
  held.reset();
  std::optional<std::int32_t> code;
  for (;;) {
    auto msg = running.session.recv();
    if (!msg) {
      const std::uint64_t pane = running.session.pane_id();
      // The stream ended without the command's exit: where the pane runs on, the command still
      // runs in it, and no more of it reaches this process.
      const auto client = pane_client();
      if (closed(msg.error()) && client && runs_on(**client, pane, std::nullopt))
        msg.error() = Error(ErrorKind::ConnectionReset,
                            fmt::format("the server closed the connection while the command ran, and pane %{} still "
                                        "runs it — {} shows what it prints, {} stops it",
                                        pane, advice::command(machine_, fmt::format("capture %{}", pane)),
                                        advice::command(machine_, fmt::format("pane close %{}", pane))));
      return fail(std::move(msg.error()).context("streaming the command's output"));
    }
    if (auto* s = get_if<DaemonMsg::Snapshot>(&msg->msg)) {
      stdio::out(s->bytes);
    } else if (auto* o = get_if<DaemonMsg::Output>(&msg->msg)) {
      stdio::out(o->bytes);
    } else if (auto* e = get_if<DaemonMsg::Exited>(&msg->msg)) {
      code = e->code;
      break;
    }
  }
  if (running.keep) {
    WEXO_TRY_VOID(std::move(running.session).detach());
  } else {
    WEXO_TRY_VOID(std::move(running.session).kill());
  }
  return code;
}

}  // namespace wexo::cli
