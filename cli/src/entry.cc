#include "entry.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/real.h"
#include "base/child.h"
#include "base/error.h"
#include "base/unicode.h"
#include "cli.h"
#include "dispatch.h"
#include "json/writer.h"
#include "output.h"
#include "output_writer.h"

namespace wexo::cli {
namespace {

std::optional<std::string> context_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !unicode::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// How much streamed text is gathered before it is written: a long text goes out in pieces of
// about this size, never held whole.
constexpr std::size_t kStreamBurst = 64 * 1024;

void print_stream(const Report& report) {
  std::string pending;
  report.stream([&](std::string_view piece) {
    pending += output::visible_lines(piece);
    if (pending.size() < kStreamBurst) return;
    stdio::out(pending);
    pending.clear();
  });
  if (!pending.empty()) stdio::out(pending);
}

void print_json_stream(const Report& report) {
  std::string pending;
  json::Writer writer(pending);
  report.json_stream(writer, [&] {
    if (pending.size() < kStreamBurst) return;
    stdio::out(pending);
    pending.clear();
  });
  pending.push_back('\n');
  stdio::out(pending);
}

void print(const Report& report, const Cli& cli) {
  if (report.stream && !cli.json && !cli.quiet) return print_stream(report);
  if (report.json_stream && cli.json && !cli.quiet) return print_json_stream(report);
  std::optional<std::string> line;
  if (cli.json && !cli.quiet && !report.json.is_null()) {
    line.emplace();
    json::Writer(*line).value(report.json);
  }
  std::string shown;
  if (!cli.json && !cli.quiet && !report.verbatim) shown = output::visible_lines(report.text);
  emit(report.verbatim ? std::string_view(report.text) : shown, line, cli.json, cli.quiet);
}

}  // namespace

Context read_context() {
  Context c;
  c.pane = context_var("WEXO_PANE");
  c.ws = context_var("WEXO_WS");
  c.config_dir = context_var("WEXO_CONFIG_DIR");
  return c;
}

void emit(std::string_view text, std::optional<std::string_view> json_line, bool json, bool quiet) {
  if (quiet) return;
  if (json) {
    if (!json_line) return;
    // The report is a line of its own, also after a command's streamed output that did not end
    // its last line (`run -- printf x`).
    if (stdio::mid_line()) {
      std::string apart = "\n";
      apart += *json_line;
      stdio::line(apart);
    } else {
      stdio::line(*json_line);
    }
    return;
  }
  if (text.empty()) return;
  if (text.back() == '\n') {
    stdio::out(text);
  } else {
    stdio::line(text);
  }
}

int program_main(int argc, char** argv) {
  // Writing to a closed pipe ends the process, as it does for other Unix tools, even when the
  // parent left SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  // A child program's status is waited for: a SIGCHLD left ignored would have the kernel reap
  // children unasked, and every wait for one fail.
  std::signal(SIGCHLD, SIG_DFL);
  // A file-size limit (`ulimit -f`) fails the write that meets it, which costs the file being
  // written (a carried file is skipped and said), not the whole run with nothing reported.
  proc::ignore_file_size_signal();

  std::vector<std::string_view> args(argv, argv + argc);
  auto parsed = parse_cli(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (exit->to_stderr) {
      stdio::err(exit->text);
    } else {
      stdio::out(exit->text);
    }
    return exit->status;
  }
  Cli cli = std::move(std::get<Cli>(parsed));
  Context context = read_context();
  RealBackend backend(cli.machine);
  auto result = commands::execute(cli, context, backend);
  if (!result) {
    stdio::err("wexo: " + result.error().to_string() + "\n");
    return 1;
  }
  print(result->report, cli);
  // An explicit status ends the process at once: nothing is closed in order first.
  if (result->status) std::_Exit(*result->status);
  return 0;
}

}  // namespace wexo::cli
