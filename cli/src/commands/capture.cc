#include "commands/capture.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"
#include "commands/pane.h"
#include "output_writer.h"
#include "report.h"
#include "resolve.h"
#include "terminal/osc.h"
#include "terminal/screen.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

Result<Outcome> run_capture(const CaptureArgs& args, const Target& target, Session& session) {
  const PaneId pane = target.panes.front();
  // The replay and its text may each come near a quarter of a gigabyte: each is let go, or moved
  // on, as soon as what follows has what it needs.
  std::vector<terminal::CaptureSegment> segments =
      WEXO_TRY(about_pane(session, pane, session.backend.capture(pane, args.scrollback)));
  std::uint64_t total = 0;
  for (const terminal::CaptureSegment& s : segments) total += s.bytes.size();
  std::string text;
  std::uint64_t lost = 0;
  if (args.plain) {
    auto rendered = terminal::screen::render_counted(segments);
    if (!rendered) return fail(std::move(rendered.error()).context("replaying the pane's output"));
    std::vector<terminal::CaptureSegment>().swap(segments);
    text = std::move(rendered->text);
    lost = rendered->lines_lost;
  } else {
    std::string raw;
    raw.reserve(total);
    for (const terminal::CaptureSegment& s : segments) raw.append(s.bytes.begin(), s.bytes.end());
    std::vector<terminal::CaptureSegment>().swap(segments);
    text = unicode::is_valid_utf8(raw) ? std::move(raw) : unicode::lossy(raw);
    // The captured shell's prompt marks would tell whatever terminal shows the text that its own
    // shell is at a prompt, or has finished a command; in the JSON too, which is made to be printed.
    terminal::drop_shell_marks(text);
  }
  if (text.empty() && total != 0)
    stdio::err(fmt::format("wexo: capture %{}: {} bytes replayed and the grid they drive is blank — this empty "
                           "result is the pane's screen, not a capture that came back short\n",
                           pane, total));
  // Lines the replay's scrollback had no room for, unless the lines asked for lie after them.
  if (lost != 0 && (!args.tail || static_cast<std::uint64_t>(std::ranges::count(text, '\n')) + 1 < *args.tail))
    stdio::err(fmt::format("wexo: capture %{}: the first {} lines were left out of the text, which keeps the last {} "
                           "lines above each screen — without --plain every byte of the replay comes back\n",
                           pane, lost, terminal::screen::kScrollbackLimit));
  if (args.tail) text = tail_lines(std::move(text), *args.tail);
  // The pane's own bytes (or its screen's text), printed as they are, and held only in the form
  // that is printed.
  Outcome out{{.text = {}, .json = {}, .verbatim = true}};
  json::Object o;
  o.insert("pane", pane);
  if (session.json) {
    o.insert("text", std::move(text));
  } else {
    out.report.text = std::move(text);
  }
  o.insert("bytes", total);
  out.report.json = std::move(o);
  return out;
}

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

std::string tail_lines(std::string text, std::uint64_t n) {
  const bool final_lf = !text.empty() && text.back() == '\n';
  if (final_lf) text.pop_back();
  std::size_t from = 0;
  std::size_t pos = text.size();
  for (std::uint64_t seen = 0; seen < n; ++seen) {
    const std::size_t lf = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
    if (lf == std::string::npos) {
      from = 0;
      break;
    }
    pos = lf;
    from = lf + 1;
  }
  text.erase(0, from);
  if (final_lf) text.push_back('\n');
  return text;
}

constinit const Verb<CaptureArgs> kCapture{
    .cmd = {.name = "capture",
            .about = "Print a pane's output — as text with `--plain`, otherwise with its ANSI escapes intact, decoded "
                     "as UTF-8 (invalid bytes become U+FFFD): the newest scrollback segment by default",
            .args = kArgs},
    .target = target_at<TargetKind::Pane, &CaptureArgs::target>(),
    .run = run_capture,
};

}  // namespace wexo::cli::commands
