#include "commands/new.h"

#include "commands/replies.h"
#include "local_path.h"
#include "model/machine.h"
#include "output_writer.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "report.h"

namespace wexo::cli::commands {
namespace {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;

// Asks the GUI to show the new workspace; whatever stands in the way is only a note, since the
// workspace exists by now. True when a GUI took the request.
Result<bool> open_in_gui(const records::WorkspaceId& ws, Backend& backend) {
  auto reply = backend.control(ctl::ControlRequest{rq::GuiOpen{std::nullopt, ws}});
  if (!reply) {
    stdio::err("wexo: could not ask the GUI to open it (" + reply.error().to_string() +
               "); the workspace was made all the same\n");
    return false;
  }
  const bool* taken = get_if<ctl::ReplyOk::Bool>(&*reply);
  if (taken == nullptr) return fail(wrong_reply("GuiOpen", *reply));
  const bool opened = *taken;
  if (!opened) stdio::err("wexo: no GUI is running on this machine; the workspace was made all the same\n");
  return opened;
}

// Nothing is undone when a later step fails: the workspace, and the shell once spawned, stay.
Result<Outcome> run_new(const NewArgs& args, const Target&, Session& session) {
  // Read before anything is made, as the caller means it.
  const std::optional<std::string> path = WEXO_TRY(local_path::for_server(args.path, session.machine));
  const records::WorkspaceId ws =
      WEXO_TRY(request_workspace(session.backend, ctl::ControlRequest{rq::WorkspaceCreate{std::nullopt, std::nullopt}}))
          .id;
  // Whether PATH exists is the server's to say: it is its machine that starts the shell there.
  const std::uint64_t pane = WEXO_TRY(session.backend.spawn_shell(ws, path));
  model::PaneSeed seed;
  seed.pane = pane;
  seed.cwd = path;
  WEXO_TRY(session.backend.control(ctl::ControlRequest{rq::TabCreate{ws, std::nullopt, std::move(seed), std::nullopt}}));
  bool opened = false;
  if (args.open) opened = WEXO_TRY(open_in_gui(ws, session.backend));
  json::Object o;
  o.insert("id", ws.to_string());
  o.insert("pane", pane);
  o.insert("opened", opened);
  return Outcome{{ws.to_string(), std::move(o)}};
}

using namespace grammar;

constexpr std::array kArgs{
    positional<&NewArgs::path>("PATH"),
    flag<&NewArgs::open>("open", "Also open a window on it, if a GUI is running on this machine"),
};

}  // namespace

constinit const Verb<NewArgs> kNew{
    .cmd = {.name = "new", .about = "Create a workspace and its first tab, print the id", .args = kArgs},
    .run = run_new,
};

}  // namespace wexo::cli::commands
