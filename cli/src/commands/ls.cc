#include "commands/ls.h"

#include "dispatch.h"
#include "model/printable.h"
#include "output.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

std::size_t pane_count(const model::Workspace& ws) {
  std::vector<model::PaneId> panes;
  for (const model::Tab& tab : ws.tabs) tab.root.collect_panes(panes);
  return panes.size();
}

}  // namespace

Result<Outcome> run_ls(const LsArgs&, const Target&, Session& session) {
  // Only the secret-free copy is ever printed.
  const model::Machine machine = model::without_secrets(WEXO_TRY(fetch_machine(session.backend)));
  if (machine.workspaces.empty()) {
    json::Object o;
    o.insert("workspaces", json::Array{});
    return Outcome{{"no workspaces — `wexo new <path>` starts one\n", std::move(o)}};
  }
  json::Array list;
  std::vector<output::Row> rows;
  for (const model::Workspace& ws : machine.workspaces) {
    const std::size_t panes = pane_count(ws);
    json::Object o;
    o.insert("id", ws.id.to_string());
    o.insert("name", ws.name ? json::Value(*ws.name) : json::Value());
    o.insert("tabs", ws.tabs.size());
    o.insert("panes", panes);
    o.insert("attached", ws.attachment ? json::Value(ws.attachment->hostname) : json::Value());
    list.emplace_back(std::move(o));
    rows.push_back({resolve::short_id(ws.id), ws.name.value_or("-"), std::to_string(ws.tabs.size()),
                    std::to_string(panes), ws.attachment ? ws.attachment->hostname : "-"});
  }
  json::Object o;
  o.insert("workspaces", std::move(list));
  return Outcome{{output::table({"WORKSPACE", "NAME", "TABS", "PANES", "ATTACHED"}, rows), std::move(o)}};
}

constinit const Verb<LsArgs> kLs{
    .cmd = {.name = "ls", .about = "This machine on one screen (= wexo ws ls)"},
    .run = run_ls,
};

}  // namespace wexo::cli::commands
