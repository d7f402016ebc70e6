#include "commands/exec.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

constexpr std::array kArgs{
    positional<&ExecArgs::target>("%PANE",
                                  "Pane whose shell runs the command; defaults to $WEXO_PANE inside a wexo shell"),
    option<&ExecArgs::timeout>(
        "timeout", "SECS",
        "Give up after this many seconds, with exit code 124; the command is left running in the pane"),
    flag<&ExecArgs::raw>("raw",
                         "Print the output as the pane received it, escapes intact, instead of replaying it through a "
                         "terminal to text (the `capture` default)"),
    positional<&ExecArgs::cmd>("CMD", "The command line, after `--`: wexo exec %3 -- cargo test",
                               {.flags = kRequired | kLast}),
};

constexpr std::string_view kAbout =
    "Run a command line in an existing pane's shell, wait for its prompt to come back, print what the command "
    "printed, and exit with its exit code";

constexpr std::string_view kLongAbout =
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

}  // namespace

constinit const Entry<ExecArgs> kExec{
    .cmd = {.name = "exec", .about = kAbout, .long_about = kLongAbout, .args = kArgs},
    .target = target_at<TargetKind::Pane, &ExecArgs::target>(),
};

}  // namespace wexo::cli::commands
