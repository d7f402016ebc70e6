/*
 * Lists and closes terminal panes by joining two views of the machine: the snapshot, whose
 * workspaces' tabs hold panes as leaves of a tree, and the server's own list of running panes. A
 * running pane that no tab holds is an orphan, and one pane-to-workspace index decides this for
 * listing, closing and error wording alike. Plain listing walks the snapshot, while --all starts
 * from the running list. Closing goes through the layout for a held pane and kills an unheld one
 * directly. The verb tables at the end bind the parsed arguments and target rules to these
 * functions.
 */
#include "commands/pane.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "advice.h"
#include "base/sorted_index.h"
#include "base/unicode.h"
#include "commands/replies.h"
#include "dispatch.h"
#include "model/tab_view.h"
#include "output.h"
#include "output_writer.h"
#include "protocol/control/control_request.h"
#include "records/pane_info.h"
#include "report.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;

// An absent text becomes JSON null, so the key stays in the object instead of disappearing.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// The workspace whose tab holds each pane, indexed once: of several, the first in snapshot
// order, then tab and tree order. The machine must outlive it.
class Holders {
 public:
  explicit Holders(const model::Machine& machine) : index_(held_panes(machine)) {}
  const model::Workspace* of(model::PaneId pane) const {
    // The index stores workspace pointers, so a hit is a pointer to a pointer; a miss becomes
    // null, which callers read as "no tab holds this pane".
    const model::Workspace* const* ws = index_.find(pane);
    return ws ? *ws : nullptr;
  }

 private:
  // Emits one pair per leaf, repeats included. The order of the pairs matters: it is what makes
  // the first holder in snapshot order the one that is found.
  static std::vector<std::pair<model::PaneId, const model::Workspace*>> held_panes(const model::Machine& machine) {
    std::vector<std::pair<model::PaneId, const model::Workspace*>> out;
    std::vector<model::PaneId> panes;
    for (const model::Workspace& ws : machine.workspaces)
      for (const model::Tab& tab : ws.tabs) {
        panes.clear();
        tab.root.collect_panes(panes);
        for (model::PaneId id : panes) out.emplace_back(id, &ws);
      }
    return out;
  }

  SortedIndex<model::PaneId, const model::Workspace*> index_;
};

