// The verbs' one way to a server. `RealBackend` (backend/real.h) is the implementation that
// talks to the local server or, with `--machine`, through it to another machine; a unit test may
// put a small fake in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "records/winsize.h"

// The protocol's records are only named here, never used: a verb includes the headers of those
// it builds or reads, so that a verb pays the compiler only for the requests and replies it
// handles.
namespace wexo {
namespace terminal {
struct CaptureSegment;
}  // namespace terminal
namespace records {
struct WorkspaceId;
struct PaneInfo;
}  // namespace records
namespace agents {
enum class HookAgent : std::uint8_t;
enum class HooksState : std::uint8_t;
}  // namespace agents
namespace protocol {
struct PaneProcs;
}  // namespace protocol
namespace protocol::control {
struct ControlEvent;
struct ControlHelloOk;
struct ControlRequest;
struct ReplyOk;
}  // namespace protocol::control
}  // namespace wexo

namespace wexo::cli {

enum class LineShows : std::uint8_t;  // transcript.h

// How long an exec reads the pane's replay, for what its shell is doing, before it goes by what
// it has seen.
inline constexpr std::chrono::milliseconds kExecReplayPhase{10000};

// How one `exec` attempt ended.
struct ExecEnd {
  // The pane's shell integration is not active, or no prompt report was seen because the replay
  // before it had not ended within the replay phase (`replay_unended`); nothing was typed.
  struct NoPromptMarks {
    // Without an initializer here, which would keep the variant below from being built by
    // default; a value-initialized one says false.
    bool replay_unended;
    bool operator==(const NoPromptMarks&) const = default;
  };
  // The shell is not at its prompt; nothing was typed. Where its line waits on this very process,
  // `through` names the panes from this one on, each running an exec that waits for the next one,
  // up to the pane that runs this process (this pane alone when it runs it itself).
  struct NotAtPrompt {
    std::vector<std::uint64_t> through;
    bool operator==(const NotAtPrompt&) const = default;
  };
  // The shell is at its prompt, but the screen shows its line editor holding more than an empty
  // line (`shows` says what, `text` what of it the screen shows), which the line would join or
  // which would take it as its input; nothing was typed.
  struct LineHeld {
    LineShows shows{};
    std::string text;
    bool operator==(const LineHeld&) const = default;
  };
  // The shell is back at its prompt; `ran` is false when the line never started.
  struct Finished {
    std::optional<std::int32_t> exit_code;
    bool ran = false;
    bool operator==(const Finished&) const = default;
  };
  // The deadline passed; `started` tells whether the command-start mark was seen. Before the
  // line was typed, the exec was waiting for another exec into the pane or for the pane's replay.
  struct TimedOut {
    enum class Waiting : std::uint8_t { Command, OtherExec, Replay };
    bool started = false;
    Waiting waiting = Waiting::Command;
    bool operator==(const TimedOut&) const = default;
  };
  // The shell was at its prompt, with the screen showing an empty line there, but the line
  // editor did not take the first characters typed (`typed`) as its text within the time given:
  // the screen shows `shows` where they belong (a key left waiting for the next one took them,
  // vi command mode acted on them, output stopped by C-s held them back), or, with `arriving`, the
  // pane's output was still on its way. Nothing more was typed.
  struct NotTaken {
    std::string typed;
    std::string shows;
    bool arriving = false;
    bool operator==(const NotTaken&) const = default;
  };
  // The pane ended.
  struct PaneExited {
    std::optional<std::int32_t> code;
    bool operator==(const PaneExited&) const = default;
  };
  // The server closed the connection the pane was followed on, without a word of the pane's end,
  // and the pane runs on (a server restarted in place closes every connection): before the line
  // was typed (nothing was, or only its first characters, `part`, before the line editor was seen
  // to take them), or after it (`typed`: the line may run still).
  struct Cut {
    bool typed = false;
    std::string part;
    bool operator==(const Cut&) const = default;
  };
  using Variant = std::variant<NoPromptMarks, NotAtPrompt, LineHeld, Finished, TimedOut, NotTaken, PaneExited, Cut>;
  Variant value;
  bool operator==(const ExecEnd&) const = default;
};

struct ExecResult {
  std::string output;         // the command's output, cut out of the pane's stream
  std::uint64_t dropped = 0;  // bytes of that output left out at its front
  records::WinSize size;      // the pane's size as last reported
  ExecEnd end;
};

// "the server answered {request} with {reply in debug form}".
Error wrong_reply(std::string_view request, const protocol::control::ReplyOk& reply);

class Backend {
 public:
  virtual ~Backend() = default;

