#include "layout.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "json/codec.h"
#include "model/printable.h"

namespace wexo::standin {
namespace {

namespace ctl = daemon::control;
namespace rq = daemon::control::request;
using model::PaneId;
using model::PaneNode;

struct Layout {
  std::mutex mu;
  model::Machine machine;
  // What the client told about each pane it placed, for panes this server does not run.
  std::vector<model::PaneSeed> seeds;
};

Layout& layout() {
  static Layout l;
  return l;
}

std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

ctl::ControlReply ok(ctl::ReplyOk r) { return ctl::ControlReply{std::move(r)}; }
ctl::ControlReply err(ctl::WireErrorKind kind, std::string msg) {
  return ctl::ControlReply{ctl::WireError{kind, std::move(msg)}};
}
LayoutOutcome refuse(ctl::WireErrorKind kind, std::string msg) { return {err(kind, std::move(msg)), {}}; }
ctl::ControlReply unit() { return ok(ctl::ReplyOk{ctl::reply::Unit{}}); }

ctl::ControlEvent event(const WorkspaceId& ws, model::LayoutDelta delta) {
  return ctl::ControlEvent{ctl::event::Layout{ws.to_string(), std::move(delta)}};
}

model::Workspace* find_ws(model::Machine& m, const WorkspaceId& id) {
  auto it = std::ranges::find_if(m.workspaces, [&](const model::Workspace& w) { return w.id == id; });
  return it == m.workspaces.end() ? nullptr : &*it;
}

model::Tab* find_tab(model::Workspace& ws, const model::TabId& id) {
  auto it = std::ranges::find_if(ws.tabs, [&](const model::Tab& t) { return t.id == id; });
  return it == ws.tabs.end() ? nullptr : &*it;
}

model::Tab* tab_of_pane(model::Workspace& ws, PaneId pane) {
  auto it = std::ranges::find_if(ws.tabs, [&](const model::Tab& t) { return t.root.contains(pane); });
  return it == ws.tabs.end() ? nullptr : &*it;
}

std::vector<PaneId> panes_of(const model::Tab& tab) {
  std::vector<PaneId> out;
  tab.root.collect_panes(out);
  return out;
}

// Replaces the leaf of `pane` by a split of it and `fresh`.
bool split_leaf(PaneNode& node, PaneId pane, model::Axis axis, float ratio, PaneId fresh, bool first) {
  if (auto* leaf = std::get_if<model::PaneLeaf>(&node)) {
    if (leaf->pane != pane) return false;
    PaneNode old = PaneNode::leaf(pane), added = PaneNode::leaf(fresh);
    node = first ? PaneNode::split(axis, ratio, std::move(added), std::move(old))
                 : PaneNode::split(axis, ratio, std::move(old), std::move(added));
    return true;
  }
  auto& split = std::get<model::PaneSplit>(node);
  return split_leaf(*split.a, pane, axis, ratio, fresh, first) || split_leaf(*split.b, pane, axis, ratio, fresh, first);
}

// Takes the leaf of `pane` out; its sibling takes the split's place. The root leaf cannot go.
bool remove_leaf(PaneNode& node, PaneId pane) {
  auto* split = std::get_if<model::PaneSplit>(&node);
  if (!split) return false;
  auto is_it = [&](const PaneNode& n) {
    auto* l = std::get_if<model::PaneLeaf>(&n);
    return l && l->pane == pane;
  };
  if (is_it(*split->a)) {
    PaneNode rest = *split->b;
    node = std::move(rest);
    return true;
  }
  if (is_it(*split->b)) {
    PaneNode rest = *split->a;
    node = std::move(rest);
    return true;
  }
  return remove_leaf(*split->a, pane) || remove_leaf(*split->b, pane);
}

PaneNode* node_at(PaneNode& node, const model::Path& path, std::size_t step = 0) {
  if (step == path.size()) return &node;
  auto* split = std::get_if<model::PaneSplit>(&node);
  if (!split) return nullptr;
  return node_at(path[step] == model::Side::A ? *split->a : *split->b, path, step + 1);
}

void remember_seed(Layout& l, const model::PaneSeed& seed) {
  std::erase_if(l.seeds, [&](const model::PaneSeed& s) { return s.pane == seed.pane; });
  l.seeds.push_back(seed);
}

model::PaneRecord record_of(const Layout& l, PaneId pane, const PaneFactsFn& facts) {
  if (auto live = facts(pane)) return *live;
  model::PaneRecord r;
  r.id = pane;
  for (const auto& s : l.seeds) {
    if (s.pane != pane) continue;
    r.cwd = s.cwd;
    r.ssh_spec = s.ssh_spec;
    r.agent = s.agent;
    r.shell = s.shell;
  }
  return r;
}

model::Machine machine_with_panes(const Layout& l, const PaneFactsFn& facts) {
  model::Machine m = l.machine;
  m.panes.clear();
  for (const auto& ws : m.workspaces) {
    for (const auto& tab : ws.tabs) {
      for (PaneId p : panes_of(tab)) m.panes.push_back(record_of(l, p, facts));
    }
  }
  return m;
}

std::string missing_ws(const WorkspaceId& id) { return fmt::format("no workspace {}", id.to_string()); }
std::string missing_tab(const model::TabId& id) { return fmt::format("no tab {}", id.to_string()); }
ctl::ControlRequest printable(ctl::ControlRequest request) {
  std::visit(
      [](auto& r) {
        if constexpr (requires { r.pane.ssh_spec; }) r.pane = model::without_secrets(std::move(r.pane));
        if constexpr (requires { r.new_pane.ssh_spec; }) r.new_pane = model::without_secrets(std::move(r.new_pane));
      },
      static_cast<ctl::ControlRequest::variant&>(request));
  return request;
}

std::string missing_pane(PaneId id) { return fmt::format("no pane {} in this workspace", id); }

// One handler per request kind; each runs with the layout locked.
struct Handler {
  Layout& l;
  const Caller& caller;
  const PaneFactsFn& facts;