// The first `n` characters, never the half of one.
std::string first_chars(std::string_view text, std::size_t n) {
  std::string out;
  // Counts decoded characters, not bytes: with n = 2, "éab" gives "éa", which is three bytes. Once
  // n reaches 0 the rest is still walked but nothing is appended, and the unsigned n is not
  // decremented past zero.
  unicode::for_each_scalar(text, [&](char32_t c) {
    if (n > 0) unicode::append_utf8(out, c), --n;
  });
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  // The separator goes in front of a part once something has been written, so "%3" and "%4" joined
  // with a space give "%3 %4". Callers here pass only non-empty parts.
  for (const std::string& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
  return out;
}

// A table written as it is formed (its rows are run through once to measure, once to write),
// with `after` below it.
Outcome streamed_table(std::vector<std::string_view> headers, output::RowSource rows, std::string after = {}) {
  Outcome out;
  // The closure runs after the verb has returned, so it owns the headers, the row source and the
  // trailing text. The row source must likewise own or share what it reads, and must give the same
  // rows on both passes or the measured widths would not fit.
  out.report.stream = [headers = std::move(headers), rows = std::move(rows), after = std::move(after)](
                          const output::Out& write) {
    output::write_table(headers, rows, write);
    if (!after.empty()) write(after);
  };
  return out;
}

Result<Outcome> pane_ls_held(const Target& target, Session& session) {
  // Reuses the snapshot that came with the target, if there is one, and fetches it otherwise. It
  // is shared because the walk below is copied into output closures that outlive this call.
  auto machine = std::make_shared<const model::Machine>(target.machine ? *target.machine
                                                                       : WEXO_TRY(fetch_machine(session.backend)));
  const std::optional<records::WorkspaceId> only = target.ws;
  // Every leaf of the chosen workspaces, in snapshot, tab and tree order, with its record; a pane
  // that many leaves name is one record, looked at by each, never copied.
  const auto leaves = [machine, only](const auto& each) {
    // Both lookups are local to the walk and so are built anew each time it runs; they are made
    // from the shared snapshot that the closure keeps alive.
    const resolve::TabOrdinals ordinals(machine->workspaces);
    const model::PaneRecords records(machine->panes);
    std::vector<model::PaneId> panes;
    for (const model::Workspace& ws : machine->workspaces) {
      if (only && ws.id != *only) continue;
      for (const model::Tab& tab : ws.tabs) {
        panes.clear();
        tab.root.collect_panes(panes);
        // A tab without an ordinal is passed as 0, and a pane without a record as a null pointer,
        // which each consumer has to handle.
        for (model::PaneId id : panes) each(ws, tab, ordinals.of(tab.id).value_or(0), id, records.find(id));
      }
    }
  };
  bool any = false;
  // A walk made only to learn whether there is a leaf at all: the choice between the "no panes"
  // text and a table has to be made before the stream is handed back.
  leaves([&](auto&&...) { any = true; });
  if (session.json) {
    // Written as it is formed, like the table, an element at a time: each leaf's holds its pane's
    // directory.
    Outcome out;
    out.report.json_stream =
        output::json_list({}, "panes", [leaves](const std::function<void(const json::Value&)>& each) {
          leaves([&](const model::Workspace& ws, const model::Tab& tab, std::uint64_t, model::PaneId id,
                     const model::PaneRecord* r) {
            json::Object o;
            o.insert("pane", id);
            o.insert("workspace", ws.id.to_string());
            o.insert("tab", tab.id.to_string());
            o.insert("cwd", r && r->cwd ? json::Value(*r->cwd) : json::Value());
            // Null means that the snapshot has no record of the pane, which is different from a
            // record saying it is not live.
            o.insert("live", r ? json::Value(r->live) : json::Value());
            o.insert("hibernated", tab.hibernated);
            each(o);
          });
        });
    return out;
  }
  if (!any) return Outcome{{"no panes\n", json::Value()}};
  return streamed_table({"PANE", "WS", "TAB", "CWD", "LIVE"}, [leaves](const std::function<void(output::Cells)>& each) {
    leaves([&](const model::Workspace& ws, const model::Tab& tab, std::uint64_t ordinal, model::PaneId id,
               const model::PaneRecord* r) {
      const std::string pane = fmt::format("%{}", id), tab_cell = fmt::format("@{}", ordinal);
      // The cells below are views, so text made for a row needs a named local that lives until
      // each(cells) returns. The short id is formed only for a workspace without a name.
      const std::string short_ws = ws.name ? std::string() : resolve::short_id(ws.id);
      // The last cell is decided in order: a hibernated tab shows "asleep" even if the record says
      // live, then a missing record shows "?", and only then does the live flag give "yes" or
      // "no".
      const std::array<std::string_view, 5> cells = {
          pane, ws.name ? std::string_view(*ws.name) : std::string_view(short_ws), tab_cell,
          r && r->cwd ? std::string_view(*r->cwd) : "-",
          tab.hibernated ? "asleep" : r == nullptr ? "?" : r->live ? "yes" : "no"};
      each(cells);
    });
  });
}

// Starts from what the server runs, so a pane that a tab holds but the server does not run is
// absent here, although pane_ls_held would show it.
Result<Outcome> pane_ls_all(Session& session) {
  const model::Machine machine = WEXO_TRY(fetch_machine(session.backend));
  const std::vector<records::PaneInfo> running = WEXO_TRY(session.backend.list_panes());
  const Holders holders(machine);
  std::vector<output::Row> rows;
  json::Array list;
  std::size_t orphans = 0;
  for (const records::PaneInfo& p : running) {
    const model::Workspace* holder = holders.of(p.pane_id);
    const std::optional<records::WorkspaceId> ws = holder ? std::optional(holder->id) : std::nullopt;
    // Adds 1 when no workspace holds the pane and 0 otherwise; the total goes into the JSON and
    // decides whether the hint below the table appears.
    orphans += !ws;
    // A directory name need not be valid Unicode, so it is converted once here for both the table
    // and the JSON.
    const std::optional<std::string> cwd =
        p.cwd ? std::optional<std::string>(unicode::lossy(p.cwd->string())) : std::nullopt;
    if (!session.json) {
      std::string owner = "-";
      // The owner is shown only when it says more than the WS column: "-" stands for no recorded
      // owner or for an owner equal to the holding workspace. Otherwise its first 8 characters are
      // shown. The JSON carries the full owner either way.
      if (p.owner && !(ws && *p.owner == ws->to_string())) owner = first_chars(*p.owner, 8);
      rows.push_back({fmt::format("%{}", p.pane_id), ws ? resolve::short_id(*ws) : "-", std::move(owner),
                      cwd.value_or("-"), p.alive ? "yes" : "no"});
      continue;
    }
    json::Object o;
    o.insert("pane", p.pane_id);
    o.insert("workspace", ws ? json::Value(ws->to_string()) : json::Value());
    o.insert("orphan", !ws);
    o.insert("owner", text_or_null(p.owner));
    o.insert("title", p.title);
    o.insert("cwd", text_or_null(cwd));
    o.insert("live", p.alive);
    list.emplace_back(std::move(o));
  }
  // This comes before the empty check, so a machine without running panes still gives an empty
  // "panes" array and an "orphans" of 0 rather than the text.
  if (session.json) {
    json::Object o;
    o.insert("panes", std::move(list));
    o.insert("orphans", orphans);
    return Outcome{{"", std::move(o)}};
  }
  if (rows.empty()) return Outcome{{"no panes\n", json::Value()}};
  std::string after;
  if (orphans > 0)
    after = fmt::format("\n{} pane(s) held by no workspace — {} puts one back in a tab, {} stops one, {} stops all of "
                        "them\n",
                        orphans, advice::command(session.machine, "tab new --pane %<id>"),
                        advice::command(session.machine, "pane close %<id>"),
                        advice::command(session.machine, "pane close --orphans"));
  // Each running pane is one row: the rows are kept, their padding is not.
  auto kept = std::make_shared<const std::vector<output::Row>>(std::move(rows));
  return streamed_table(
      {"PANE", "WS", "OWNER", "CWD", "LIVE"},
      [kept](const std::function<void(output::Cells)>& each) { output::each_row(*kept, each); },
      std::move(after));
}

// The target can be left aside under --all because the argument table makes --all and WORKSPACE
// exclude each other.
Result<Outcome> pane_ls(const pane::Ls& args, const Target& target, Session& session) {
  if (args.all) return pane_ls_all(session);
  return pane_ls_held(target, session);
}

// The ids of the server's running panes, asked for once per verb.
struct RunningList {
  // Empty until the first question. Afterwards it is not refreshed, so a pane killed earlier by
  // the same verb still counts as running. The bool is filler; only membership is asked.
  std::optional<SortedIndex<model::PaneId, bool>> panes;

  Result<bool> runs(Backend& backend, model::PaneId id) {
    if (!panes) {
      std::vector<std::pair<model::PaneId, bool>> ids;
      for (const records::PaneInfo& p : WEXO_TRY(backend.list_panes())) ids.emplace_back(p.pane_id, true);
      panes.emplace(std::move(ids));
    }
    return panes->contains(id);
  }
};

// Taking a pane out of the layout and ending its shell are two steps: request_removal sends the
// request, then hangs up the panes that the reply lists.
Result<void> close_held(const records::WorkspaceId& ws, model::PaneId id, Backend& backend) {
  return request_removal(backend, ctl::ControlRequest{rq::PaneClose{ws, id}});
}

// Closes one pane: through the layout when a tab holds it, else by hanging it up when the server
// runs it. An error ends the verb; a returned error is only this target's failure.
Result<std::optional<Error>> close_one(model::PaneId id, const Holders& holders, RunningList& running,
                                       Backend& backend) {
  // Collects this target's own result from whichever branch is taken. Only the unheld branch needs
  // the running list, so closing held panes never asks for it.
  Result<void> closed;
  if (const model::Workspace* ws = holders.of(id)) {
    closed = close_held(ws->id, id, backend);
  } else {
    // A failure to get the list leaves the function as an error and ends the verb, while a pane
    // missing from the list is stored as NotFound and lets the other targets go on.
    if (!WEXO_TRY(running.runs(backend, id))) {
      closed = fail(ErrorKind::NotFound, "no such pane");
    } else {
      closed = backend.kill_pane(id);
    }
  }
  if (closed) return std::nullopt;
  return std::optional<Error>(std::move(closed.error()));
}

Result<Outcome> pane_close(const pane::Close& args, const Target& target, Session& session) {
  const model::Machine machine = WEXO_TRY(fetch_machine(session.backend));
  const Holders holders(machine);
  RunningList running;
  // Under --orphans this starts empty: the grammar forbids naming panes beside the flag, and
  // close_targets turns the fallback off.
  std::vector<model::PaneId> targets = target.panes;
  if (args.orphans) {
    // A list of its own: the closing below asks the server again.
    for (const records::PaneInfo& p : WEXO_TRY(session.backend.list_panes()))
      if (!holders.of(p.pane_id)) targets.push_back(p.pane_id);
    if (targets.empty()) {
      json::Object o;
      o.insert("closed", json::Array{});
      return Outcome{{"no orphan panes\n", std::move(o)}};
    }
  }
  std::vector<model::PaneId> closed;
  std::vector<std::string> failed;
  for (model::PaneId id : targets) {
    // The outer error stops the loop at once, and panes closed before it stay closed. An inner
    // failure is noted and the next target is tried.
    if (auto failure = WEXO_TRY(close_one(id, holders, running, session.backend))) {
      failed.push_back(fmt::format("%{}: {}", id, failure->to_string()));
    } else {
      closed.push_back(id);
    }
  }
  json::Array ids;
  std::vector<std::string> labels;
  for (model::PaneId id : closed) {
    ids.emplace_back(id);
    labels.push_back(fmt::format("%{}", id));
  }
  json::Object o;
  o.insert("closed", std::move(ids));
  // Partial success still exits with status 1. The message goes to stderr and the printed text
  // stays empty, while the JSON carries both the closed ids and the failures.
  if (!failed.empty()) {
    stdio::err(fmt::format("wexo: closed {} pane(s); {} could not be closed — {}\n", closed.size(), failed.size(),
                           joined(failed, "; ")));
    json::Array texts;
    for (const std::string& f : failed) texts.emplace_back(f);
    o.insert("failed", std::move(texts));
    return Outcome{{"", std::move(o)}, 1};
  }
  // Closing a single pane prints nothing; closing 3 and 4 prints "closed 2 panes: %3 %4".
  std::string text = closed.size() == 1 ? "" : fmt::format("closed {} panes: {}\n", closed.size(), joined(labels, " "));
  return Outcome{{std::move(text), std::move(o)}};
}

}  // namespace

