// The tab and pane requests of the layout.
#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "layout_parts.h"

namespace wexo::standin::layout_parts {
namespace {

// Carries out tab and pane requests on the locked in-memory layout and pairs each change with the
// events that describe it. A handler first finds its workspace, then the tab by id or by the pane
// it holds, and refuses with an error if either is absent. A tab's panes form a binary tree, with
// panes as leaves and splits as inner nodes, which the recursive helpers edit in place. Closing
// moves a tab from the open list to the closed list, where a reopen finds it. Lookups return
// pointers into the tab list, so handlers copy what they still need before erasing.
model::Tab* tab_of_pane(model::Workspace& ws, PaneId pane) {
  auto it = std::ranges::find_if(ws.tabs, [&](const model::Tab& t) { return t.root.contains(pane); });
  // The pointer leads into `ws.tabs` and holds only until that list is changed.
  return it == ws.tabs.end() ? nullptr : &*it;
}

// Replaces the leaf of `pane` by a split of it and `fresh`.
bool split_leaf(PaneNode& node, PaneId pane, model::Axis axis, float ratio, PaneId fresh, bool first) {
  // True once the leaf was found and replaced, false if this subtree lacks the pane. With `first`
  // the fresh pane becomes side a, otherwise side b, so a fresh pane 9 beside pane 4 gives (9, 4)
  // or (4, 9).
  if (auto* leaf = std::get_if<model::PaneLeaf>(&node)) {
    if (leaf->pane != pane) return false;
    PaneNode old = PaneNode::leaf(pane), added = PaneNode::leaf(fresh);
    node = first ? PaneNode::split(axis, ratio, std::move(added), std::move(old))
                 : PaneNode::split(axis, ratio, std::move(old), std::move(added));
    return true;
  }
  auto& split = std::get<model::PaneSplit>(node);
  // The `||` stops at the first hit, so at most one leaf is split.
  return split_leaf(*split.a, pane, axis, ratio, fresh, first) || split_leaf(*split.b, pane, axis, ratio, fresh, first);
}

// Takes the leaf of `pane` out; its sibling takes the split's place. The root leaf cannot go.
bool remove_leaf(PaneNode& node, PaneId pane) {
  // A bare leaf has no sibling to take its place, so the answer is false and the caller must deal
  // with it.
  auto* split = std::get_if<model::PaneSplit>(&node);
  if (!split) return false;
  auto is_it = [&](const PaneNode& n) {
    auto* l = std::get_if<model::PaneLeaf>(&n);
    return l && l->pane == pane;
  };
  if (is_it(*split->a)) {
    // The sibling is copied out first, because assigning to `node` destroys the split that owns
    // it. For (4, (7, 9)), removing 4 leaves (7, 9) as the node.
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

// Follows one side per step from the root: an empty path gives the root itself, and [A, B] gives
// side b of the root's side a. A path that goes on below a leaf gives null.
PaneNode* node_at(PaneNode& node, const model::Path& path, std::size_t step = 0) {
  if (step == path.size()) return &node;
  auto* split = std::get_if<model::PaneSplit>(&node);
  if (!split) return nullptr;
  return node_at(path[step] == model::Side::A ? *split->a : *split->b, path, step + 1);
}

std::string missing_pane(PaneId id) { return fmt::format("no pane {} in this workspace", id); }

}  // namespace

Handler::Out Handler::operator()(const rq::TabCreate& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  model::Tab tab;
  tab.id = r.tab.value_or(records::TabId::fresh());
  // Checked before anything is stored, so a refused request leaves the layout and the seeds
  // unchanged.
  if (find_tab(*ws, tab.id))
    return refuse(ctl::WireErrorKind::AlreadyExists, fmt::format("tab {} exists", tab.id.to_string()));
  tab.root = PaneNode::leaf(r.pane.pane);
  remember_seed(l, r.pane);
  // A missing position appends and one past the end is clamped: with 3 tabs, both none and 10 give
  // 3. The event reports this clamped index.
  const std::size_t at = std::min<std::size_t>(r.at.value_or(ws->tabs.size()), ws->tabs.size());
  ws->tabs.insert(ws->tabs.begin() + static_cast<std::ptrdiff_t>(at), tab);
  ws->active_tab = tab.id;
  return LayoutOutcome{ok(ctl::ReplyOk{ctl::Owned<model::Tab>(tab)}),
                       {event(ws->id, model::delta::TabCreated{at, tab}),
                        event(ws->id, model::delta::ActiveTabChanged{tab.id})}};
}

Handler::Out Handler::close_tab(model::Workspace& ws, const records::TabId& id, std::vector<ctl::ControlEvent> events) {
  auto* tab = find_tab(ws, id);
  if (!tab) return refuse(NotFound, missing_tab(id));
  // The pane list and the closed copy are both taken while `tab` is still in the list, since the
  // erase below ends the pointer's use.
  std::vector<std::uint64_t> gone = panes_of(*tab);
  ws.closed.push_back(model::ClosedTab{*tab, now_secs()});
  std::erase_if(ws.tabs, [&](const model::Tab& t) { return t.id == id; });
  if (ws.active_tab == id) {
    ws.active_tab.reset();
    // The last remaining tab takes over, wherever the closed one stood; with no tabs left, none is
    // active.
    if (!ws.tabs.empty()) ws.active_tab = ws.tabs.back().id;
  }
  events.push_back(event(ws.id, model::delta::TabClosed{id}));
  return LayoutOutcome{ok(ctl::ReplyOk{std::move(gone)}), std::move(events)};
}

Handler::Out Handler::operator()(const rq::TabClose& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  return close_tab(*ws, r.tab, {});
}

Handler::Out Handler::operator()(const rq::TabReopen& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  // The end iterator stands for "nothing to reopen", both for an unknown id and for an empty
  // closed list. That is answered as a success with an empty box and no events.
  auto it = ws->closed.end();
  if (r.tab) {
    it = std::ranges::find_if(ws->closed, [&](const model::ClosedTab& c) { return c.tab.id == *r.tab; });
  } else if (!ws->closed.empty()) {
    // `close_tab` appends, so the back of the list is the tab it closed last.
    it = std::prev(ws->closed.end());
  }
  if (it == ws->closed.end()) return LayoutOutcome{ok(ctl::ReplyOk{Boxed<model::ReopenedTab>{}}), {}};
  // Copied before the erase below, which invalidates `it`.
  model::ReopenedTab back{it->tab, it->closed_at, {}};
  for (PaneId p : panes_of(back.tab)) back.panes.push_back(record_of(l, p, facts));
  ws->closed.erase(it);
  ws->tabs.push_back(back.tab);
  // The tab returns at the end, not at its old place: with 2 tabs open it gets index 2.
  const std::uint64_t at = ws->tabs.size() - 1;
  return LayoutOutcome{ok(ctl::ReplyOk{Boxed<model::ReopenedTab>(back)}),
                       {event(ws->id, model::delta::TabCreated{at, back.tab})}};
}

Handler::Out Handler::operator()(const rq::TabRename& r) {
  return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
    tab.name = r.name;
    return LayoutOutcome{unit(), {event(ws.id, model::delta::TabRenamed{r.tab, r.name})}};
  });
}

Handler::Out Handler::operator()(const rq::TabMove& r) {
  return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
    // `tab` refers into the list that the next line shifts, so only this copy may be used from
    // there on.
    model::Tab moved = tab;
    std::erase_if(ws.tabs, [&](const model::Tab& t) { return t.id == r.tab; });
    // The target counts positions with the tab already taken out. Moving A in A, B, C to 1 gives
    // B, A, C; a target of 9 is clamped to 2 and gives B, C, A.
    const std::size_t to = std::min<std::size_t>(r.to, ws.tabs.size());
    ws.tabs.insert(ws.tabs.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    return LayoutOutcome{unit(), {event(ws.id, model::delta::TabMoved{r.tab, to})}};
  });
}