  using Out = std::optional<LayoutOutcome>;
  static constexpr auto NotFound = ctl::WireErrorKind::NotFound;

  // Runs `f` on the named workspace, or refuses.
  template <class F>
  Out in_ws(const WorkspaceId& id, F&& f) {
    auto* ws = find_ws(l.machine, id);
    if (!ws) return refuse(NotFound, missing_ws(id));
    return f(*ws);
  }
  // Runs `f` on the named tab of the named workspace, or refuses.
  template <class F>
  Out in_tab(const WorkspaceId& ws_id, const model::TabId& tab_id, F&& f) {
    return in_ws(ws_id, [&](model::Workspace& ws) -> Out {
      auto* tab = find_tab(ws, tab_id);
      if (!tab) return refuse(NotFound, missing_tab(tab_id));
      return f(ws, *tab);
    });
  }

  Out operator()(const rq::MachineGet&) {
    return LayoutOutcome{ok(ctl::ReplyOk{ctl::Owned<model::Machine>(machine_with_panes(l, facts))}), {}};
  }
  Out operator()(const rq::WorkspaceTree& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    return LayoutOutcome{ok(ctl::ReplyOk{ctl::Owned<model::Workspace>(*ws)}), {}};
  }
  Out operator()(const rq::WorkspaceCreate& r) {
    model::Workspace ws;
    ws.id = r.workspace.value_or(model::Workspace::fresh_id());
    if (find_ws(l.machine, ws.id))
      return refuse(ctl::WireErrorKind::AlreadyExists, fmt::format("workspace {} exists", ws.id.to_string()));
    ws.name = r.name;
    ws.last_active = now_secs();
    l.machine.workspaces.push_back(ws);
    return LayoutOutcome{ok(ctl::ReplyOk{ctl::Owned<model::Workspace>(ws)}),
                         {event(ws.id, model::delta::WorkspaceCreated{ws})}};
  }
  Out operator()(const rq::WorkspaceRename& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    ws->name = r.name;
    return LayoutOutcome{unit(), {event(ws->id, model::delta::WorkspaceRenamed{r.name})}};
  }
  Out operator()(const rq::WorkspaceRemove& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    std::vector<std::uint64_t> gone;
    for (const auto& tab : ws->tabs) tab.root.collect_panes(gone);
    std::erase_if(l.machine.workspaces, [&](const model::Workspace& w) { return w.id == r.workspace; });
    return LayoutOutcome{ok(ctl::ReplyOk{std::move(gone)}), {event(r.workspace, model::delta::WorkspaceDeleted{})}};
  }
  Out operator()(const rq::WorkspaceTouch& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    ws->last_active = now_secs();
    return LayoutOutcome{unit(), {event(ws->id, model::delta::WorkspaceTouched{ws->last_active})}};
  }
  Out operator()(const rq::WorkspaceSetActiveTab& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    if (!find_tab(*ws, r.tab)) return refuse(NotFound, missing_tab(r.tab));
    ws->active_tab = r.tab;
    return LayoutOutcome{unit(), {event(ws->id, model::delta::ActiveTabChanged{r.tab})}};
  }
  Out operator()(const rq::TabCreate& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    model::Tab tab;
    tab.id = r.tab.value_or(model::TabId::fresh());
    if (find_tab(*ws, tab.id))
      return refuse(ctl::WireErrorKind::AlreadyExists, fmt::format("tab {} exists", tab.id.to_string()));
    tab.root = PaneNode::leaf(r.pane.pane);
    remember_seed(l, r.pane);
    const std::size_t at = std::min<std::size_t>(r.at.value_or(ws->tabs.size()), ws->tabs.size());
    ws->tabs.insert(ws->tabs.begin() + static_cast<std::ptrdiff_t>(at), tab);
    ws->active_tab = tab.id;
    return LayoutOutcome{ok(ctl::ReplyOk{ctl::Owned<model::Tab>(tab)}),
                         {event(ws->id, model::delta::TabCreated{at, tab}),
                          event(ws->id, model::delta::ActiveTabChanged{tab.id})}};
  }
  Out close_tab(model::Workspace& ws, const model::TabId& id, std::vector<ctl::ControlEvent> events) {
    auto* tab = find_tab(ws, id);
    if (!tab) return refuse(NotFound, missing_tab(id));
    std::vector<std::uint64_t> gone = panes_of(*tab);
    ws.closed.push_back(model::ClosedTab{*tab, now_secs()});
    std::erase_if(ws.tabs, [&](const model::Tab& t) { return t.id == id; });
    if (ws.active_tab == id) {
      ws.active_tab.reset();
      if (!ws.tabs.empty()) ws.active_tab = ws.tabs.back().id;
    }
    events.push_back(event(ws.id, model::delta::TabClosed{id}));
    return LayoutOutcome{ok(ctl::ReplyOk{std::move(gone)}), std::move(events)};
  }
  Out operator()(const rq::TabClose& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    return close_tab(*ws, r.tab, {});
  }
  Out operator()(const rq::TabReopen& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    auto it = ws->closed.end();
    if (r.tab) {
      it = std::ranges::find_if(ws->closed, [&](const model::ClosedTab& c) { return c.tab.id == *r.tab; });
    } else if (!ws->closed.empty()) {
      it = std::prev(ws->closed.end());
    }
    if (it == ws->closed.end()) return LayoutOutcome{ok(ctl::ReplyOk{Boxed<model::ReopenedTab>{}}), {}};
    model::ReopenedTab back{it->tab, it->closed_at, {}};
    for (PaneId p : panes_of(back.tab)) back.panes.push_back(record_of(l, p, facts));
    ws->closed.erase(it);
    ws->tabs.push_back(back.tab);
    const std::uint64_t at = ws->tabs.size() - 1;
    return LayoutOutcome{ok(ctl::ReplyOk{Boxed<model::ReopenedTab>(back)}),
                         {event(ws->id, model::delta::TabCreated{at, back.tab})}};
  }
  Out operator()(const rq::TabRename& r) {
    return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
      tab.name = r.name;
      return LayoutOutcome{unit(), {event(ws.id, model::delta::TabRenamed{r.tab, r.name})}};
    });
  }

