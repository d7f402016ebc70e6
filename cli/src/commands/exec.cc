/*
 * Runs one command line in the shell of an existing pane and turns the way it ended into text,
 * JSON and an exit status. The words are joined and checked by exec_line, then run_exec hands the
 * line to the session's backend and sorts the ending it reports. Endings where the line was not
 * entered mostly return an error at once, with advice on how to clear the pane. The endings left
 * over go on to the output, which is replayed to text or kept raw, with warnings on stderr. The
 * order of the tests matters, since a general test relies on the special one before it having
 * returned.
 */
#include "commands/exec.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "advice.h"
#include "base/unicode.h"
#include "commands/pane.h"
#include "output_writer.h"
#include "report.h"
#include "resolve.h"
#include "terminal/screen.h"
#include "transcript.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

// What a refusal shows of the text a pane's command line holds: on one line, line breaks drawn as
// ⏎, at most its last kShown characters — those nearest the cursor, where the shell reads on.
constexpr std::size_t kShown = 80;
// Decodes to whole characters before cutting, so the limit counts characters rather than bytes and
// the cut cannot fall inside a UTF-8 sequence.
std::string shown(std::string_view text) {
  std::vector<char32_t> chars;
  unicode::for_each_scalar(text, [&](char32_t c) { chars.push_back(c); });
  // The comparison keeps the unsigned subtraction from wrapping on short text. With 100
  // characters, first is 20: the result is an ellipsis and the last 80.
  const std::size_t first = chars.size() > kShown ? chars.size() - kShown : 0;
  std::string out = first > 0 ? "…" : "";
  for (std::size_t i = first; i < chars.size(); ++i) {
    if (chars[i] == U'\n') {
      // One line break grows to three characters, so the result can be longer than kShown: "a\nb"
      // becomes "a ⏎ b".
      out += " ⏎ ";
    } else {
      unicode::append_utf8(out, chars[i] == U'\t' ? U' ' : chars[i]);
    }
  }
  return out;
}

// Why nothing was typed where the screen shows the line editor holding more than an empty line,
// and the keys that end it in bash, zsh and fish. On the prompt's own line the screen cannot tell
// typing from output a job printed there without ending its line: C-u would clear only the first,
// and a shell that reads C-c as a key (fish) leaves an empty line as it is. C-c abandons what was
// typed, and an empty line entered draws a fresh prompt, in every shell. A search, a menu or a
// widget may take the first C-c only to close itself, giving back the line as it was before it
// (zsh's do): a second one abandons that line before the Enter that would run it.
std::string held_refusal(PaneId pane, const ExecEnd::LineHeld& held, const std::optional<std::string>& machine) {
  const std::string text = shown(held.text);
  std::string what;
  // These defaults serve Typed and AfterCursor as they stand. The other cases replace one or both,
  // and the keys must go on matching what the message says they do.
  std::string_view keys = "--key C-c --key enter", done = "abandons it and draws a fresh prompt";
  // Sets both together, for the cases where something other than the plain command line has the
  // keyboard and takes the first C-c for itself.
  const auto closes = [&] {
    keys = "--key C-c --key C-c --key enter";
    done = "ends it, abandons the line and draws a fresh prompt";
  };
  // There is no default branch: a new LineShows value needs a case here, or the message is built
  // with an empty reason.
  switch (held.shows) {
    case LineShows::Typed:
      what = fmt::format("command line already holds `{}`, which the line would join", text);
      break;
    case LineShows::Continued:
      what = fmt::format("command line already holds `{}`, over more than one line: the shell is still reading a "
                         "command (an unclosed quote or bracket, at its continuation prompt), or something printed "
                         "after its prompt",
                         text);
      // No Enter is needed after C-c here. The default wording for what the keys do still fits.
      keys = "--key C-c";
      break;
    case LineShows::AfterCursor:
      what = fmt::format("command line already holds `{}` after its cursor, which the line would run into", text);
      break;
    case LineShows::Below:
      what = fmt::format("screen shows `{}` below its command line: a history search, a completion menu or a pager "
                         "of its line editor, which would take the line as its input",
                         text);
      closes();
      break;
    case LineShows::Redrawn:
      what = fmt::format("prompt was drawn over with `{}`, which does not end as the prompt did: a history search, "
                         "most likely, which would take the line as its input",
                         text);
      closes();
      break;
    case LineShows::ViCommand:
      // The text may be empty in this case, where the evidence is the shape of the cursor and not
      // something in the prompt.
      what = fmt::format("line editor is in vi command mode, as {}, where the line's letters would act as commands",
                         text.empty() ? std::string("its block cursor shows") : fmt::format("its prompt shows (`{}`)", text));
      done = "leaves it for a fresh prompt in insert mode";
      break;
    case LineShows::Widget:
      // The held text is left out of this message, which rests on the alternate screen alone.
      what = "shell is at its prompt, but the screen shows the alternate screen, where no line editor draws: a widget "
             "holds the line (a fuzzy finder, most likely), which would take the line as its input";
      closes();
      break;
  }
  // For pane 3 and the default keys the advised command is built from `send %3 --key C-c --key
  // enter`, with the machine passed along so that it can be aimed at the same one.
  return fmt::format("pane %{}'s {} — nothing was typed. {} {}", pane, what,
                     advice::command(machine, fmt::format("send %{} {}", pane, keys)), done);
}

