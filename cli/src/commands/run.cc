#include "commands/run.h"

#include <fmt/format.h>

#include "commands/exec.h"
#include "local_path.h"
#include "output_writer.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "report.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

namespace ctl = protocol::control;

Result<Outcome> run_run(const RunArgs& args, const Target& target, Session& session) {
  // `--ws` was looked up on the server; $WEXO_WS is taken as it is, and only when it is an id.
  std::optional<records::WorkspaceId> ws = target.ws;
  if (!args.ws) {
    if (auto text = address::context_ws(session.context))
      if (auto id = records::WorkspaceId::parse(*text)) ws = *id;
  }
  if (args.keep && !ws)
    return fail(ErrorKind::InvalidInput,
                "`run --keep` keeps the pane alive, so it must be filed into a workspace — pass --ws, or run inside "
                "a wexo shell where $WEXO_WS names one" +
                    address::withheld(session.context, address::ContextVar::Ws));
  const std::optional<std::string> cwd = WEXO_TRY(local_path::for_server(args.cwd, session.machine));
  Backend& backend = session.backend;
  const std::uint64_t pane = WEXO_TRY(backend.run_spawn(args.cmd, cwd, ws, args.keep));
  if (args.keep) {
    model::PaneSeed seed;
    seed.pane = pane;
    seed.cwd = cwd;
    WEXO_TRY(backend.control(ctl::ControlRequest{ctl::request::TabCreate{*ws, std::nullopt, std::move(seed), std::nullopt}}));
  }
  const std::optional<std::int32_t> code = WEXO_TRY(backend.run_wait());
  if (!code)
    stdio::err(fmt::format("wexo: {}\n", kExitCodeUnknown));
  const int status = code.value_or(1);
  json::Object o;
  o.insert("pane", pane);
  o.insert("exit", status);
  o.insert("exit_code_known", code.has_value());
  o.insert("kept", args.keep);
  return Outcome{{"", std::move(o)}, status};
}

constexpr std::array kArgs{
    flag<&RunArgs::keep>("keep", "Keep the pane after the command exits"),
    option<&RunArgs::cwd>("cwd", "DIR", "Working directory for the command"),
    option<&RunArgs::ws>("ws", "WORKSPACE",
                         "Sets the pane's WEXO_WS and, with --keep, the workspace the kept pane is filed into; "
                         "defaults to $WEXO_WS inside a wexo shell"),
    positional<&RunArgs::cmd>("CMD", "The command, after `--`: wexo run -- cargo test", {.flags = kRequired | kLast}),
};

}  // namespace

// Only `--ws` is looked up on the server. Without it the pane is filed into $WEXO_WS when that is
// a workspace id, taken as it is: the server is not asked about a workspace for a pane that may
// not be kept (run_run reads the context itself).
constinit const Verb<RunArgs> kRun{
    .cmd = {.name = "run",
            .about = "Start a pane running a command, stream it, pass through the exit code",
            .args = kArgs},
    .target = target_at<TargetKind::Workspace, &RunArgs::ws, Fallback::None>(),
    .run = run_run,
};

}  // namespace wexo::cli::commands
