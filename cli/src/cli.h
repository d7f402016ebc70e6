// The parsed command line of `wexo`: one `Cli` holding at most one `Command`, and the argument
// records of every verb. The grammar (grammar.h) declares the arguments; `parse_cli` turns the
// process arguments into these values or into the text and status the process ends with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keys.h"

namespace wexo::cli {

// The states that end a `wait`, in the order the command line offers them.
enum class WaitState : std::uint8_t { Idle, Working, Waiting, Done, NoAgent, Free, Exit };

// "idle", "working", "waiting", "done", "no-agent", "free", "exit".
std::string_view wait_state_name(WaitState state);

// The arguments shared by `split` and `pane split`. Exactly one axis is set after parsing.
struct SplitArgs {
  std::optional<std::string> target{};
  bool horizontal = false;
  bool vertical = false;
  float ratio = 0.5f;
  bool operator==(const SplitArgs&) const = default;
};

struct RunArgs {
  bool keep = false;
  std::optional<std::string> cwd{};
  std::optional<std::string> ws{};
  std::vector<std::string> cmd{};  // never empty
  bool operator==(const RunArgs&) const = default;
};

struct SendArgs {
  std::optional<std::string> first{};
  std::optional<std::string> second{};
  bool enter = false;
  std::vector<Key> keys{};  // command-line order
  bool stdin = false;
  std::optional<std::filesystem::path> from_file{};
  bool paste = false;
  bool operator==(const SendArgs&) const = default;
};

struct ExecArgs {
  std::optional<std::string> target{};
  std::optional<std::uint64_t> timeout{};
  bool raw = false;
  std::vector<std::string> cmd{};  // never empty
  bool operator==(const ExecArgs&) const = default;
};

struct CaptureArgs {
  std::optional<std::string> target{};
  bool scrollback = false;
  bool plain = false;
  std::optional<std::uint64_t> tail{};  // at least 1
  bool operator==(const CaptureArgs&) const = default;
};

struct WaitArgs {
  std::optional<std::string> target{};
  std::vector<WaitState> until{};  // never empty
  std::optional<std::uint64_t> timeout{};
  bool changed = false;
  std::uint64_t interval = 500;  // 50 to 3600000
  bool operator==(const WaitArgs&) const = default;
};

struct WsCmd {
  struct Ls {
    bool operator==(const Ls&) const = default;
  };
  struct Tree {
    std::optional<std::string> ws{};
    bool operator==(const Tree&) const = default;
  };
  struct New {
    std::optional<std::string> name{};
    bool operator==(const New&) const = default;
  };
  struct Rename {
    std::string ws{};
    std::string name{};
    bool operator==(const Rename&) const = default;
  };
  struct Stop {
    std::string ws{};
    bool operator==(const Stop&) const = default;
  };
  struct Rm {
    std::string ws{};
    bool operator==(const Rm&) const = default;
  };
  struct Attach {
    std::string ws{};
    bool operator==(const Attach&) const = default;
  };
  struct Detach {
    std::string ws{};
    bool operator==(const Detach&) const = default;
  };
  std::variant<Ls, Tree, New, Rename, Stop, Rm, Attach, Detach> value;
  bool operator==(const WsCmd&) const = default;
};

struct TabCmd {
  struct Ls {
    std::optional<std::string> ws{};
    bool operator==(const Ls&) const = default;
  };
  struct New {
    std::optional<std::string> ws{};
    std::optional<std::string> cwd{};
    std::optional<std::string> pane{};
    bool operator==(const New&) const = default;
  };
  struct Close {
    std::string tab{};
    bool operator==(const Close&) const = default;
  };
  struct Rename {
    std::string tab{};
    std::string name{};
    bool operator==(const Rename&) const = default;
  };
  struct Move {
    std::string tab{};
    std::uint64_t index = 0;
    bool operator==(const Move&) const = default;
  };
  std::variant<Ls, New, Close, Rename, Move> value;
  bool operator==(const TabCmd&) const = default;
};

struct PaneCmd {
  struct Ls {
    std::optional<std::string> ws{};
    bool all = false;
    bool operator==(const Ls&) const = default;
  };
  struct Close {
    std::vector<std::string> targets{};
    bool orphans = false;
    bool operator==(const Close&) const = default;
  };
  std::variant<Ls, SplitArgs, Close> value;
  bool operator==(const PaneCmd&) const = default;
};

struct WorktreeCmd {
  struct New {
    std::optional<std::string> name{};
    std::optional<std::string> branch{};
    std::optional<std::string> from{};
    std::optional<std::string> agent{};
    std::optional<std::string> task{};
    bool no_setup = false;
    std::optional<std::string> ws{};
    std::optional<std::filesystem::path> repo{};
    bool operator==(const New&) const = default;
  };
  struct Ls {
    std::optional<std::filesystem::path> repo{};
    bool operator==(const Ls&) const = default;
  };
  struct Rm {
    std::string target{};
    bool force = false;
    bool close_panes = false;
    std::optional<std::filesystem::path> repo{};
    bool operator==(const Rm&) const = default;
  };
  std::variant<New, Ls, Rm> value;
  bool operator==(const WorktreeCmd&) const = default;
};

struct MachineCmd {
  struct Ls {
    bool operator==(const Ls&) const = default;
  };
  struct Connect {
    std::string profile{};
    bool operator==(const Connect&) const = default;
  };
  struct Disconnect {
    std::string machine{};
    bool operator==(const Disconnect&) const = default;
  };
  std::variant<Ls, Connect, Disconnect> value;
  bool operator==(const MachineCmd&) const = default;
};

struct ServerCmd {
  struct Start {
    bool operator==(const Start&) const = default;
  };
  struct Stop {
    bool operator==(const Stop&) const = default;
  };
  struct Restart {
    bool hard = false;
    bool operator==(const Restart&) const = default;
  };
  struct Status {
    bool operator==(const Status&) const = default;
  };
  struct Logs {
    bool operator==(const Logs&) const = default;
  };
  std::variant<Start, Stop, Restart, Status, Logs> value;
  bool operator==(const ServerCmd&) const = default;
};

// One variant per verb; `value.index()` is the verb's position 0 to 18 in the root help.
struct Command {
  struct Ls {
    bool operator==(const Ls&) const = default;
  };
  struct New {
    std::optional<std::string> path{};
    bool open = false;
    bool operator==(const New&) const = default;
  };
  struct Procs {
    std::optional<std::string> target{};
    bool operator==(const Procs&) const = default;
  };
  struct Agents {
    bool operator==(const Agents&) const = default;
  };
  struct Events {
    bool operator==(const Events&) const = default;
  };
  struct Status {
    bool operator==(const Status&) const = default;
  };
  struct Doctor {
    bool operator==(const Doctor&) const = default;
  };
  std::variant<Ls, RunArgs, New, SplitArgs, SendArgs, ExecArgs, CaptureArgs, Procs, Agents, WaitArgs,
               Events, Status, Doctor, WsCmd, TabCmd, PaneCmd, WorktreeCmd, MachineCmd, ServerCmd>
      value;
  bool operator==(const Command&) const = default;
};

struct Cli {
  std::optional<std::string> machine{};
  bool json = false;
  bool quiet = false;
  std::optional<std::filesystem::path> path{};  // any operating-system string, not only UTF-8
  std::optional<Command> command{};           // absent: the bare `wexo [PATH]` form
  bool operator==(const Cli&) const = default;
};

// How the process ends when the command line does not yield a `Cli`: help or version text on
// standard output with status 0, or a usage error (or a family's help) on standard error with
// status 2.
struct ParseExit {
  int status = 0;
  bool to_stderr = false;
  std::string text{};
};

// Parses the process arguments (the first one is the program's path; the usage lines name the
// program by its file name).
std::variant<Cli, ParseExit> parse_cli(std::span<const std::string_view> args);

}  // namespace wexo::cli
