#include "grammar.h"

#include <array>

#include "keys.h"

namespace wexo::cli::grammar {
namespace {

using enum ValueKind;

template <std::size_t N>
constexpr CmdSpec cmd(std::string_view name, std::string_view about, const std::array<ArgSpec, N>& args) {
  return {.name = name, .about = about, .args = args.data(), .n_args = N};
}
constexpr CmdSpec cmd(std::string_view name, std::string_view about) { return {.name = name, .about = about}; }
template <std::size_t N>
constexpr CmdSpec family(std::string_view name, std::string_view about, const std::array<CmdSpec, N>& subs) {
  return {.name = name, .about = about, .subs = subs.data(), .n_subs = N, .sub_required = true};
}

// ---- root -----------------------------------------------------------------------------------

constexpr std::string_view kRootLongAbout =
    "One name, three artifacts: this CLI, the wexo GUI (wexo-app), and\n"
    "wexo-server.\n"
    "\n"
    "The GUI and this CLI are both clients of the server on each machine —\n"
    "neither needs the other to be running. This CLI is built for coding\n"
    "agents: every verb is non-interactive, and --json makes the output\n"
    "machine-readable.\n"
    "\n"
    "An agent reaches the server through this binary, not through a wire\n"
    "protocol of its own. Inside a wexo shell, $WEXO_CONFIG_DIR points at\n"
    "the server, and $WEXO_PANE / $WEXO_WS let the address-taking verbs run\n"
    "with no address given.";

constexpr std::array<ArgSpec, 4> kRootArgs{{
    {.id = "machine", .long_name = "machine", .short_name = 'm', .value_name = "MACHINE", .kind = Text,
     .flags = kGlobal, .help = "Route to that machine over the local server's existing link"},
    {.id = "json", .long_name = "json", .flags = kGlobal,
     .help = "Machine-readable output, one JSON object per command"},
    {.id = "quiet", .long_name = "quiet", .short_name = 'q', .flags = kGlobal,
     .help = "Quiet mode: no output on success"},
    {.id = "path", .value_name = "PATH", .kind = Path,
     .help = "Launch or activate the GUI, opening a new tab at PATH if given"},
}};

// ---- pane verbs -----------------------------------------------------------------------------

constexpr std::array<ArgSpec, 4> kRunArgs{{
    {.id = "keep", .long_name = "keep", .help = "Keep the pane after the command exits"},
    {.id = "cwd", .long_name = "cwd", .value_name = "DIR", .kind = Text, .help = "Working directory for the command"},
    {.id = "ws", .long_name = "ws", .value_name = "WORKSPACE", .kind = Text,
     .help = "Sets the pane's WEXO_WS and, with --keep, the workspace the kept pane is filed into; defaults to "
             "$WEXO_WS inside a wexo shell"},
    {.id = "cmd", .value_name = "CMD", .kind = Text, .flags = kRequired | kRepeat | kLast,
     .help = "The command, after `--`: wexo run -- cargo test"},
}};

constexpr std::array<ArgSpec, 2> kNewArgs{{
    {.id = "path", .value_name = "PATH", .kind = Text},
    {.id = "open", .long_name = "open", .help = "Also open a window on it, if a GUI is running on this machine"},
}};

constexpr std::array<ArgSpec, 4> kSplitArgs{{
    {.id = "target", .value_name = "%PANE", .kind = Text,
     .help = "Pane to split; defaults to $WEXO_PANE inside a wexo shell"},
    {.id = "horizontal", .long_name = "horizontal", .help = "Side by side: the new pane goes to the right",
     .alias = "h", .group = "axis"},
    {.id = "vertical", .long_name = "vertical", .help = "Stacked: the new pane goes below", .alias = "v",
     .group = "axis"},
    {.id = "ratio", .long_name = "ratio", .value_name = "RATIO", .kind = F32, .help = "Share kept by the existing pane",
     .default_text = "0.5"},
}};

constexpr std::array<ArgSpec, 7> kSendArgs{{
    {.id = "first", .value_name = "%PANE|TEXT", .kind = Text},
    {.id = "second", .value_name = "TEXT", .kind = Text},
    {.id = "enter", .long_name = "enter",
     .help = "Press Enter after the text, or on its own when there is none (= --key enter)"},
    {.id = "keys", .long_name = "key", .value_name = "KEY", .kind = Key, .flags = kRepeat,
     .help = "Send a keystroke instead of text; repeat for a sequence (C-c, escape, up, enter, …). See `wexo send "
             "--help`"},
    {.id = "stdin", .long_name = "stdin",
     .help = "Send what stdin holds, byte for byte, instead of TEXT — keeps a secret out of `ps` and your shell "
             "history",
     .conflicts = "from_file second"},
    {.id = "from_file", .long_name = "from-file", .value_name = "PATH", .kind = Path,
     .help = "Send the file's contents, byte for byte, instead of TEXT", .conflicts = "second"},
    {.id = "paste", .long_name = "paste",
     .help = "Send the text as a paste, the way the GUI pastes: framed in bracketed paste when the pane has switched "
             "it on, so the lines of a multi-line text arrive as text rather than each running on its own"},
}};

constexpr std::string_view kSendLongAbout =
    "Types TEXT into the pane exactly as a keyboard would.\n"
    "\n"
    "--key sends a keystroke rather than characters, which is what a pane wants once something is already running "
    "in it: answering a prompt that only takes arrow keys, closing a TUI with escape, stopping a build with C-c. "
    "Repeat it for a sequence.\n"
    "\n"
    "--enter is shorthand for --key enter: it presses Enter after TEXT, or on its own when there is none, so `send "
    "%42 --enter` runs whatever is already typed in pane 42. An unmarked id is not a target for it — `send 83 "
    "--enter` is refused, because it reads just as much like typing 83 into your own pane; write %83 to mean the "
    "pane.\n"
    "\n"
    "--stdin and --from-file take the text from there instead, byte for byte — the way to send a secret, which as "
    "TEXT is visible to every local user in `ps` and lands in your shell history. The one positional is then the "
    "pane.\n"
    "\n"
    "--paste sends the text the way the GUI pastes: framed in bracketed paste when the pane has switched it on, so "
    "a multi-line text arrives as one block of text instead of running line by line. --json reports whether it was "
    "framed.";

constexpr std::array<ArgSpec, 4> kExecArgs{{
    {.id = "target", .value_name = "%PANE", .kind = Text,
     .help = "Pane whose shell runs the command; defaults to $WEXO_PANE inside a wexo shell"},
    {.id = "timeout", .long_name = "timeout", .value_name = "SECS", .kind = U64,
     .help = "Give up after this many seconds, with exit code 124; the command is left running in the pane"},
    {.id = "raw", .long_name = "raw",
     .help = "Print the output as the pane received it, escapes intact, instead of replaying it through a terminal "
             "to text (the `capture` default)"},
    {.id = "cmd", .value_name = "CMD", .kind = Text, .flags = kRequired | kRepeat | kLast,
     .help = "The command line, after `--`: wexo exec %3 -- cargo test"},
}};

constexpr std::string_view kExecLongAbout =
    "Run a command line in an existing pane's shell, wait for its prompt to come back, print what the command "
    "printed, and exit with its exit code.\n"
    "\n"
    "The line is typed at the shell's prompt, exactly as `send … --enter` would, so it runs with that shell's cwd, "
    "environment and history. The pane's shell integration is what says where the command's output starts and ends "
    "and what its exit code was: a pane with none (no OSC 133 prompt marks yet) is refused rather than waited on, "
    "and so is a pane that is not at a prompt. The output is what the pane printed between the command starting and "
    "the prompt coming back, replayed through a terminal to text the way `capture --plain` does — or as raw bytes "
    "with `--raw`.\n"
    "\n"
    "A line the shell never runs — an unclosed quote waiting on a continuation prompt — has no end to wait for; "
    "pass --timeout in anything unattended.";

constexpr std::array<ArgSpec, 4> kCaptureArgs{{
    {.id = "target", .value_name = "%PANE", .kind = Text,
     .help = "Pane to read; defaults to $WEXO_PANE inside a wexo shell"},
    {.id = "scrollback", .long_name = "scrollback",
     .help = "Print the whole scrollback ring; the ring splits into segments on resize, and without this flag only "
             "the last segment is printed (for a never-resized pane the two are identical)"},
    {.id = "plain", .long_name = "plain",
     .help = "Replay the output through a terminal and print the resulting text: no escapes, wrapped lines rejoined, "
             "overwrites and cursor moves applied"},
    {.id = "tail", .long_name = "tail", .value_name = "N", .kind = U64,
     .help = "Keep only the last N lines of the answer, the way `tail -n N` would", .min = 1},
}};

constexpr std::array<ArgSpec, 1> kProcsArgs{{
    {.id = "target", .value_name = "%PANE", .kind = Text},
}};

constexpr std::array<ArgSpec, 5> kWaitArgs{{
    {.id = "target", .value_name = "%PANE", .kind = Text,
     .help = "Pane to watch; defaults to $WEXO_PANE inside a wexo shell"},
    {.id = "until", .long_name = "until", .value_name = "STATE,…", .kind = WaitState, .flags = kRepeat | kCommaList,
     .help = "States that end the wait; `free` waits for a plain command to finish",
     .default_text = "waiting done exit"},
    {.id = "timeout", .long_name = "timeout", .value_name = "SECS", .kind = U64,
     .help = "Give up after this many seconds, with exit code 124 (the `timeout(1)` convention, so scripts can tell "
             "\"not yet\" from \"broken\")"},
    {.id = "changed", .long_name = "changed",
     .help = "Ignore the state the pane was already in — only wake on a state it moved into after the wait began; "
             "with `free`, wait until something has actually run (use this after `send`)"},
    {.id = "interval", .long_name = "interval", .value_name = "MS", .kind = U64, .help = "Poll every this many milliseconds",
     .default_text = "500", .min = 50, .max = 3600000},
}};

// ---- ws family ------------------------------------------------------------------------------

constexpr ArgSpec kWsOpt{.id = "ws", .value_name = "WORKSPACE", .kind = Text};
constexpr ArgSpec kWsReq{.id = "ws", .value_name = "WORKSPACE", .kind = Text, .flags = kRequired};
constexpr std::array<ArgSpec, 1> kWsOptArgs{kWsOpt};
constexpr std::array<ArgSpec, 1> kWsReqArgs{kWsReq};
constexpr std::array<ArgSpec, 1> kWsNewArgs{{{.id = "name", .value_name = "NAME", .kind = Text}}};
constexpr std::array<ArgSpec, 2> kWsRenameArgs{{
    kWsReq,
    {.id = "name", .value_name = "NAME", .kind = Text, .flags = kRequired},
}};

constexpr std::array<CmdSpec, 8> kWsSubs{{
    cmd("ls", "Every workspace on this machine"),
    cmd("tree", "One workspace as a tree: tabs, splits, panes", kWsOptArgs),
    cmd("new", "Create an empty workspace", kWsNewArgs),
    cmd("rename", "Name or rename a workspace", kWsRenameArgs),
    cmd("stop", "End the shells, keep the layout (not implemented yet)", kWsReqArgs),
    cmd("rm", "Delete the workspace and hang up its panes", kWsReqArgs),
    cmd("attach", "Become the workspace's controlling client", kWsReqArgs),
    cmd("detach", "Let go without interrupting anything", kWsReqArgs),
}};

// ---- tab family -----------------------------------------------------------------------------

constexpr ArgSpec kTabReq{.id = "tab", .value_name = "@TAB", .kind = Text, .flags = kRequired};
constexpr std::array<ArgSpec, 3> kTabNewArgs{{
    kWsOpt,
    {.id = "cwd", .long_name = "cwd", .value_name = "DIR", .kind = Text, .help = "Working directory for the tab's shell"},
    {.id = "pane", .long_name = "pane", .value_name = "%PANE", .kind = Text,
     .help = "Re-home a pane that is already running instead of spawning a shell — for the orphans `wexo pane ls "
             "--all` lists. Defaults the workspace to the one the pane was spawned for"},
}};
constexpr std::array<ArgSpec, 1> kTabCloseArgs{kTabReq};
constexpr std::array<ArgSpec, 2> kTabRenameArgs{{
    kTabReq,
    {.id = "name", .value_name = "NAME", .kind = Text, .flags = kRequired},
}};
constexpr std::array<ArgSpec, 2> kTabMoveArgs{{
    kTabReq,
    {.id = "index", .value_name = "INDEX", .kind = U64, .flags = kRequired},
}};

constexpr std::array<CmdSpec, 5> kTabSubs{{
    cmd("ls", "Tabs of a workspace", kWsOptArgs),
    cmd("new", "Add a tab with a fresh shell, or around a pane already running", kTabNewArgs),
    cmd("close", "Close a tab and every pane in it", kTabCloseArgs),
    cmd("rename", "Name or rename a tab", kTabRenameArgs),
    cmd("move", "Move a tab to another position in its workspace", kTabMoveArgs),
}};

// ---- pane, machine and server families ------------------------------------------------------

constexpr std::array<ArgSpec, 2> kPaneLsArgs{{
    {.id = "ws", .value_name = "WORKSPACE", .kind = Text},
    {.id = "all", .long_name = "all",
     .help = "Every pane the server runs, including ones no workspace holds (an interrupted `run` leaves those "
             "behind)",
     .conflicts = "ws"},
}};
constexpr std::array<ArgSpec, 2> kPaneCloseArgs{{
    {.id = "targets", .value_name = "%PANE", .kind = Text, .flags = kRepeat,
     .help = "Panes to close; defaults to $WEXO_PANE"},
    {.id = "orphans", .long_name = "orphans",
     .help = "Close every pane no workspace holds — what an interrupted `run` leaves behind. Lists them; pass --json "
             "for the ids",
     .conflicts = "targets"},
}};

constexpr CmdSpec split_cmd(std::string_view about) {
  CmdSpec c = cmd("split", about, kSplitArgs);
  c.required_group = "axis";
  return c;
}

constexpr std::array<CmdSpec, 3> kPaneSubs{{
    cmd("ls", "Panes of a workspace, or of the whole machine", kPaneLsArgs),
    split_cmd("Split a pane in two"),
    cmd("close", "Close panes; their shells are hung up", kPaneCloseArgs),
}};

constexpr std::array<ArgSpec, 1> kConnectArgs{{{.id = "profile", .value_name = "PROFILE", .kind = Text, .flags = kRequired}}};
constexpr std::array<ArgSpec, 1> kDisconnectArgs{{{.id = "machine", .value_name = "MACHINE", .kind = Text, .flags = kRequired}}};
constexpr std::array<CmdSpec, 3> kMachineSubs{{
    cmd("ls", "This machine and every linked remote"),
    cmd("connect", "Open a link to a machine from an SSH profile (not implemented yet)", kConnectArgs),
    cmd("disconnect", "Drop the link; the remote server keeps running (not implemented yet)", kDisconnectArgs),
}};

constexpr std::array<ArgSpec, 1> kRestartArgs{{{.id = "hard", .long_name = "hard", .help = "Stop, then start — every session ends"}}};
constexpr std::array<CmdSpec, 5> kServerSubs{{
    cmd("start", "Start the server on this machine"),
    cmd("stop", "Stop the server; sessions end"),
    cmd("restart", "Restart in place; sessions keep running (--hard: stop, then start)", kRestartArgs),
    cmd("status", "Version, uptime, panes, links"),
    cmd("logs", "Tail the server log"),
}};

// ---- worktree family ------------------------------------------------------------------------

constexpr std::array<ArgSpec, 8> kWorktreeNewArgs{{
    {.id = "name", .value_name = "NAME", .kind = Text, .help = "Directory name (default: a fresh two-word name)"},
    {.id = "branch", .long_name = "branch", .value_name = "BRANCH", .kind = Text, .help = "Branch to create (default: NAME)"},
    {.id = "from", .long_name = "from", .value_name = "REF", .kind = Text,
     .help = "Start point (default: the remote's default branch, fetched first)"},
    {.id = "agent", .long_name = "agent", .value_name = "AGENT", .kind = Text,
     .help = "Agent to start after setup: claude, codex, …"},
    {.id = "task", .long_name = "task", .value_name = "TEXT", .kind = Text,
     .help = "The agent's first message (claude, codex and gemini take one)", .needs = "agent"},
    {.id = "no_setup", .long_name = "no-setup", .help = "Do not run .wexo/setup"},
    {.id = "ws", .long_name = "ws", .value_name = "WORKSPACE", .kind = Text, .help = "Workspace for the tab (default: this one)"},
    {.id = "repo", .long_name = "repo", .value_name = "DIR", .kind = Path,
     .help = "Repository to branch (default: the current directory)"},
}};
constexpr ArgSpec kRepoArg{.id = "repo", .long_name = "repo", .value_name = "DIR", .kind = Path,
                           .help = "Repository (default: the current directory)"};
constexpr std::array<ArgSpec, 1> kWorktreeLsArgs{kRepoArg};
constexpr std::array<ArgSpec, 4> kWorktreeRmArgs{{
    {.id = "target", .value_name = "NAME|PATH", .kind = Text, .flags = kRequired},
    {.id = "force", .long_name = "force", .help = "Remove even with uncommitted changes (they are still snapshotted)"},
    {.id = "close_panes", .long_name = "close-panes", .help = "Close the panes still working in it first"},
    kRepoArg,
}};

constexpr std::string_view kWorktreeNewAbout =
    "Create a worktree under <repo>/.wexo/worktrees, open a tab there, and run .wexo/setup then the agent in it; "
    "print the path";

constexpr CmdSpec worktree_new() {
  CmdSpec c = cmd("new", kWorktreeNewAbout, kWorktreeNewArgs);
  c.long_about =
      "Create a worktree under <repo>/.wexo/worktrees, open a tab there, and run .wexo/setup then the agent in it; "
      "print the path.\n"
      "\n"
      "Gitignored files listed in .worktreeinclude are copied over first (copy-on-write where the filesystem can). "
      "The setup script gets WEXO_ROOT_PATH, WEXO_WORKTREE_PATH, WEXO_WORKTREE_NAME and WEXO_PORT, the first of ten "
      "ports this worktree has to itself.";
  return c;
}

constexpr std::array<CmdSpec, 3> kWorktreeSubs{{
    worktree_new(),
    cmd("ls", "Checkouts of the repository here; wexo's are marked", kWorktreeLsArgs),
    cmd("rm", "Remove a wexo worktree and its branch if merged; its last state stays under refs/wexo/trash/<name>",
        kWorktreeRmArgs),
}};

// ---- the verbs, in the order of the root help -----------------------------------------------

constexpr CmdSpec with_long(CmdSpec c, std::string_view long_about, bool lists_keys = false) {
  c.long_about = long_about;
  c.long_about_lists_keys = lists_keys;
  return c;
}

constexpr std::array<CmdSpec, 19> kVerbs{{
    cmd("ls", "This machine on one screen (= wexo ws ls)"),
    cmd("run", "Start a pane running a command, stream it, pass through the exit code", kRunArgs),
    cmd("new", "Create a workspace and its first tab, print the id", kNewArgs),
    split_cmd("Split a pane (= wexo pane split)"),
    with_long(cmd("send",
                  "Type text into a pane — from an argument, --stdin or --from-file — or send it keystrokes with "
                  "--key",
                  kSendArgs),
              kSendLongAbout, true),
    with_long(cmd("exec",
                  "Run a command line in an existing pane's shell, wait for its prompt to come back, print what the "
                  "command printed, and exit with its exit code",
                  kExecArgs),
              kExecLongAbout),
    cmd("capture",
        "Print a pane's output — as text with `--plain`, otherwise with its ANSI escapes intact, decoded as UTF-8 "
        "(invalid bytes become U+FFFD): the newest scrollback segment by default",
        kCaptureArgs),
    cmd("procs", "Processes and listening ports inside a pane", kProcsArgs),
    cmd("agents", "Every agent on this machine: running, waiting for a reply, idle"),
    cmd("wait",
        "Block until a pane's agent needs input, finishes its turn, or the pane exits — the orchestration primitive: "
        "`wexo wait %3 && wexo capture %3 --plain`",
        kWaitArgs),
    cmd("events", "Stream server events, one per line (NDJSON with --json)"),
    cmd("status", "Server health at a glance (= wexo server status)"),
    cmd("doctor", "Check this install: socket, dialect, config, versions, agent hooks, links, context"),
    family("ws", "Workspaces: the named trees of tabs and panes the server keeps alive", kWsSubs),
    family("tab", "Tabs within a workspace (@N addresses)", kTabSubs),
    family("pane", "Panes: the terminals themselves (%N addresses)", kPaneSubs),
    family("worktree", "Git worktrees wexo makes: one per task, set up and handed to an agent", kWorktreeSubs),
    family("machine", "Machines: this one plus every remote the server has a link to", kMachineSubs),
    family("server", "The wexo-server process on this machine", kServerSubs),
}};

constexpr CmdSpec kRoot{
    .name = "wexo",
    .about = "A terminal workbench, from the command line",
    .long_about = kRootLongAbout,
    .args = kRootArgs.data(),
    .n_args = kRootArgs.size(),
    .subs = kVerbs.data(),
    .n_subs = kVerbs.size(),
    .version = "26.10.0",
};

static_assert(kRootLongAbout.size() == 534 + 2, "534 characters, one of them a three-byte em dash");

constexpr std::array<std::string_view, 7> kWaitStates{"idle", "working", "waiting", "done", "no-agent", "free", "exit"};

}  // namespace

const CmdSpec* CmdSpec::find_sub(std::string_view word) const {
  for (const CmdSpec& s : sub_list())
    if (s.name == word) return &s;
  return nullptr;
}

const ArgSpec* CmdSpec::find_arg(std::string_view id) const {
  for (const ArgSpec& a : arg_list())
    if (a.id == id) return &a;
  return nullptr;
}

const CmdSpec& root() { return kRoot; }

std::string long_about(const CmdSpec& c) {
  std::string text(c.long_about.empty() ? c.about : c.long_about);
  if (c.long_about_lists_keys) text += "\n\nKeys: " + keys::vocabulary() + ". Aliases: " + keys::alias_names() + ".";
  return text;
}

std::span<const std::string_view> wait_state_names() { return kWaitStates; }

std::string_view wait_state_help(std::size_t index) {
  switch (index) {
    case 4:
      return "Nothing is reporting agent status in this pane — a plain shell, or an agent whose hooks are not "
             "installed. Watch `Free` for those";
    case 5:
      return "The pane is back to its bare shell: the foreground command has exited. Costs one extra request per "
             "poll, so it is only checked when asked for";
    default:
      return "";
  }
}

}  // namespace wexo::cli::grammar
