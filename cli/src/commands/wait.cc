#include "commands/wait.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "advice.h"
#include "base/debug.h"
#include "base/deadline.h"
#include "commands/pane.h"
#include "commands/replies.h"
#include "dispatch.h"
#include "json/value.h"
#include "output_writer.h"
#include "protocol/pane/procs.h"
#include "records/session_state.h"
#include "report.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;
using Clock = std::chrono::steady_clock;

// In the order of `WaitState`.
constexpr std::array<Choice, 7> kStates{{
    {"idle"},
    {"working"},
    {"waiting"},
    {"done"},
    {"no-agent",
     "Nothing is reporting agent status in this pane — a plain shell, or an agent whose hooks are not installed. "
     "Watch `Free` for those"},
    {"free",
     "The pane is back to its bare shell: the foreground command has exited. Costs one extra request per poll, so it "
     "is only checked when asked for"},
    {"exit"},
}};

constexpr std::array kArgs{
    positional<&WaitArgs::target>("%PANE", "Pane to watch; defaults to $WEXO_PANE inside a wexo shell"),
    option<&WaitArgs::until>("until", "STATE,…", "States that end the wait; `free` waits for a plain command to finish",
                             {.flags = kCommaList, .default_text = "waiting done exit", .choices = kStates}),
    option<&WaitArgs::timeout>("timeout", "SECS",
                               "Give up after this many seconds, with exit code 124 (the `timeout(1)` convention, so "
                               "scripts can tell \"not yet\" from \"broken\")"),
    flag<&WaitArgs::changed>("changed",
                             "Ignore the state the pane was already in — only wake on a state it moved into after the "
                             "wait began; with `free`, wait until something has actually run (use this after `send`)"),
    option<&WaitArgs::interval>("interval", "MS", "Poll every this many milliseconds",
                                {.default_text = "500", .min = 50, .max = 3600000}),
};

std::string_view state_name(WaitState s) { return kStates[static_cast<std::size_t>(s)].name; }

WaitState from_agent(records::AgentStatus s) { return static_cast<WaitState>(static_cast<std::uint8_t>(s)); }

// One free test's answer.
struct FreeVerdict {
  enum Kind : std::uint8_t { Free, Busy, Unknown } kind;
  std::string reason{};  // for Unknown
};

// `machine` is the `-m` name, which the reasons name where they speak of the server's machine.
FreeVerdict free_verdict(const protocol::PaneProcs& report, const std::optional<std::string>& machine) {
  const bool tree_free = !report.procs.empty() &&
                         std::ranges::all_of(report.procs, [](const protocol::ProcEntry& p) { return p.depth == 0; });
  if (!report.context) {
    if (report.procs.empty())
      return {FreeVerdict::Unknown,
              "this server is too old to say where the pane's session lives, and its process tree came back empty"};
    return {tree_free ? FreeVerdict::Free : FreeVerdict::Busy};
  }
  const protocol::PaneContext& ctx = *report.context;
  if (!ctx.remote && ctx.local_pty) {
    if (tree_free || ctx.at_prompt == true) return {FreeVerdict::Free};
    if (report.procs.empty() && !ctx.at_prompt)
      return {FreeVerdict::Unknown,
              fmt::format("the pane's process tree came back empty and its shell has sent no prompt marks, so there "
                          "is nothing here to read freeness off — check {} on this pane",
                          advice::command(machine, "procs"))};
    return {FreeVerdict::Busy};
  }
  // The session lives elsewhere: the local tree describes this end of the connection at most.
  const std::string place =
      ctx.remote ? fmt::format("connected to {}", ctx.remote->target)
                 : fmt::format("not backed by a pty on {}", advice::place(machine));
  const bool tree_counts = ctx.remote.has_value() && ctx.local_pty;
  if (ctx.at_prompt == true) return {FreeVerdict::Free};
  if (tree_counts && tree_free) return {FreeVerdict::Free};
  if (ctx.at_prompt == false && ctx.remote_prompt_seen) return {FreeVerdict::Busy};
  return {FreeVerdict::Unknown,
          fmt::format("this pane is {}, so its local process tree describes this end of the connection, not what is "
                      "running on the far one — and the far shell has sent no prompt mark, so nothing here can tell an "
                      "idle remote prompt from a running remote command. Install wexo's shell integration on the "
                      "remote host, or wait on something observable from here (`--until exit`, or an agent status)",
                      place)};
}

