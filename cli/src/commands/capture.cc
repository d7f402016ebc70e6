#include "commands/capture.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

constexpr std::array kArgs{
    positional<&CaptureArgs::target>("%PANE", "Pane to read; defaults to $WEXO_PANE inside a wexo shell"),
    flag<&CaptureArgs::scrollback>(
        "scrollback",
        "Print the whole scrollback ring; the ring splits into segments on resize, and without this flag only the "
        "last segment is printed (for a never-resized pane the two are identical)"),
    flag<&CaptureArgs::plain>("plain",
                              "Replay the output through a terminal and print the resulting text: no escapes, wrapped "
                              "lines rejoined, overwrites and cursor moves applied"),
    option<&CaptureArgs::tail>("tail", "N", "Keep only the last N lines of the answer, the way `tail -n N` would",
                               {.min = 1}),
};

}  // namespace

constinit const Entry<CaptureArgs> kCapture{
    .cmd = {.name = "capture",
            .about = "Print a pane's output — as text with `--plain`, otherwise with its ANSI escapes intact, decoded "
                     "as UTF-8 (invalid bytes become U+FFFD): the newest scrollback segment by default",
            .args = kArgs},
    .target = target_at<TargetKind::Pane, &CaptureArgs::target>(),
};

}  // namespace wexo::cli::commands
