/*
 * Lists the workspaces of the session's machine, as JSON or as a table. A snapshot is fetched once
 * and stripped of secrets, and both forms are built from that copy. The table is streamed later
 * from a closure, so the snapshot is shared and not local to the call.
 */
#include "commands/ls.h"

#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "advice.h"
#include "dispatch.h"
#include "model/printable.h"
#include "output.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

// Panes sit in a tree under each tab, so the count is taken by collecting their ids across all
// tabs.
std::size_t pane_count(const model::Workspace& ws) {
  std::vector<model::PaneId> panes;
  for (const model::Tab& tab : ws.tabs) tab.root.collect_panes(panes);
  return panes.size();
}

}  // namespace

Result<Outcome> run_ls(const LsArgs&, const Target&, Session& session) {
  // Only the secret-free copy is ever printed.
  auto machine =
      std::make_shared<const model::Machine>(model::without_secrets(WEXO_TRY(fetch_machine(session.backend))));
  // Handled before the form is chosen, so this Outcome carries both a hint and an empty array.
  if (machine->workspaces.empty()) {
    json::Object o;
    o.insert("workspaces", json::Array{});
    return Outcome{{fmt::format("no workspaces — {} starts one\n", advice::command(session.machine, "new <path>")),
                    std::move(o)}};
  }
  // Only the form that is printed is built.
  if (session.json) {
    json::Array list;
    for (const model::Workspace& ws : machine->workspaces) {
      json::Object o;
      o.insert("id", ws.id.to_string());
      // A missing name is null here, but "-" in the table.
      o.insert("name", ws.name ? json::Value(*ws.name) : json::Value());
      o.insert("tabs", ws.tabs.size());
      o.insert("panes", pane_count(ws));
      o.insert("attached", ws.attachment ? json::Value(ws.attachment->hostname) : json::Value());
      list.emplace_back(std::move(o));
    }
    json::Object o;
    o.insert("workspaces", std::move(list));
    return Outcome{{"", std::move(o)}};
  }
  // Captures the shared pointer by value: the rows are produced after run_ls has returned, and
  // this keeps the snapshot alive until then.
  const output::RowSource rows = [machine](const std::function<void(output::Cells)>& each) {
    for (const model::Workspace& ws : machine->workspaces) {
      const std::string id = resolve::short_id(ws.id), tabs = std::to_string(ws.tabs.size()),
                        panes = std::to_string(pane_count(ws));
      // The cells are views into the strings above and the snapshot, so the receiver must use them
      // before the call returns.
      const std::array<std::string_view, 5> cells = {id, ws.name ? std::string_view(*ws.name) : "-", tabs, panes,
                                                     ws.attachment ? std::string_view(ws.attachment->hostname) : "-"};
      each(cells);
    }
  };
  Outcome out;
  out.report.stream = [rows](const output::Out& write) {
    output::write_table({"WORKSPACE", "NAME", "TABS", "PANES", "ATTACHED"}, rows, write);
  };
  return out;
}

constinit const Verb<LsArgs> kLs{
    .cmd = {.name = "ls", .about = "This machine on one screen (= wexo ws ls)"},
    .run = run_ls,
};

}  // namespace wexo::cli::commands