// Sleeps until `until` on the monotonic clock, resuming after interruptions.
void sleep_until(Clock::time_point until) {
  const auto since_epoch = until.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

class Wait {
 public:
  Wait(const WaitArgs& args, std::uint64_t pane, Session& session) : args_(args), pane_(pane), session_(session) {
    free_enabled_ = awaited(WaitState::Free);
    free_only_ = free_enabled_ && std::ranges::all_of(args.until, [](WaitState s) {
                   return s == WaitState::Free || s == WaitState::Exit;
                 });
  }

  Result<Outcome> run() {
    const Clock::time_point start = Clock::now();
    // A time-out too large for the clock means no deadline at all.
    deadline_ =
        args_.timeout ? deadline_after(std::chrono::duration<std::uint64_t>(*args_.timeout), start) : std::nullopt;
    auto outcome = rounds();
    if (!outcome) return fail(cut(std::move(outcome.error())));
    return outcome;
  }

 private:
  Result<Outcome> rounds() {
    const Deadline& deadline = deadline_;
    const auto interval = std::chrono::milliseconds(static_cast<std::int64_t>(args_.interval));
    for (;;) {
      WEXO_TRY_VOID(observe());
      if (awaited(observed_) && (changed_ || !args_.changed)) return match();
      ++rounds_;
      if (entry_ && rounds_ % 4 == 0 && !WEXO_TRY(pane_is_live(session_.backend, pane_))) {
        // The pane went away under an agent that still reports: that is a change whatever the
        // agent's last status was.
        observed_ = WaitState::Exit;
        changed_ = true;
        if (awaited(WaitState::Exit)) return match();
        return exited();
      }
      if (observed_ == WaitState::Exit) return exited();
      if (free_only_ && unknown_count_ >= 2) return cannot_determine();
      Clock::time_point next = Clock::now() + interval;
      if (deadline) {
        const Clock::time_point now = Clock::now();
        if (now >= *deadline) return timed_out();
        next = std::min(now + interval, *deadline);
      }
      if (next > Clock::now()) sleep_until(next);
    }
  }

  bool awaited(WaitState s) const { return std::ranges::find(args_.until, s) != args_.until.end(); }

  // One round's observation: the pane's agent entry, else its liveness, then the free test.
  Result<void> observe() {
    entry_ = WEXO_TRY(agent_state_of(session_.backend, pane_));
    if (entry_) {
      observed_ = from_agent(entry_->status);
      if (!first_) first_ = First{entry_->status, entry_->activity};
      changed_ = first_->status != entry_->status || first_->activity != entry_->activity;
    } else {
      const bool live = WEXO_TRY(pane_is_live(session_.backend, pane_));
      observed_ = live ? WaitState::NoAgent : WaitState::Exit;
      if (!first_) first_ = First{std::nullopt, 0, live};
      // A pane that was live when the wait began and is gone now has moved into exit, agent or not.
      changed_ = first_->status.has_value() || (!live && first_->live);
    }
    if (!free_enabled_ || observed_ == WaitState::Exit || awaited(observed_)) return {};
    auto report = session_.backend.procs(pane_);
    if (!report) {
      // The pane may have ended since it was seen live this round: that is its exit, not a failure.
      if (!WEXO_TRY(pane_is_live(session_.backend, pane_))) {
        observed_ = WaitState::Exit;
        changed_ = first_->live;
        return {};
      }
      return fail(std::move(report.error()));
    }
    FreeVerdict verdict = free_verdict(*report, session_.machine);
    switch (verdict.kind) {
      case FreeVerdict::Unknown:
        last_unknown_ = std::move(verdict.reason);
        ++unknown_count_;
        break;
      case FreeVerdict::Busy:
        last_unknown_.reset();
        seen_busy_ = true;
        unknown_count_ = 0;
        break;
      case FreeVerdict::Free:
        last_unknown_.reset();
        unknown_count_ = 0;
        observed_ = WaitState::Free;
        changed_ = seen_busy_;
        break;
    }
    return {};
  }

  // What a round's failure on a connection that the server closed reports. A server restarted in
  // place closes every connection and keeps its panes: whether this pane runs on is asked on a
  // connection of its own, within the wait's time-out, and where it does, the wait that resumes
  // this one is named. A server that cannot be asked, as one that has stopped, leaves the failure
  // as it came.
  Error cut(Error error) const {
    if (error.kind() != ErrorKind::ConnectionReset) return error;
    const std::optional<bool> runs = session_.backend.pane_runs(pane_, deadline_);
    if (!runs) return error;
    const std::string_view what = "the server closed the connection while the wait ran, and the pane";
    if (!*runs) return Error(ErrorKind::ConnectionReset, fmt::format("pane %{}: {} no longer runs", pane_, what));
    return Error(ErrorKind::ConnectionReset, fmt::format("pane %{}: {} still runs — {} resumes the wait", pane_, what,
                                                         advice::command(session_.machine, resumed())));
  }

  // The arguments of a wait that goes on where this one was cut off: its pane and states, what is
  // left of its time, its --changed and its pace.
  std::string resumed() const {
    std::string args = fmt::format("wait %{}", pane_);
    if (args_.until != std::vector<WaitState>{WaitState::Waiting, WaitState::Done, WaitState::Exit}) {
      std::string states;
      for (WaitState s : args_.until) states += fmt::format("{}{}", states.empty() ? "" : ",", state_name(s));
      args += " --until " + states;
    }
    if (deadline_) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(*deadline_ - Clock::now());
      args += fmt::format(" --timeout {}", std::max<std::int64_t>(left.count(), 0));
    }
    if (args_.changed) args += " --changed";
    if (args_.interval != WaitArgs{}.interval) args += fmt::format(" --interval {}", args_.interval);
    return args;
  }

  // The keys that every outcome's JSON ends with, describing the last round.
  void finish_json(json::Object& o) const {
    o.insert("activity", entry_ ? json::Value(entry_->activity) : json::Value());
    o.insert("message", entry_ && entry_->message ? json::Value(*entry_->message) : json::Value());
    o.insert("session_id", entry_ && entry_->session_id ? json::Value(*entry_->session_id) : json::Value());
  }

  json::Object head(std::string_view status, bool matched) const {
    json::Object o;
    o.insert("pane", json::Value(pane_));
    o.insert("status", json::Value(std::string(status)));
    o.insert("matched", json::Value(matched));
    o.insert("stale", json::Value(!changed_));
    return o;
  }

  Outcome match() const {
    std::string text = fmt::format("pane %{}: {}", pane_, state_name(observed_));
    // The agent's message and the reasons name what the server says; on their lines of text their
    // line feeds, like their other control characters, are escaped, and a long one is cut.
    if (entry_ && entry_->message) text += fmt::format(" — {}", quote_line(*entry_->message));
    if (!changed_)
      text += observed_ == WaitState::Free ? " (already free — nothing ran while we watched)"
                                           : " (unchanged since the wait began)";
    json::Object o = head(state_name(observed_), true);
    finish_json(o);
    return Outcome{{std::move(text), json::Value(std::move(o))}, 0};
  }

  Outcome exited() const {
    const std::string text = fmt::format("pane %{} exited before reaching the awaited state", pane_);
    stdio::err("wexo: " + text + "\n");
    json::Object o = head("exit", false);
    finish_json(o);
    return Outcome{{text, json::Value(std::move(o))}, 1};
  }

  Outcome timed_out() const {
    const std::string line = fmt::format("pane %{}: still {} — timed out", pane_, state_name(observed_));
    stdio::err("wexo: " + line + "\n");
    std::string text = line;
    if (observed_ == WaitState::NoAgent && !free_enabled_)
      text += fmt::format("\nnothing is reporting agent status in this pane — for a plain command wait `--until "
                          "free`, and for an agent check {} for a missing status hook",
                          advice::command(session_.machine, "agents"));
    if (last_unknown_) text += "\ncould not determine whether this pane is free — " + quote_line(*last_unknown_);
    if (observed_ == WaitState::Free && !seen_busy_)
      text += "\nnothing was ever seen running here — either the command never started, or it finished inside one "
              "--interval. Poll faster (--interval 100) or drop --changed";
    json::Object o = head(state_name(observed_), false);
    o.insert("timed_out", json::Value(true));
    o.insert("free_unknown", last_unknown_ ? json::Value(*last_unknown_) : json::Value());
    finish_json(o);
    return Outcome{{std::move(text), json::Value(std::move(o))}, 124};
  }

  Outcome cannot_determine() const {
    stdio::err(fmt::format("wexo: pane %{}: cannot determine whether it is free\n", pane_));
    std::string text = fmt::format("pane %{}: cannot determine whether it is free — {}", pane_,
                                   quote_line(last_unknown_.value_or("")));
    json::Object o = head("unknown", false);
    o.insert("free_unknown", last_unknown_ ? json::Value(*last_unknown_) : json::Value());
    finish_json(o);
    return Outcome{{std::move(text), json::Value(std::move(o))}, 1};
  }

  struct First {
    std::optional<records::AgentStatus> status;
    std::uint64_t activity = 0;
    bool live = true;  // the pane was live (an agent reporting counts as live)
  };

  const WaitArgs& args_;
  const std::uint64_t pane_;
  Session& session_;
  Deadline deadline_;
  bool free_enabled_ = false;
  bool free_only_ = false;

  std::optional<First> first_;
  bool seen_busy_ = false;
  unsigned unknown_count_ = 0;
  std::optional<std::string> last_unknown_;
  std::uint64_t rounds_ = 0;

  // The last round.
  std::optional<records::AgentSessionState> entry_;
  WaitState observed_ = WaitState::Exit;
  bool changed_ = false;
};

Result<Outcome> run_wait(const WaitArgs& args, const Target& target, Session& session) {
  return Wait(args, target.panes.front(), session).run();
}

}  // namespace

constinit const Verb<WaitArgs> kWait{
    .cmd = {.name = "wait",
            .about = "Block until a pane's agent needs input, finishes its turn, or the pane exits — the "
                     "orchestration primitive: `wexo wait %3 && wexo capture %3 --plain`",
            .args = kArgs},
    .target = target_at<TargetKind::Pane, &WaitArgs::target>(),
    .run = run_wait,
};

}  // namespace wexo::cli::commands