// A refusal is returned as an error and carries no output. Once the line may have run, the result
// is an Outcome instead, so a time-out or a cut connection still hands over what was printed so
// far.
Result<Outcome> run_exec(const ExecArgs& args, const Target& target, Session& session) {
  // Needs at least one pane in the target; kExec asks for its target at pane level.
  const PaneId pane = target.panes.front();
  // Checked before the backend is called, so a refused line never touches the pane.
  const std::string line = WEXO_TRY(exec_line(args.cmd));
  // This process runs in that pane's own shell, by its environment (which names none of another
  // machine's panes, whatever their numbers).
  const std::optional<std::string_view> env_pane = address::context_pane(session.context);
  // False when the context names no pane. It goes to the backend and also picks the wording when
  // the pane turns out to be busy.
  const bool own = env_pane && address::parse_pane(*env_pane) == pane;
  // A steady clock, so that a change of the system time cannot distort the result. The span covers
  // the whole backend call, including any wait before the line started.
  const auto began = std::chrono::steady_clock::now();
  // The carriage return is the Enter that submits the line. It is added only here, after exec_line
  // has refused control characters, and so stays out of the "command" field of the JSON.
  ExecResult result =
      WEXO_TRY(about_pane(session, pane, session.backend.exec(pane, line + "\r", args.timeout, own)));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();

  // Must come before the general NoPromptMarks test below: here the marks may exist but were not
  // reached in time, so advice to check the shell integration would mislead.
  if (auto* marks = std::get_if<ExecEnd::NoPromptMarks>(&result.end.value); marks && marks->replay_unended)
    return fail(ErrorKind::TimedOut,
                fmt::format("pane %{}: its replay did not end within {}s, so the shell-integration prompt marks that "
                            "follow it were never seen — nothing was typed; the link to its server is slow, most "
                            "likely",
                            pane, std::chrono::duration_cast<std::chrono::seconds>(kExecReplayPhase).count()));
  // Without marks neither the end of a command nor its exit code can be told, so waiting would
  // have no end.
  if (std::holds_alternative<ExecEnd::NoPromptMarks>(result.end.value))
    return fail(ErrorKind::Unsupported,
                fmt::format("pane %{} has sent no shell-integration prompt marks, so nothing would say when a command "
                            "there ends — exec needs wexo's shell integration loaded in the pane's shell ({}); "
                            "without it, `send … --enter` and `wait --until free` are the way",
                            pane, advice::command(session.machine, "doctor")));
  // Three situations share this ending: the pane is running this very command, it waits on it
  // through other panes, or it is busy with something unrelated. Waiting helps only in the last.
  if (auto* busy = std::get_if<ExecEnd::NotAtPrompt>(&result.end.value)) {
    // A chain of one pane means the target itself runs this command, even where the environment
    // did not show it.
    if (own || busy->through.size() == 1)
      return fail(ErrorKind::InvalidInput,
                  fmt::format("pane %{} is this shell, and it is busy running this very command — exec into "
                              "another pane",
                              pane));
    if (!busy->through.empty()) {
      std::string chain;
      // The separator goes before each pane but the first: 3 and 5 give "%3 → %5".
      for (const std::uint64_t p : busy->through) chain += fmt::format("{}%{}", chain.empty() ? "" : " → ", p);
      return fail(ErrorKind::InvalidInput,
                  fmt::format("pane %{} is busy with a line that waits on this very command, through `wexo exec` "
                              "from pane to pane ({}), the last of which runs this command — its turn would never "
                              "come; exec into another pane",
                              pane, chain));
    }
    // An empty chain is left here, so the pane's work does not depend on this command and can be
    // waited for.
    return fail(ErrorKind::InvalidInput,
                fmt::format("pane %{} is not at a shell prompt — something is already running there. {} waits for it",
                            pane, advice::command(session.machine, fmt::format("wait %{} --until free", pane))));
  }
  // Cut covers three moments, told apart by typed and part. This is the earliest, where nothing
  // reached the prompt and a plain retry is enough.
  if (auto* cut = std::get_if<ExecEnd::Cut>(&result.end.value); cut && !cut->typed && cut->part.empty())
    return fail(ErrorKind::ConnectionReset,
                fmt::format("pane %{}: the server closed the connection before the line was typed, and the pane "
                            "still runs — nothing was typed; exec it again",
                            pane));
  // The part is not empty here, or the test above would have returned. A Cut whose line was fully
  // typed passes both tests and is reported further down, along with its output.
  if (auto* cut = std::get_if<ExecEnd::Cut>(&result.end.value); cut && !cut->typed)
    return fail(ErrorKind::ConnectionReset,
                fmt::format("pane %{}: the server closed the connection once exec had typed `{}`, the first of the "
                            "line, and the pane still runs — the rest of the line and its Enter were not typed. "
                            "{} abandons what was typed; then exec it again",
                            pane, shown(cut->part),
                            advice::command(session.machine, fmt::format("send %{} --key C-c --key enter", pane))));
  // Must precede the general NotTaken test: with output still arriving, the screen proves nothing
  // about whether the line editor took the text.
  if (auto* refused = std::get_if<ExecEnd::NotTaken>(&result.end.value); refused && refused->arriving)
    return fail(ErrorKind::TimedOut,
                fmt::format("pane %{}'s output was still on its way when exec had to see whether its line editor "
                            "took `{}`, the first of the line that exec typed at its empty prompt (a slow link, most "
                            "likely) — the rest of the line and its Enter were not typed. {} abandons what was typed; "
                            "then exec it again",
                            pane, shown(refused->typed),
                            advice::command(session.machine,
                                            fmt::format("send %{} --key C-q --key C-c --key enter", pane))));
  // Only the first of the line was typed as a probe, so a key binding or vi command mode that
  // swallowed it never received the rest or the Enter.
  if (auto* refused = std::get_if<ExecEnd::NotTaken>(&result.end.value)) {
    // Stopped output is offered as a cause only when the screen shows nothing, since it would hide
    // the typed text rather than put something else in its place.
    const std::string what =
        refused->shows.empty()
            ? std::string("the screen shows nothing of it: a key left waiting for the next one (an Escape, a C-x) or "
                          "vi command mode took it, or output is stopped (C-s), most likely")
            : fmt::format("the screen shows `{}` where the line was instead: a key left waiting for the next one (an "
                          "Escape, a C-x, a numeric argument) or vi command mode took it, most likely",
                          shown(refused->shows));
    // C-q comes first in the advice: if output is stopped, the fresh prompt that the later keys
    // bring would not be seen.
    return fail(ErrorKind::InvalidInput,
                fmt::format("pane %{}'s line editor did not take `{}`, the first of the line that exec typed at its "
                            "empty prompt, as text: {} — the rest of the line and its Enter were not typed. {} "
                            "resumes stopped output, abandons the line and draws a fresh prompt",
                            pane, shown(refused->typed), what,
                            advice::command(session.machine,
                                            fmt::format("send %{} --key C-q --key C-c --key enter", pane))));
  }
  // The last of the refusals. Beyond this point the ending is a finish, a time-out, a cut after
  // typing, or whatever falls to the final branch.
  if (auto* held = std::get_if<ExecEnd::LineHeld>(&result.end.value))
    return fail(ErrorKind::InvalidInput, held_refusal(pane, *held, session.machine));

  std::string text;
  std::uint64_t lost = 0;
  if (args.raw) {
    // What a command prints need not be valid UTF-8, while this same text also goes into the JSON,
    // so the bytes are converted even in raw mode.
    text = unicode::lossy(result.output);
  } else {
    // Replayed as one segment at the size reported with the output, since line wrapping and cursor
    // movement depend on the terminal's dimensions.
    auto rendered = terminal::screen::render_counted(
        {terminal::CaptureSegment{{result.output.begin(), result.output.end()}, result.size}});
    if (!rendered) return fail(std::move(rendered.error()).context("replaying the command's output"));
    text = std::move(rendered->text);
    // Stays 0 in raw mode, where no screen drops lines.
    lost = rendered->lines_lost;
  }
  // Two separate losses: bytes missing before any rendering, in either mode, and lines that the
  // replay could not keep. Both notices go to stderr so that they do not mix with the command's
  // output.
  if (result.dropped != 0)
    stdio::err(fmt::format("wexo: exec %{}: the first {} bytes of output were dropped to keep the rest in memory — "
                           "the pane's own scrollback may still hold them\n",
                           pane, result.dropped));
  if (lost != 0)
    stdio::err(fmt::format("wexo: exec %{}: the first {} lines of output were left out of the text, which keeps the "
                           "last {} lines above the screen — `--raw` returns every byte\n",
                           pane, lost, terminal::screen::kScrollbackLimit));

  // The status 1 stands for every ending without a known exit code, apart from a time-out. The
  // exit_code_known field tells it from a command that really exited with 1.
  int status = 1;
  bool known = false, timed_out = false, exited = false;
  if (auto* f = std::get_if<ExecEnd::Finished>(&result.end.value)) {
    // A command that ran and reported 3 gives status 3 and known true. One that ran without a
    // code, or never ran, keeps status 1 and known false.
    if (f->ran && f->exit_code) {
      status = *f->exit_code;
      known = true;
    } else if (f->ran) {
      stdio::err(fmt::format("wexo: {}\n", kExitCodeUnknown));
    } else {
      stdio::err(fmt::format("wexo: pane %{}: the shell came back to its prompt without running the line — a syntax "
                             "error, most likely; what it printed is the output\n",
                             pane));
    }
  } else if (auto* t = std::get_if<ExecEnd::TimedOut>(&result.end.value)) {
    // The same status that the `timeout` utility uses for a command that ran out of time.
    status = 124;
    timed_out = true;
    // The fallback only feeds the messages below, as the time-out is optional in the arguments.
    const std::uint64_t secs = args.timeout.value_or(0);
    using Waiting = ExecEnd::TimedOut::Waiting;
    // The two waiting reasons are tested before started, because in both nothing was typed and
    // there is nothing in the pane to interrupt or abandon.
    if (t->waiting == Waiting::OtherExec) {
      stdio::err(fmt::format("wexo: pane %{}: timed out after {}s waiting for another `wexo exec` to finish its line "
                             "there, and the shell never started this one — nothing was typed\n",
                             pane, secs));
    } else if (t->waiting == Waiting::Replay) {
      stdio::err(fmt::format("wexo: pane %{}: timed out after {}s, and the shell never started the line — the pane's "
                             "replay did not end within the time-out, so nothing was typed\n",
                             pane, secs));
    } else if (t->started) {
      // The command goes on after exec has given up, so the message names the key that would stop
      // it.
      stdio::err(fmt::format("wexo: pane %{}: still running after {}s — timed out, and left running ({} interrupts "
                             "it)\n",
                             pane, secs, advice::command(session.machine, fmt::format("send %{} --key C-c", pane))));
    } else {
      // The line was typed but did not start, so C-c here clears unfinished input rather than a
      // running program.
      stdio::err(fmt::format("wexo: pane %{}: timed out after {}s, and the shell never started the line — it is "
                             "most likely waiting on a continuation prompt (an unclosed quote or bracket); {} "
                             "abandons it\n",
                             pane, secs, advice::command(session.machine, fmt::format("send %{} --key C-c", pane))));
    }
  } else if (std::holds_alternative<ExecEnd::Cut>(result.end.value)) {
    // Neither the line's end nor the pane's was seen, and the pane runs on: its output is what
    // came before the connection ended.
    stdio::err(fmt::format("wexo: pane %{}: the server closed the connection while the line ran, and the pane still "
                           "runs — {} waits for it\n",
                           pane, advice::command(session.machine, fmt::format("wait %{} --until free", pane))));
  } else {
    // Reached by elimination: the pane's exit is not tested by name, so a new kind of ending would
    // also be reported as an exit unless it gets a branch above.
    exited = true;
    stdio::err(fmt::format("wexo: pane %{} exited before its shell came back to a prompt\n", pane));
  }

  json::Object o;
  o.insert("pane", pane);
  o.insert("command", line);
  // The same value becomes the process's exit status through the Outcome, so scripts can read
  // either one.
  o.insert("exit", status);
  o.insert("exit_code_known", known);
  o.insert("timed_out", timed_out);
  o.insert("pane_exited", exited);
  o.insert("output", text);
  // Counts the bytes received and kept, before any replay. It can differ from the length of
  // "output" and leaves out the dropped bytes.
  o.insert("bytes", result.output.size());
  o.insert("elapsed_ms", static_cast<std::uint64_t>(elapsed));
  // The command's output is the pane's own bytes, printed as they came.
  return Outcome{{.text = text, .json = std::move(o), .verbatim = true}, status};
}

