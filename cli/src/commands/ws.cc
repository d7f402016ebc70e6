/*
 * Turns the workspace verbs into control requests and shapes the replies into an Outcome, which
 * carries text for a person and JSON for a program. The definitions near the end tie each
 * command's words and arguments to its target rule and its run function. The dispatcher reads a
 * definition, resolves and looks up the target it declares, and only then calls run, so the
 * functions that dereference the target rely on that order. A failed request returns early through
 * WEXO_TRY, before anything is reported.
 */
#include "commands/ws.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/debug.h"
#include "commands/pane.h"
#include "commands/replies.h"
#include "json/codec.h"
#include "model/tab_view.h"
#include "output.h"
#include "protocol/control/control_request.h"
#include "report.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;

// An absent text becomes JSON null instead of a missing key, so a reader of the JSON finds the
// same keys either way.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// The target is unused because kNew declares none. Both id and name are taken from the workspace
// in the server's reply, not from the arguments.
Result<Outcome> ws_new(const ws::New& args, const Target&, Session& session) {
  const model::Workspace ws =
      WEXO_TRY(request_workspace(session.backend, ctl::ControlRequest{rq::WorkspaceCreate{args.name, std::nullopt}}));
  json::Object o;
  o.insert("id", ws.id.to_string());
  o.insert("name", text_or_null(ws.name));
  return Outcome{{ws.id.to_string(), std::move(o)}};
}

// The heading, then each tab's line and its split tree, a line at a time: a pane that many leaves
// name shows its directory once for each. The ordinals and the pane records come from the
// snapshot, which may be a moment older than the record. The server's names keep to their lines:
// their control characters are escaped.
void write_tree(const output::Out& out, const model::Workspace& ws, const model::Machine& machine) {
  out(fmt::format("{} ({})\n", escape_controls(ws.name.value_or("-")), resolve::short_id(ws.id)));
  const model::PaneRecords records(machine.panes);
  const resolve::TabOrdinals ordinals(machine.workspaces);
  for (const model::Tab& tab : ws.tabs) {
    // A tab created between the snapshot and the record has no ordinal in the snapshot, so it
    // prints as @0 instead of failing the whole tree.
    const std::uint64_t ordinal = ordinals.of(tab.id).value_or(0);
    const model::TabView view = model::tab_view_of(tab, records);
    // An empty label gets a line of its own form, so that no trailing spaces follow the ordinal.
    if (view.label().kind == model::TabLabel::Kind::Empty) {
      out(fmt::format("  @{}\n", ordinal));
    } else {
      out(fmt::format("  @{}  {}\n", ordinal, escape_controls(output::tab_label(view))));
    }
    output::render_node(out, tab.root, records, 2);
  }
}

// Needs both the workspace id and the machine snapshot in the target; the dispatcher's look-up
// runs before this. The record itself is requested anew, and the snapshot only supplies ordinals
// and pane records.
Result<Outcome> ws_tree(const ws::Tree&, const Target& target, Session& session) {
  model::Workspace ws =
      WEXO_TRY(request_workspace(session.backend, ctl::ControlRequest{rq::WorkspaceTree{*target.ws}}));
  // Only the form that is printed is built.
  if (session.json) return Outcome{{"", json::to_value(ws)}};
  // The stream is called by the printer after this function has returned, so the closure must own
  // its data. The record is moved in and the snapshot copied; sharing the pair lets a copy of the
  // closure cost a pointer, not two layouts.
  auto kept = std::make_shared<const std::pair<model::Workspace, model::Machine>>(std::move(ws), *target.machine);
  Outcome out;
  out.report.stream = [kept](const output::Out& write) { write_tree(write, kept->first, kept->second); };
  return out;
}

// The JSON repeats the name that was asked for, since the reply's content is not used. The empty
// text means that success prints nothing without --json.
Result<Outcome> ws_rename(const ws::Rename& args, const Target& target, Session& session) {
  WEXO_TRY_VOID(send(session.backend, ctl::ControlRequest{rq::WorkspaceRename{*target.ws, args.name}}));
  json::Object o;
  o.insert("id", target.ws->to_string());
  o.insert("name", args.name);
  return Outcome{{"", std::move(o)}};
}

// Having a run function gives the user this explanation; with none, the dispatcher would answer
// only that the verb is not available yet.
Result<Outcome> ws_stop(const ws::Stop&, const Target&, Session&) {
  return fail(ErrorKind::Unsupported,
              "`wexo ws stop` is not implemented yet — the control dialect has no workspace-stop request; it arrives "
              "with the multi-subscriber slice");
}

