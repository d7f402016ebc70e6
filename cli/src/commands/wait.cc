#include "commands/wait.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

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

}  // namespace

constinit const Entry<WaitArgs> kWait{
    .cmd = {.name = "wait",
            .about = "Block until a pane's agent needs input, finishes its turn, or the pane exits — the "
                     "orchestration primitive: `wexo wait %3 && wexo capture %3 --plain`",
            .args = kArgs},
    .target = target_at<TargetKind::Pane, &WaitArgs::target>(),
};

}  // namespace wexo::cli::commands