  Out operator()(const rq::TabMove& r) {
    return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
      model::Tab moved = tab;
      std::erase_if(ws.tabs, [&](const model::Tab& t) { return t.id == r.tab; });
      const std::size_t to = std::min<std::size_t>(r.to, ws.tabs.size());
      ws.tabs.insert(ws.tabs.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
      return LayoutOutcome{unit(), {event(ws.id, model::delta::TabMoved{r.tab, to})}};
    });
  }

  Out operator()(const rq::WorkspaceSetGroups& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    ws->groups = r.groups;
    return LayoutOutcome{unit(), {event(ws->id, model::delta::GroupsChanged{r.groups})}};
  }
  Out operator()(const rq::TabSetGroup& r) {
    return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
      tab.group = r.group;
      tab.last_auto = r.last_auto;
      return LayoutOutcome{unit(), {event(ws.id, model::delta::TabRegrouped{r.tab, r.group, r.last_auto})}};
    });
  }

  Out operator()(const rq::TabSetHibernated& r) {
    return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
      tab.hibernated = r.hibernated;
      return LayoutOutcome{unit(), {event(ws.id, model::delta::TabRestructured{tab, std::nullopt})}};
    });
  }

  Out operator()(const rq::PaneSplit& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    auto* tab = tab_of_pane(*ws, r.pane);
    if (!tab) return refuse(NotFound, missing_pane(r.pane));
    split_leaf(tab->root, r.pane, r.axis, r.ratio, r.new_pane.pane, r.first);
    remember_seed(l, r.new_pane);
    return LayoutOutcome{
        ok(ctl::ReplyOk{ctl::Owned<model::Tab>(*tab)}),
        {event(ws->id, model::delta::TabRestructured{*tab, record_of(l, r.new_pane.pane, facts)})}};
  }
  Out operator()(const rq::PaneClose& r) {
    auto* ws = find_ws(l.machine, r.workspace);
    if (!ws) return refuse(NotFound, missing_ws(r.workspace));
    auto* tab = tab_of_pane(*ws, r.pane);
    if (!tab) return refuse(NotFound, missing_pane(r.pane));
    // The last pane of a tab takes its tab with it.
    if (!remove_leaf(tab->root, r.pane)) return close_tab(*ws, tab->id, {});
    return LayoutOutcome{ok(ctl::ReplyOk{std::vector<std::uint64_t>{r.pane}}),
                         {event(ws->id, model::delta::TabRestructured{*tab, std::nullopt})}};
  }
  Out operator()(const rq::PaneSetRatio& r) {
    return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
      auto* node = node_at(tab.root, r.path);
      auto* split = node ? std::get_if<model::PaneSplit>(node) : nullptr;
      if (!split) return refuse(ctl::WireErrorKind::InvalidInput, "the path names no split of this tab");
      split->ratio = r.ratio;
      return LayoutOutcome{unit(), {event(ws.id, model::delta::RatioChanged{r.tab, r.path, r.ratio})}};
    });
  }

  Out operator()(const rq::WorkspaceAttach& r) {
    auto id = WorkspaceId::from_str(r.id);
    if (!id) return refuse(ctl::WireErrorKind::InvalidInput, id.error().to_string());
    auto* ws = find_ws(l.machine, *id);
    if (!ws) return refuse(NotFound, missing_ws(*id));
    std::optional<std::string> previous;
    std::vector<ctl::ControlEvent> events;
    if (ws->attachment && ws->attachment->token != caller.token) {
      previous = ws->attachment->hostname;
      events.push_back(ctl::ControlEvent{ctl::event::Preempted{ws->id.to_string(), caller.hostname}});
    }
    ws->attachment = model::Attachment{caller.token, caller.hostname, now_secs()};
    return LayoutOutcome{ok(ctl::ReplyOk{ctl::reply::Attached{previous}}), std::move(events)};
  }
  Out operator()(const rq::WorkspaceDetach& r) {
    auto id = WorkspaceId::from_str(r.id);
    if (!id) return refuse(ctl::WireErrorKind::InvalidInput, id.error().to_string());
    auto* ws = find_ws(l.machine, *id);
    if (!ws) return refuse(NotFound, missing_ws(*id));
    if (ws->attachment && ws->attachment->token == caller.token) ws->attachment.reset();
    return LayoutOutcome{unit(), {}};
  }
  Out operator()(const auto&) { return std::nullopt; }
};

}  // namespace

std::string printable_json(const ctl::ControlRequest& request) { return json::to_string(printable(request)); }

std::optional<LayoutOutcome> apply_layout(const ctl::ControlRequest& request, const Caller& caller,
                                          const PaneFactsFn& facts) {
  Layout& l = layout();
  std::lock_guard lock(l.mu);
  return std::visit(Handler{l, caller, facts}, static_cast<const ctl::ControlRequest::variant&>(request));
}

}  // namespace wexo::standin
