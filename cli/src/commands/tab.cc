/*
 * Lists, creates, closes, renames and moves tabs. Except for `new`, the commands work on a target
 * resolved before they run; `new` takes its own snapshot and picks the workspace itself. Creating
 * always goes pane first, tab second: the tab is requested around a pane that already runs,
 * spawned just before or re-homed. Listing hands back closures that produce the output later, so
 * they own a copy of the snapshot they read.
 */
#include "commands/tab.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "advice.h"
#include "base/sorted_index.h"
#include "base/unicode.h"
#include "commands/pane.h"
#include "commands/replies.h"
#include "dispatch.h"
#include "local_path.h"
#include "model/tab_view.h"
#include "output.h"
#include "protocol/control/control_request.h"
#include "records/cli_agent_names.h"
#include "records/pane_info.h"
#include "report.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;

// Keeps "no value" as null in the JSON, apart from an empty string.
json::Value text_or_null(std::optional<std::string_view> text) {
  return text ? json::Value(std::string(*text)) : json::Value();
}

// The groups pinned in a workspace by id, indexed once for `tab ls`: a tab's group counts only
// when it is pinned in the tab's own workspace; of two with the same id the earlier one counts.
class PinnedGroups {
 public:
  // The index stores pointers into `ws.groups.pinned`, so the workspace must outlive this object
  // and its list must not change meanwhile.
  explicit PinnedGroups(const model::Workspace& ws) {
    std::vector<std::pair<Uuid, const model::PinnedGroup*>> groups;
    for (const model::PinnedGroup& g : ws.groups.pinned) groups.emplace_back(g.id.value, &g);
    index_ = SortedIndex(std::move(groups));
  }
  const model::PinnedGroup* of(const model::Tab& tab) const {
    // Null covers two cases that the listing shows alike: the tab has no group, or its group is
    // not pinned in this workspace.
    if (!tab.group) return nullptr;
    const model::PinnedGroup* const* g = index_.find(tab.group->value);
    return g ? *g : nullptr;
  }

 private:
  SortedIndex<Uuid, const model::PinnedGroup*> index_;
};

// The group's trimmed name, none when absent or blank.
std::optional<std::string_view> group_name(const model::PinnedGroup& g) {
  // The view returned points into `g.name`, so the group must outlive it.
  if (!g.name) return std::nullopt;
  std::string_view name = unicode::trim(*g.name);
  if (name.empty()) return std::nullopt;
  return name;
}

// Falls back from name to folder to "-". A group named " api " shows as "api"; one with a blank
// name shows the leaf of its folder; one with neither shows the same "-" as a tab without a group.
std::string group_cell(const model::PinnedGroup* g) {
  if (g == nullptr) return "-";
  if (auto name = group_name(*g)) return std::string(*name);
  if (g->folder) return std::string(output::path_leaf(*g->folder));
  return "-";
}

// Unlike the table cell, this does not let the folder stand in for a missing name: the name is
// null and the folder has its own field, given in full.
json::Value group_json(const model::PinnedGroup* g) {
  if (g == nullptr) return json::Value();
  json::Object o;
  o.insert("id", g->id.to_string());
  o.insert("name", text_or_null(group_name(*g)));
  o.insert("folder", text_or_null(g->folder));
  return o;
}