Handler::Out Handler::operator()(const rq::WorkspaceSetGroups& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  // The whole list is replaced, not merged.
  ws->groups = r.groups;
  return LayoutOutcome{unit(), {event(ws->id, model::delta::GroupsChanged{r.groups})}};
}

Handler::Out Handler::operator()(const rq::TabSetGroup& r) {
  return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
    tab.group = r.group;
    tab.last_auto = r.last_auto;
    return LayoutOutcome{unit(), {event(ws.id, model::delta::TabRegrouped{r.tab, r.group, r.last_auto})}};
  });
}

Handler::Out Handler::operator()(const rq::TabSetHibernated& r) {
  return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
    tab.hibernated = r.hibernated;
    // The event carries the whole tab, and no pane record because no pane was added.
    return LayoutOutcome{unit(), {event(ws.id, model::delta::TabRestructured{tab, std::nullopt})}};
  });
}

Handler::Out Handler::operator()(const rq::PaneSplit& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  auto* tab = tab_of_pane(*ws, r.pane);
  if (!tab) return refuse(NotFound, missing_pane(r.pane));
  // The result needs no check, because `tab_of_pane` has just found the pane in this tree.
  split_leaf(tab->root, r.pane, r.axis, r.ratio, r.new_pane.pane, r.first);
  // Stored before `record_of` runs below, so that the new pane's seed is there to be looked up.
  remember_seed(l, r.new_pane);
  return LayoutOutcome{
      ok(ctl::ReplyOk{ctl::Owned<model::Tab>(*tab)}),
      {event(ws->id, model::delta::TabRestructured{*tab, record_of(l, r.new_pane.pane, facts)})}};
}

Handler::Out Handler::operator()(const rq::PaneClose& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  auto* tab = tab_of_pane(*ws, r.pane);
  if (!tab) return refuse(NotFound, missing_pane(r.pane));
  // The last pane of a tab takes its tab with it.
  if (!remove_leaf(tab->root, r.pane)) return close_tab(*ws, tab->id, {});
  // The answer lists the panes that went, in the same form as `close_tab` gives: here just the
  // one.
  return LayoutOutcome{ok(ctl::ReplyOk{std::vector<std::uint64_t>{r.pane}}),
                       {event(ws->id, model::delta::TabRestructured{*tab, std::nullopt})}};
}

Handler::Out Handler::operator()(const rq::PaneSetRatio& r) {
  return in_tab(r.workspace, r.tab, [&](model::Workspace& ws, model::Tab& tab) -> Out {
    auto* node = node_at(tab.root, r.path);
    // A path that leads nowhere and one that ends on a leaf are refused alike. In a tab with a
    // single pane even the empty path is refused, as its root is a leaf.
    auto* split = node ? std::get_if<model::PaneSplit>(node) : nullptr;
    if (!split) return refuse(ctl::WireErrorKind::InvalidInput, "the path names no split of this tab");
    split->ratio = r.ratio;
    return LayoutOutcome{unit(), {event(ws.id, model::delta::RatioChanged{r.tab, r.path, r.ratio})}};
  });
}

}  // namespace wexo::standin::layout_parts