// Each entry is bound to the ExecArgs field it fills by a pointer to member. The command is
// required and comes last, and it gathers the words after `--`.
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

// The long text opens with this same sentence, so a change to one belongs in both.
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

// The words are not quoted again, so the pane's shell splits and expands them afresh: the two
// words `echo` and `a b` become `echo a b`, which that shell reads as three.
Result<std::string> exec_line(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += words[i];
  }
  // Trimming serves the test alone; the line is returned with its blanks.
  if (unicode::trim(line).empty()) return fail(ErrorKind::InvalidInput, "exec needs a command after `--`");
  bool control = false;
  // Scans characters, not bytes: É is encoded as C3 89, and a bytewise test would take 89 for a
  // control character. The flag is only ever raised, so a later plain character cannot clear it.
  unicode::for_each_scalar(line, [&](char32_t c) { control = control || c < 0x20 || (c >= 0x7f && c <= 0x9f); });
  if (control)
    return fail(ErrorKind::InvalidInput,
                "exec types one line at the shell's prompt, and this one holds a control character (a newline, a "
                "tab, an escape) the line editor would act on — join the commands with `;` or `&&`, or put them in "
                "a script and exec that");
  return line;
}

// Initialised at compile time, so other static objects can refer to it whatever the order of
// initialisation.
constinit const Verb<ExecArgs> kExec{
    .cmd = {.name = "exec", .about = kAbout, .long_about = kLongAbout, .args = kArgs},
    .target = target_at<TargetKind::Pane, &ExecArgs::target>(),
    .run = run_exec,
};

}  // namespace wexo::cli::commands