// Returns streams instead of finished text. Both forms of output go through `each_tab`, so they
// agree on order, ordinals and groups.
Result<Outcome> tab_ls(const tab::Ls&, const Target& target, Session& session) {
  const model::Machine& machine = *target.machine;
  const model::Workspace& ws = *WEXO_TRY(resolve::workspace(machine.workspaces, *target.ws, session.machine));
  // The closures below are stored in the report and run after this function has returned, so they
  // share ownership of a copy instead of referring to `target`.
  auto kept = std::make_shared<const model::Machine>(machine);
  // Position of the workspace in the list, 2 for the third one. It is found by pointer difference,
  // which requires `ws` to be an element of this very vector. The index also fits the copy, where
  // a pointer would still lead to the original.
  const std::size_t at = static_cast<std::size_t>(&ws - machine.workspaces.data());
  // Each tab with what it shows, made for one tab at a time: a tab's label may be a long text of a
  // pane that many tabs show.
  const auto each_tab = [kept, at](const auto& each) {
    const model::Workspace& ws = kept->workspaces[at];
    const model::PaneRecords records(kept->panes);
    // Built from the workspaces of the whole machine, not just the listed one, so the first tab
    // shown need not be @1.
    const resolve::TabOrdinals ordinals(kept->workspaces);
    const PinnedGroups groups(ws);
    std::vector<model::PaneId> panes;
    for (const model::Tab& tab : ws.tabs) {
      // One buffer serves all tabs. Without the clear, each tab would also list the panes of those
      // before it, and a callback must not keep a reference to it.
      panes.clear();
      tab.root.collect_panes(panes);
      each(tab, ordinals.of(tab.id), model::tab_view_of(tab, records), groups.of(tab), panes);
    }
  };
  if (session.json) {
    json::Object head;
    head.insert("workspace", ws.id.to_string());
    Outcome out;
    out.report.json_stream =
        output::json_list(std::move(head), "tabs", [each_tab](const std::function<void(const json::Value&)>& each) {
          each_tab([&](const model::Tab& tab, std::optional<std::uint64_t> ordinal, const model::TabView& view,
                       const model::PinnedGroup* group, const std::vector<model::PaneId>& panes) {
            json::Array ids;
            for (model::PaneId id : panes) ids.emplace_back(id);
            json::Object o;
            // A missing ordinal is null here, while the table prints it as @0.
            o.insert("ordinal", ordinal ? json::Value(*ordinal) : json::Value());
            o.insert("id", tab.id.to_string());
            o.insert("name", text_or_null(tab.name));
            o.insert("label", output::tab_label(view));
            o.insert("agent", view.agent ? text_or_null(records::display_name(*view.agent)) : json::Value());
            o.insert("group", group_json(group));
            o.insert("panes", std::move(ids));
            o.insert("hibernated", tab.hibernated);
            each(o);
          });
        });
    return out;
  }
  const output::RowSource rows = [each_tab](const std::function<void(output::Cells)>& each) {
    each_tab([&](const model::Tab&, std::optional<std::uint64_t> ordinal, const model::TabView& view,
                 const model::PinnedGroup* group, const std::vector<model::PaneId>& panes) {
      // These named strings own the text that `cells` only views, so the row has to be used up
      // before `each` returns.
      const std::string ord = fmt::format("@{}", ordinal.value_or(0)), label = output::tab_label(view),
                        group_text = group_cell(group), count = std::to_string(panes.size());
      const std::array<std::string_view, 4> cells = {ord, label, group_text, count};
      each(cells);
    });
  };
  Outcome out;
  out.report.stream = [rows](const output::Out& write) {
    output::write_table({"TAB", "NAME", "GROUP", "PANES"}, rows, write);
  };
  return out;
}

// Where `tab new --pane` puts a pane that already runs, and the directory its tab starts with.
struct Rehome {
  records::WorkspaceId ws;
  std::optional<std::string> cwd;
};