Result<void> hang_up_removed_panes(std::string_view request, const std::vector<std::uint64_t>& removed,
                                   Backend& backend) {
  std::vector<std::string> failed;
  for (std::uint64_t id : removed)
    if (auto hung = backend.kill_pane(id); !hung) failed.push_back(fmt::format("%{}: {}", id, hung.error().to_string()));
  if (failed.empty()) return {};
  // The kind is Other whatever the single failures were; their own texts survive only in the
  // joined message.
  return fail(ErrorKind::Other, fmt::format("failed to hang up {} pane(s) removed by {}: {}", failed.size(), request,
                                            joined(failed, "; ")));
}

Result<bool> pane_is_live(Backend& backend, std::uint64_t pane) {
  const model::Machine machine = WEXO_TRY(fetch_machine(backend));
  // One look: an index would cost more than the search it saves.
  const auto r = std::ranges::find(machine.panes, pane, &model::PaneRecord::id);
  return r != machine.panes.end() && r->live;
}

Error no_such_pane(std::uint64_t pane, const std::optional<std::string>& machine) {
  return Error(ErrorKind::NotFound, fmt::format("no pane %{} on {} — {} lists them", pane, advice::place(machine),
                                                advice::command(machine, "pane ls")));
}

Error pane_failure(Session& session, std::uint64_t pane, Error error) {
  // A server's refusal is the one failure of this kind; the pane is then looked for where the
  // server keeps panes, and whatever stands in the way of looking keeps the refusal as it came.
  if (error.kind() != ErrorKind::Other) return error;
  auto running = session.backend.list_panes();
  // Absence from the running list does not settle it, since a tab may still hold a pane that is
  // not running. The layout is therefore asked next, before the refusal is replaced.
  if (!running || std::ranges::find(*running, pane, &records::PaneInfo::pane_id) != running->end()) return error;
  auto machine = fetch_machine(session.backend);
  if (!machine || Holders(*machine).of(pane) != nullptr) return error;
  return no_such_pane(pane, session.machine);
}

}  // namespace wexo::cli::commands

