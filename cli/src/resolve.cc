/*
 * Turns the address a verb was given, or its context, into pane ids or a parsed tab or workspace
 * address, and finds such an address in a snapshot. The work has two steps: `resolve::target`
 * reads text and context alone, then `look_up` searches the workspaces it is handed, so a caller
 * knows after the first step whether a snapshot is needed. A search that finds nothing, or several
 * workspaces, ends in an error worded for the user. Listings and lookups count the @ numbers by
 * the same walk, so for one snapshot they agree.
 */
#include "resolve.h"

#include <fmt/format.h>

#include "advice.h"
#include "base/debug.h"

namespace wexo::cli {
namespace {

// The context's value for a verb given no address: the value, nothing, or `missing`.
Result<std::optional<std::string_view>> from_context(std::optional<std::string_view> value, Fallback fallback,
                                                     Error missing) {
  // Both conditional fallbacks return the value as it is, empty or not; what sets `ContextIfId`
  // apart is applied later, in `target`.
  switch (fallback) {
    case Fallback::Context:
      if (!value) return fail(std::move(missing));
      return value;
    case Fallback::ContextIfSet:
    case Fallback::ContextIfId:
      return value;
    case Fallback::None:
      break;
  }
  return std::nullopt;
}

// Given addresses win over the context, and the first one that does not parse ends the whole call.
Result<Target> panes(const Address& address, const Context& context) {
  Target t;
  for (std::string_view text : address.texts) t.panes.push_back(WEXO_TRY(address::parse_pane(text)));
  if (!address.texts.empty() || address.fallback == Fallback::None) return t;
  // Under a conditional fallback a missing context pane gives an empty list, not an error; once
  // the context has one, a failure to read it is still reported.
  if (address.fallback != Fallback::Context && !address::context_pane(context)) return t;
  PaneId id = WEXO_TRY(address::pane_from_env(std::nullopt, context));
  t.panes.push_back(id);
  return t;
}

// The count runs on across workspaces: with two tabs in the first, the second workspace's first
// tab is 3. `fn` returns true to end the walk.
template <class Fn>
void each_tab(const std::vector<model::Workspace>& workspaces, Fn fn) {
  std::uint64_t ordinal = 0;
  for (const model::Workspace& ws : workspaces)
    for (const model::Tab& tab : ws.tabs)
      if (fn(ws, tab, ++ordinal)) return;
}

}  // namespace

namespace resolve {

Result<Target> target(TargetKind kind, const Address& address, const Context& context) {
  std::optional<std::string_view> given;
  // A tab or workspace takes the first text; the pane branch goes through them all.
  if (!address.texts.empty()) given = address.texts.front();
  Target t;
  switch (kind) {
    case TargetKind::None:
      break;
    case TargetKind::Pane:
      return panes(address, context);
    case TargetKind::Tab:
      // The context names no tab: a tab is always given.
      if (!given) given = WEXO_TRY(from_context(std::nullopt, address.fallback, address::not_in_a_shell()));
      if (given) t.tab = WEXO_TRY(address::parse_tab(*given, context.machine));
      break;
    case TargetKind::Workspace: {
      if (!given)
        given = WEXO_TRY(from_context(address::context_ws(context), address.fallback,
                                      address::not_in_a_shell(context, address::ContextVar::Ws)));
      if (!given) break;
      WorkspaceAddress ws = address::parse_workspace(*given);
      // `run` files its pane into the context's workspace only when that names one by id.
      bool context_name = address.texts.empty() && address.fallback == Fallback::ContextIfId &&
                          std::holds_alternative<WorkspaceName>(ws);
      // A name dropped here leaves `workspace` unset, so no lookup follows; a name given as an
      // address is kept.
      if (!context_name) t.workspace = std::move(ws);
      break;
    }
  }
  return t;
}

// The snapshot is moved into `target` last, because both searches read it. The workspace search
// returns a pointer into that snapshot, so the id is copied out at once.
Result<void> look_up(Target& target, model::Machine machine, const std::optional<std::string>& on) {
  if (target.tab) target.tab_ref = WEXO_TRY(tab(machine.workspaces, *target.tab, on));
  if (target.workspace) target.ws = WEXO_TRY(workspace(machine.workspaces, *target.workspace, on))->id;
  target.machine = std::move(machine);
  return {};
}

namespace {

std::vector<std::pair<Uuid, std::uint64_t>> numbered_tabs(const std::vector<model::Workspace>& workspaces) {
  std::vector<std::pair<Uuid, std::uint64_t>> out;
  each_tab(workspaces, [&](const model::Workspace&, const model::Tab& tab, std::uint64_t n) {
    out.emplace_back(tab.id.value, n);
    return false;
  });
  return out;
}

}  // namespace

TabOrdinals::TabOrdinals(const std::vector<model::Workspace>& workspaces) : index_(numbered_tabs(workspaces)) {}

std::optional<std::uint64_t> TabOrdinals::of(const records::TabId& tab) const {
  const std::uint64_t* n = index_.find(tab.value);
  return n ? std::optional(*n) : std::nullopt;
}

Result<TabRef> tab(const std::vector<model::Workspace>& workspaces, const TabAddress& address,
                   const std::optional<std::string>& on) {
  std::optional<TabRef> found;
  // Counting starts at 1, so 0 matches no tab, nor does a number past the last one.
  if (const auto* n = std::get_if<TabOrdinal>(&address)) {
    each_tab(workspaces, [&](const model::Workspace& ws, const model::Tab& tab, std::uint64_t ordinal) {
      if (ordinal == n->value) found = TabRef{ws.id, tab.id};
      return found.has_value();
    });
    if (!found)
      return fail(ErrorKind::NotFound,
                  fmt::format("no tab @{} — {} shows the @ numbers", n->value, advice::command(on, "pane ls")));
    return *found;
  }
  // Compared as text: an id written in upper case matches nothing.
  const std::string& text = std::get<TabIdText>(address).text;
  // The whole id must match; unlike a workspace, a tab is not found by a prefix.
  each_tab(workspaces, [&](const model::Workspace& ws, const model::Tab& tab, std::uint64_t) {
    if (tab.id.to_string() == text) found = TabRef{ws.id, tab.id};
    return found.has_value();
  });
  if (!found) return fail(ErrorKind::NotFound, fmt::format("no tab with id {} on {}", text, advice::place(on)));
  return *found;
}

// The pointer returned points into `workspaces`, so it holds only while that vector is alive and
// unchanged.
Result<const model::Workspace*> workspace(const std::vector<model::Workspace>& workspaces,
                                          const WorkspaceAddress& address, const std::optional<std::string>& on) {
  if (const auto* id = std::get_if<records::WorkspaceId>(&address)) {
    for (const model::Workspace& ws : workspaces)
      if (ws.id == *id) return &ws;
    return fail(ErrorKind::NotFound,
                fmt::format("no workspace with id {} on {}", id->to_string(), advice::place(on)));
  }
  const std::string& text = std::get<WorkspaceName>(address).text;
  // One pass collects both kinds of match, and names are judged first: for `ab12`, a workspace of
  // that name wins over another whose id starts with `ab12`. Two workspaces sharing the name are
  // an error even when a single id has the prefix.
  std::vector<const model::Workspace*> named, prefixed;
  for (const model::Workspace& ws : workspaces) {
    if (ws.name == text) named.push_back(&ws);
    if (ws.id.to_string().starts_with(text)) prefixed.push_back(&ws);
  }
  if (named.size() == 1) return named.front();
  if (named.size() > 1) {
    std::string ids;
    for (const model::Workspace* ws : named) {
      // Keeps the list short when very many workspaces share a name; the message's count still
      // covers them all.
      if (ids.size() > kQuoteLimit) break;
      ids += (ids.empty() ? "" : ", ") + short_id(ws->id);
    }
    return fail(ErrorKind::InvalidInput, fmt::format("'{}' names {} workspaces — address one by id ({})", text,
                                                     named.size(), quote_line(ids)));
  }
  if (prefixed.size() == 1) return prefixed.front();
  if (prefixed.size() > 1)
    return fail(ErrorKind::InvalidInput,
                fmt::format("id prefix '{}' matches {} workspaces — use more characters", text, prefixed.size()));
  return fail(ErrorKind::NotFound,
              fmt::format("no workspace named '{}' — {} lists them", text, advice::command(on, "ls")));
}

// Long enough to tell most ids apart, and usable as an address again through the prefix match
// above.
std::string short_id(const records::WorkspaceId& id) { return id.to_string().substr(0, 8); }
std::string short_id(const records::TabId& id) { return id.to_string().substr(0, 8); }

}  // namespace resolve

namespace commands {

// Unlike `target`, this accepts a context that holds a name, and it looks the workspace up at
// once. The id is returned by value, so it outlives the snapshot.
Result<records::WorkspaceId> resolve_ws(std::optional<std::string_view> text, const Context& context,
                               const std::vector<model::Workspace>& workspaces) {
  if (!text) {
    text = address::context_ws(context);
    if (!text) return fail(address::not_in_a_shell(context, address::ContextVar::Ws));
  }
  const model::Workspace* ws =
      WEXO_TRY(resolve::workspace(workspaces, address::parse_workspace(*text), context.machine));
  return ws->id;
}

}  // namespace commands
}  // namespace wexo::cli