// Only a running pane that no tab holds can be re-homed. Its workspace is the one named (or
// WEXO_WS), else the one it was spawned for; its directory `cwd` (--cwd as the server reads it),
// else its own.
Result<Rehome> rehome(const tab::New& args, const std::optional<std::string>& cwd, std::uint64_t pane,
                      const model::Machine& machine, Session& session) {
  // Asks the server for the panes that run now. The entry found supplies the owner and directory
  // used further down.
  const std::vector<records::PaneInfo> running = WEXO_TRY(session.backend.list_panes());
  auto info = std::ranges::find(running, pane, &records::PaneInfo::pane_id);
  if (info == running.end())
    return fail(ErrorKind::NotFound,
                fmt::format("no pane %{} is running on {} — {} lists every pane the server holds", pane,
                            advice::place(session.machine), advice::command(session.machine, "pane ls --all")));
  for (const model::Workspace& ws : machine.workspaces)
    for (const model::Tab& tab : ws.tabs)
      if (tab.root.contains(pane))
        return fail(ErrorKind::AlreadyExists,
                    fmt::format("%{} is already in a tab of workspace {} — {} adds to that tab, and {} is for panes "
                                "no tab holds",
                                pane, resolve::short_id(ws.id), advice::command(session.machine, "pane split"),
                                advice::command(session.machine, "tab new --pane")));
  Rehome out;
  // A workspace named on the command line or by the context wins over the pane's owner, so an
  // orphan can be moved to a different workspace than the one it was spawned for.
  if (args.ws || address::context_ws(session.context)) {
    out.ws = WEXO_TRY(resolve_ws(args.ws, session.context, machine.workspaces));
  } else {
    // The owner is held as text and compared with each workspace's id in text form. A pane without
    // an owner, or whose workspace is gone, matches none, and the user is asked to name one.
    auto owner = std::ranges::find_if(machine.workspaces, [&](const model::Workspace& ws) {
      return info->owner && *info->owner == ws.id.to_string();
    });
    if (owner == machine.workspaces.end())
      return fail(ErrorKind::NotFound,
                  fmt::format("%{} does not name a workspace that still exists — say which one to re-home it into: "
                              "{}",
                              pane,
                              advice::command(session.machine, fmt::format("tab new <workspace> --pane %{}", pane))));
    out.ws = owner->id;
  }
  if (cwd) {
    // An explicit directory only sets what the tab is seeded with; the pane is already running and
    // is not told of it.
    out.cwd = cwd;
  } else if (info->cwd && !info->cwd->empty()) {
    // A path may hold bytes that are not valid UTF-8, so it is converted to text with possible
    // loss. An empty path counts as no directory at all.
    out.cwd = unicode::lossy(info->cwd->string());
  }
  return out;
}

// Without --pane a fresh shell is spawned first; it stays, held by no tab, when the tab cannot be
// made.
Result<Outcome> tab_new(const tab::New& args, const Target&, Session& session) {
  // Done before anything is spawned, so that a directory which cannot be used leaves no shell
  // behind.
  const std::optional<std::string> dir = WEXO_TRY(local_path::for_server(args.cwd, session.machine));
  const model::Machine machine = WEXO_TRY(fetch_machine(session.backend));
  records::WorkspaceId ws;
  std::uint64_t pane = 0;
  std::optional<std::string> cwd;
  if (args.pane) {
    // Both calls on this road only check and look up. The running pane is not touched until the
    // tab is requested.
    pane = WEXO_TRY(address::parse_pane(*args.pane));
    Rehome home = WEXO_TRY(rehome(args, dir, pane, machine, session));
    ws = home.ws;
    cwd = std::move(home.cwd);
  } else {
    // The workspace is settled before the shell is spawned; in the other order a mistyped name
    // would leave a stray shell.
    ws = WEXO_TRY(resolve_ws(args.ws, session.context, machine.workspaces));
    pane = WEXO_TRY(session.backend.spawn_shell(ws, dir));
    cwd = dir;
  }
  // Both roads meet here: the server gets a pane that already exists, and need not know whether it
  // is new or re-homed.
  model::PaneSeed seed;
  seed.pane = pane;
  seed.cwd = std::move(cwd);
  const model::Tab tab = WEXO_TRY(
      request_tab(session.backend, ctl::ControlRequest{rq::TabCreate{ws, std::nullopt, std::move(seed), std::nullopt}}));
  json::Object o;
  o.insert("tab", tab.id.to_string());
  o.insert("pane", pane);
  return Outcome{{fmt::format("%{}", pane), std::move(o)}};
}

Result<Outcome> tab_close(const tab::Close&, const Target& target, Session& session) {
  // Dereferenced without a check because `kClose` declares a Tab target; a verb without one must
  // not use this function. Rename and move rely on the same rule.
  const TabRef& ref = *target.tab_ref;
  WEXO_TRY_VOID(request_removal(session.backend, ctl::ControlRequest{rq::TabClose{ref.workspace, ref.tab}}));
  json::Object o;
  o.insert("closed", ref.tab.to_string());
  return Outcome{{"", std::move(o)}};
}