namespace wexo::cli::pane {
namespace {

using namespace grammar;

constexpr std::array kLsArgs{
    positional<&Ls::ws>("WORKSPACE"),
    flag<&Ls::all>("all",
                   "Every pane the server runs, including ones no workspace holds (an interrupted `run` leaves those "
                   "behind)",
                   {.conflicts = members<&Ls::ws>}),
};
// The exclusion of named panes and --orphans is what lets pane_close append the orphans to the
// target list without mixing the two.
constexpr std::array kCloseArgs{
    positional<&Close::targets>("%PANE", "Panes to close; defaults to $WEXO_PANE"),
    flag<&Close::orphans>("orphans",
                          "Close every pane no workspace holds — what an interrupted `run` leaves behind. Lists them; "
                          "pass --json for the ids",
                          {.conflicts = members<&Close::targets>}),
};

// The orphans are found by the verb, not named.
Result<Address> close_targets(const Close& args) {
  // With --orphans the context must not supply a pane: otherwise $WEXO_PANE, the pane the command
  // is run from, would join the targets and be closed along with the orphans.
  return Address::of(args.targets, args.orphans ? Fallback::None : Fallback::Context);
}

}  // namespace

// Without WORKSPACE every workspace is listed: the context does not narrow it.
constinit const Verb<Ls> kLs{
    .cmd = {.name = "ls", .about = "Panes of a workspace, or of the whole machine", .args = kLsArgs},
    .target = target_at<TargetKind::Workspace, &Ls::ws, Fallback::None>(),
    .run = commands::pane_ls,
};
// Arguments, target rule and run function all come from the split code, so a change there changes
// this verb too.
constinit const Verb<SplitArgs> kSplit{
    .cmd = commands::split_command("Split a pane in two"),
    .target = commands::kSplitTarget,
    .run = commands::run_split,
};
// The target rule is a function here, not a fixed target_at, because the fallback depends on
// whether --orphans was given.
constinit const Verb<Close> kClose{
    .cmd = {.name = "close", .about = "Close panes; their shells are hung up", .args = kCloseArgs},
    .target = {TargetKind::Pane, &close_targets},
    .run = commands::pane_close,
};

}  // namespace wexo::cli::pane

namespace wexo::cli::commands {

// There is no run function here: the work is done by the verbs listed in PaneCmd::Subs, which is
// where a new subcommand has to be entered.
constinit const Verb<PaneCmd> kPane{
    .cmd = family<PaneCmd>("pane", "Panes: the terminals themselves (%N addresses)"),
};

}  // namespace wexo::cli::commands