// Reports the resolved id, which may differ from what the user typed. The request goes out without
// asking for confirmation.
Result<Outcome> ws_rm(const ws::Rm&, const Target& target, Session& session) {
  WEXO_TRY_VOID(request_removal(session.backend, ctl::ControlRequest{rq::WorkspaceRemove{*target.ws}}));
  json::Object o;
  o.insert("removed", target.ws->to_string());
  return Outcome{{"", std::move(o)}};
}

// With no earlier client the text is empty and prints nothing, while the JSON still has
// took_over_from as null. The JSON keeps the name as received; only the text form is quoted.
Result<Outcome> ws_attach(const ws::Attach&, const Target& target, Session& session) {
  const std::string id = target.ws->to_string();
  const std::optional<std::string> took_over_from =
      WEXO_TRY(request_attachment(session.backend, ctl::ControlRequest{rq::WorkspaceAttach{id}}));
  json::Object o;
  o.insert("attached", id);
  o.insert("took_over_from", text_or_null(took_over_from));
  // The other client's name, as the server gives it, on a line of ours.
  std::string text = took_over_from ? "took over from " + quote_line(*took_over_from) : "";
  return Outcome{{std::move(text), std::move(o)}};
}

Result<Outcome> ws_detach(const ws::Detach&, const Target& target, Session& session) {
  const std::string id = target.ws->to_string();
  WEXO_TRY_VOID(send(session.backend, ctl::ControlRequest{rq::WorkspaceDetach{id}}));
  json::Object o;
  o.insert("detached", id);
  return Outcome{{"", std::move(o)}};
}

}  // namespace
}  // namespace wexo::cli::commands

namespace wexo::cli::ws {
namespace {

using namespace grammar;

// A template because each record has its own ws member, and the member pointer must name the
// record that the verb uses.
template <class Args>
constexpr std::array<ArgSpec, 1> kWorkspace{positional<&Args::ws>("WORKSPACE")};

constexpr std::array kNewArgs{positional<&New::name>("NAME")};
// WORKSPACE comes before NAME: `wexo ws rename api web` puts "api" in ws and "web" in name.
constexpr std::array kRenameArgs{positional<&Rename::ws>("WORKSPACE"), positional<&Rename::name>("NAME")};

// A verb that acts on the workspace it names.
template <class Args>
constexpr TargetOf<Args> kNamed = target_at<TargetKind::Workspace, &Args::ws>();

}  // namespace

// Shares its record type and run function with `wexo ls`. Being constinit, these definitions are
// ready before any dynamic initialisation, so other files' tables can refer to them at any time.
constinit const Verb<LsArgs> kLs{.cmd = {.name = "ls", .about = "Every workspace on this machine"},
                                  .run = commands::run_ls};
constinit const Verb<Tree> kTree{
    .cmd = {.name = "tree", .about = "One workspace as a tree: tabs, splits, panes", .args = kWorkspace<Tree>},
    .target = kNamed<Tree>,
    .run = commands::ws_tree,
};
// Without a target the dispatcher resolves no workspace address, which suits a verb whose
// workspace does not exist yet.
constinit const Verb<New> kNew{.cmd = {.name = "new", .about = "Create an empty workspace", .args = kNewArgs},
                                .run = commands::ws_new};
constinit const Verb<Rename> kRename{
    .cmd = {.name = "rename", .about = "Name or rename a workspace", .args = kRenameArgs},
    .target = kNamed<Rename>,
    .run = commands::ws_rename,
};
// Refused before WORKSPACE is looked at: it takes no target.
constinit const Verb<Stop> kStop{
    .cmd = {.name = "stop", .about = "End the shells, keep the layout (not implemented yet)", .args = kWorkspace<Stop>},
    .run = commands::ws_stop,
};
constinit const Verb<Rm> kRm{
    .cmd = {.name = "rm", .about = "Delete the workspace and hang up its panes", .args = kWorkspace<Rm>},
    .target = kNamed<Rm>,
    .run = commands::ws_rm,
};
constinit const Verb<Attach> kAttach{
    .cmd = {.name = "attach", .about = "Become the workspace's controlling client", .args = kWorkspace<Attach>},
    .target = kNamed<Attach>,
    .run = commands::ws_attach,
};
constinit const Verb<Detach> kDetach{
    .cmd = {.name = "detach", .about = "Let go without interrupting anything", .args = kWorkspace<Detach>},
    .target = kNamed<Detach>,
    .run = commands::ws_detach,
};

}  // namespace wexo::cli::ws

namespace wexo::cli::commands {

// Has no run function of its own: dispatch sees a family, descends into the chosen subcommand and
// passes "ws" along as its family name.
constinit const Verb<WsCmd> kWs{
    .cmd = family<WsCmd>("ws", "Workspaces: the named trees of tabs and panes the server keeps alive"),
};

}  // namespace wexo::cli::commands