  // One control request with its kind's deadline; the reply, any blob discarded.
  virtual Result<protocol::control::ReplyOk> control(const protocol::control::ControlRequest& request) = 0;
  // The server's answer to this process's hello (no request is sent).
  virtual Result<protocol::control::ControlHelloOk> hello() = 0;
  // A shell in a new pane of workspace `ws`, started in `cwd` (the server's choice without one),
  // left running; the new pane's id.
  virtual Result<std::uint64_t> spawn_shell(const records::WorkspaceId& ws, const std::optional<std::string>& cwd) = 0;
  // Types `bytes` into the pane, once the server has acknowledged them.
  virtual Result<void> send_input(std::uint64_t pane, std::string_view bytes) = 0;
  // The pane's process report.
  virtual Result<protocol::PaneProcs> procs(std::uint64_t pane) = 0;
  // The server's running panes.
  virtual Result<std::vector<records::PaneInfo>> list_panes() = 0;
  // Whether the server lists the pane as running, asked on a connection of its own within
  // `deadline`; none when it cannot be asked by then, or not here.
  virtual std::optional<bool> pane_runs(std::uint64_t /*pane*/, Deadline /*deadline*/) { return std::nullopt; }
  // Hangs the pane up.
  virtual Result<void> kill_pane(std::uint64_t pane) = 0;
  // The pane's replayed output: the whole scrollback ring with `scrollback`, else its newest
  // segment, led by the sequences that restore the modes older output left set.
  virtual Result<std::vector<terminal::CaptureSegment>> capture(std::uint64_t pane, bool scrollback) = 0;
  // Types `line` (ending in CR) at the pane's shell prompt and follows the pane until the shell
  // is back at its prompt, the deadline of `timeout` seconds passes, or the pane ends. `inside`
  // says that this process runs in that pane's own shell: a busy pane is then busy with this very
  // command, which is refused before any wait for another exec.
  virtual Result<ExecResult> exec(std::uint64_t pane, std::string line, std::optional<std::uint64_t> timeout,
                                  bool inside) = 0;
  // Starts a pane running `cmd` directly (no shell), held until `run_wait`; its id.
  virtual Result<std::uint64_t> run_spawn(const std::vector<std::string>& cmd, const std::optional<std::string>& cwd,
                                          const std::optional<records::WorkspaceId>& ws, bool keep) = 0;
  // Streams the spawned pane's output to standard output until its program exits; the exit code
  // the server reported, if any. Afterwards the pane is killed, or left running when kept.
  virtual Result<std::optional<std::int32_t>> run_wait() = 0;
  // Hands every pushed event to `each`, in arrival order, until `each` fails (that error is
  // returned) or the connection ends (success). `caught_up` runs whenever every event that has
  // arrived has been handed on, before waiting for the next one and before returning.
  virtual Result<void> events(const std::function<Result<void>(const protocol::control::ControlEvent&)>& each,
                              const std::function<void()>& caught_up) = 0;
  // The state of one agent's status hooks on this machine; none when it cannot be known here.
  // Never fails and contacts no server.
  virtual std::optional<agents::HooksState> agent_hooks_state(agents::HookAgent /*agent*/) { return std::nullopt; }
};

}  // namespace wexo::cli