Result<Outcome> tab_rename(const tab::Rename& args, const Target& target, Session& session) {
  const TabRef& ref = *target.tab_ref;
  WEXO_TRY_VOID(send(session.backend, ctl::ControlRequest{rq::TabRename{ref.workspace, ref.tab, args.name}}));
  json::Object o;
  o.insert("tab", ref.tab.to_string());
  // The report repeats the name as given on the command line, not as read back from the server.
  o.insert("name", args.name);
  return Outcome{{"", std::move(o)}};
}

// INDEX is the server's to read: it is no ordinal, and goes out as given.
Result<Outcome> tab_move(const tab::Move& args, const Target& target, Session& session) {
  const TabRef& ref = *target.tab_ref;
  WEXO_TRY_VOID(send(session.backend, ctl::ControlRequest{rq::TabMove{ref.workspace, ref.tab, args.index}}));
  json::Object o;
  o.insert("tab", ref.tab.to_string());
  o.insert("to", args.index);
  return Outcome{{"", std::move(o)}};
}

}  // namespace
}  // namespace wexo::cli::commands

namespace wexo::cli::tab {
namespace {

using namespace grammar;

constexpr std::array kLsArgs{positional<&Ls::ws>("WORKSPACE")};
constexpr std::array kNewArgs{
    positional<&New::ws>("WORKSPACE"),
    option<&New::cwd>("cwd", "DIR", "Working directory for the tab's shell"),
    option<&New::pane>(
        "pane", "%PANE",
        "Re-home a pane that is already running instead of spawning a shell — for the orphans `wexo pane "
        "ls --all` lists. Defaults the workspace to the one the pane was spawned for"),
};
constexpr std::array kCloseArgs{positional<&Close::tab>("@TAB")};
constexpr std::array kRenameArgs{positional<&Rename::tab>("@TAB"), positional<&Rename::name>("NAME")};
constexpr std::array kMoveArgs{positional<&Move::tab>("@TAB"), positional<&Move::index>("INDEX")};

// Works for any argument struct with a `tab` member, so close, rename and move resolve their
// address alike. It is separate from `commands::kTab`, which is the verb itself.
template <class Args>
constexpr TargetOf<Args> kTab = target_at<TargetKind::Tab, &Args::tab>();

}  // namespace

// The Workspace target is what lets `tab_ls` dereference `target.machine` and `target.ws`
// unchecked.
constinit const Verb<Ls> kLs{
    .cmd = {.name = "ls", .about = "Tabs of a workspace", .args = kLsArgs},
    .target = target_at<TargetKind::Workspace, &Ls::ws>(),
    .run = commands::tab_ls,
};
// No target: the snapshot comes first, and with --pane the pane is checked before the workspace,
// which then defaults to the one the pane was spawned for.
constinit const Verb<New> kNew{
    .cmd = {.name = "new", .about = "Add a tab with a fresh shell, or around a pane already running", .args = kNewArgs},
    .run = commands::tab_new,
};
constinit const Verb<Close> kClose{
    .cmd = {.name = "close", .about = "Close a tab and every pane in it", .args = kCloseArgs},
    .target = kTab<Close>,
    .run = commands::tab_close,
};
constinit const Verb<Rename> kRename{
    .cmd = {.name = "rename", .about = "Name or rename a tab", .args = kRenameArgs},
    .target = kTab<Rename>,
    .run = commands::tab_rename,
};
constinit const Verb<Move> kMove{
    .cmd = {.name = "move", .about = "Move a tab to another position in its workspace", .args = kMoveArgs},
    .target = kTab<Move>,
    .run = commands::tab_move,
};

}  // namespace wexo::cli::tab

namespace wexo::cli::commands {

constinit const Verb<TabCmd> kTab{.cmd = family<TabCmd>("tab", "Tabs within a workspace (@N addresses)")};

}  // namespace wexo::cli::commands
