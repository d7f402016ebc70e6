/*
 * Holds the one in-memory layout of the process and applies requests to it. apply_layout() locks
 * the layout and visits the request with a handler, which looks up its target, refuses before
 * changing anything, or else changes the layout and returns the reply together with the events
 * that tell others. Sending those events is left to the caller. For a hand-over the same lock is
 * held by a LayoutHeld object while the layout is copied out, and adopt_layout() rebuilds it in
 * the successor.
 */
#include "layout.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "json/codec.h"
#include "layout_parts.h"
#include "model/printable.h"

namespace wexo::standin {
namespace layout_parts {

// Wall-clock time, so a stamp keeps its meaning in a successor process, though it can step
// backwards when the system clock is set.
std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

ctl::ControlReply ok(ctl::ReplyOk r) { return ctl::ControlReply{std::move(r)}; }
ctl::ControlReply err(ctl::WireErrorKind kind, std::string msg) {
  return ctl::ControlReply{ctl::WireError{kind, std::move(msg)}};
}
// Carries no events, so it suits only a point where the layout is still unchanged.
LayoutOutcome refuse(ctl::WireErrorKind kind, std::string msg) { return {err(kind, std::move(msg)), {}}; }
ctl::ControlReply unit() { return ok(ctl::ReplyOk{ctl::reply::Unit{}}); }

ctl::ControlEvent event(const records::WorkspaceId& ws, model::LayoutDelta delta) {
  return ctl::ControlEvent{ctl::event::Layout{ws.to_string(), std::move(delta)}};
}

// The pointer leads into the machine's own vector. Adding or erasing a workspace can invalidate
// it, so use it only under the layout lock and before such a change.
model::Workspace* find_ws(model::Machine& m, const records::WorkspaceId& id) {
  auto it = std::ranges::find_if(m.workspaces, [&](const model::Workspace& w) { return w.id == id; });
  return it == m.workspaces.end() ? nullptr : &*it;
}

model::Tab* find_tab(model::Workspace& ws, const records::TabId& id) {
  auto it = std::ranges::find_if(ws.tabs, [&](const model::Tab& t) { return t.id == id; });
  return it == ws.tabs.end() ? nullptr : &*it;
}

std::vector<PaneId> panes_of(const model::Tab& tab) {
  std::vector<PaneId> out;
  tab.root.collect_panes(out);
  return out;
}

// The latest seed for a pane replaces the earlier one as a whole.
void remember_seed(Layout& l, const model::PaneSeed& seed) {
  l.seeds.insert_or_assign(seed.pane, seed);
}

// Prefers what the running pane reports. A pane that is not running is described by its seed, and
// one without a seed yields a record with only its id filled in.
model::PaneRecord record_of(const Layout& l, PaneId pane, const PaneFactsFn& facts) {
  if (auto live = facts(pane)) return *live;
  model::PaneRecord r;
  r.id = pane;
  if (auto it = l.seeds.find(pane); it != l.seeds.end()) {
    const model::PaneSeed& s = it->second;
    r.cwd = s.cwd;
    r.ssh_spec = s.ssh_spec;
    r.agent = s.agent;
    r.shell = s.shell;
  }
  return r;
}

std::string missing_ws(const records::WorkspaceId& id) { return fmt::format("no workspace {}", id.to_string()); }
std::string missing_tab(const records::TabId& id) { return fmt::format("no tab {}", id.to_string()); }

namespace {

model::Machine machine_with_panes(const Layout& l, const PaneFactsFn& facts) {
  // Works on a copy, since the pane list is computed for each answer and not kept in the stored
  // machine. It is cleared and refilled by walking the split trees, so a running pane that no tab
  // holds does not appear.
  model::Machine m = l.machine;
  m.panes.clear();
  for (const auto& ws : m.workspaces) {
    for (const auto& tab : ws.tabs) {
      for (PaneId p : panes_of(tab)) m.panes.push_back(record_of(l, p, facts));
    }
  }
  return m;
}

}  // namespace

Handler::Out Handler::operator()(const rq::MachineGet&) {
  return LayoutOutcome{ok(ctl::ReplyOk{ctl::Owned<model::Machine>(machine_with_panes(l, facts))}), {}};
}

Handler::Out Handler::operator()(const rq::WorkspaceTree& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  return LayoutOutcome{ok(ctl::ReplyOk{ctl::Owned<model::Workspace>(*ws)}), {}};
}

Handler::Out Handler::operator()(const rq::WorkspaceCreate& r) {
  model::Workspace ws;
  // The client may choose the id itself; the duplicate check below covers both a chosen and a
  // generated one.
  ws.id = r.workspace.value_or(model::Workspace::fresh_id());
  if (find_ws(l.machine, ws.id))
    return refuse(ctl::WireErrorKind::AlreadyExists, fmt::format("workspace {} exists", ws.id.to_string()));
  ws.name = r.name;
  ws.last_active = now_secs();
  // Stores a copy, so the local workspace stays usable for the reply and the event, and neither
  // depends on the vector's storage.
  l.machine.workspaces.push_back(ws);
  return LayoutOutcome{ok(ctl::ReplyOk{ctl::Owned<model::Workspace>(ws)}),
                       {event(ws.id, model::delta::WorkspaceCreated{ws})}};
}

Handler::Out Handler::operator()(const rq::WorkspaceRename& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  ws->name = r.name;
  return LayoutOutcome{unit(), {event(ws->id, model::delta::WorkspaceRenamed{r.name})}};
}

Handler::Out Handler::operator()(const rq::WorkspaceRemove& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  // The pane ids are gathered before the erase, which destroys the tabs they come from. They go
  // back in the reply; nothing here ends the panes' programs.
  std::vector<std::uint64_t> gone;
  for (const auto& tab : ws->tabs) tab.root.collect_panes(gone);
  // From here on `ws` no longer points to the removed workspace, which is why the event takes its
  // id from the request.
  std::erase_if(l.machine.workspaces, [&](const model::Workspace& w) { return w.id == r.workspace; });
  return LayoutOutcome{ok(ctl::ReplyOk{std::move(gone)}), {event(r.workspace, model::delta::WorkspaceDeleted{})}};
}

Handler::Out Handler::operator()(const rq::WorkspaceTouch& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  ws->last_active = now_secs();
  return LayoutOutcome{unit(), {event(ws->id, model::delta::WorkspaceTouched{ws->last_active})}};
}

Handler::Out Handler::operator()(const rq::WorkspaceSetActiveTab& r) {
  auto* ws = find_ws(l.machine, r.workspace);
  if (!ws) return refuse(NotFound, missing_ws(r.workspace));
  // Checked before the assignment, so the active tab is never set to one that the workspace lacks.
  if (!find_tab(*ws, r.tab)) return refuse(NotFound, missing_tab(r.tab));
  ws->active_tab = r.tab;
  return LayoutOutcome{unit(), {event(ws->id, model::delta::ActiveTabChanged{r.tab})}};
}

Handler::Out Handler::operator()(const rq::WorkspaceAttach& r) {
  auto id = records::WorkspaceId::from_str(r.id);
  if (!id) return refuse(ctl::WireErrorKind::InvalidInput, id.error().to_string());
  auto* ws = find_ws(l.machine, *id);
  if (!ws) return refuse(NotFound, missing_ws(*id));
  std::optional<std::string> previous;
  std::vector<ctl::ControlEvent> events;
  // The token tells clients apart, not the hostname. If "laptop" is attached and a client on
  // "desk" with another token attaches, the reply names "laptop" and the Preempted event names
  // "desk". The same token attaching again is no preemption: it gets no previous name and causes
  // no event.
  if (ws->attachment && ws->attachment->token != caller.token) {
    previous = ws->attachment->hostname;
    events.push_back(ctl::ControlEvent{ctl::event::Preempted{ws->id.to_string(), caller.hostname}});
  }
  // Written after the check above, which needs the old holder. A repeated attach also refreshes
  // the hostname and the time.
  ws->attachment = model::Attachment{caller.token, caller.hostname, now_secs()};
  return LayoutOutcome{ok(ctl::ReplyOk{ctl::reply::Attached{previous}}), std::move(events)};
}

Handler::Out Handler::operator()(const rq::WorkspaceDetach& r) {
  auto id = records::WorkspaceId::from_str(r.id);
  if (!id) return refuse(ctl::WireErrorKind::InvalidInput, id.error().to_string());
  auto* ws = find_ws(l.machine, *id);
  if (!ws) return refuse(NotFound, missing_ws(*id));
  // Only the current holder clears the attachment. A client that was preempted and detaches late
  // leaves its successor attached and still gets a plain success.
  if (ws->attachment && ws->attachment->token == caller.token) ws->attachment.reset();
  return LayoutOutcome{unit(), {}};
}

}  // namespace layout_parts

namespace {

using namespace layout_parts;

// Built on first use and shared by the whole process; callers lock its mutex before they touch the
// other members.
Layout& layout() {
  static Layout l;
  return l;
}

// A layout request as the log shows it, for tests that check the fields a verb fills in: exactly
// as asked, but without the SSH secrets a pane seed may carry.
ctl::ControlRequest printable(ctl::ControlRequest request) {
  // Edits the by-value parameter, so the request that is actually applied keeps its secrets.
  visit(
      [](auto& r) {
        // The test is made at compile time for each request type: those with such a pane member
        // are cleaned and the others pass through untouched. A seed held under a different member
        // name would not be recognised here.
        if constexpr (requires { r.pane.ssh_spec; }) r.pane = model::without_secrets(std::move(r.pane));
        if constexpr (requires { r.new_pane.ssh_spec; }) r.new_pane = model::without_secrets(std::move(r.new_pane));
      },
      request);
  return request;
}

}  // namespace

std::string printable_json(const ctl::ControlRequest& request) { return json::to_string(printable(request)); }

std::optional<LayoutOutcome> apply_layout(const ctl::ControlRequest& request, const Caller& caller,
                                          const PaneFactsFn& facts) {
  Layout& l = layout();
  // Held for the whole request, so lookup and change are one step. The facts callback runs under
  // it too, so whatever pane locks that takes come after the layout's.
  std::lock_guard lock(l.mu);
  return visit(Handler{l, caller, facts}, request);
}

// Locks by hand because the lock must last as long as the object. The object has to be destroyed
// on the thread that created it, as a mutex is unlocked by its owner.
LayoutHeld::LayoutHeld() { layout().mu.lock(); }
LayoutHeld::~LayoutHeld() { layout().mu.unlock(); }

// Takes no lock, since the object's existence means that the layout is already held.
CarriedLayout LayoutHeld::carry() const {
  const Layout& l = layout();
  CarriedLayout out{l.machine, {}, {}};
  // The map key is left out because each seed names its own pane, from which remember_seed()
  // rebuilds the key.
  for (const auto& [pane, seed] : l.seeds) out.seeds.push_back(seed);
  for (const model::Workspace& ws : l.machine.workspaces)
    if (ws.attachment) out.tokens.push_back({ws.id.to_string(), ws.attachment->token});
  return out;
}

void adopt_layout(CarriedLayout carried) {
  Layout& l = layout();
  std::lock_guard lock(l.mu);
  // The machine goes in first, since the tokens below are matched against its workspaces.
  l.machine = std::move(carried.machine);
  for (const model::PaneSeed& seed : carried.seeds) remember_seed(l, seed);
  for (const CarriedToken& t : carried.tokens) {
    auto id = records::WorkspaceId::from_str(t.workspace);
    auto* ws = id ? find_ws(l.machine, *id) : nullptr;
    // Without its token back, a client that attaches again after the restart would look like a
    // different one and preempt itself. An entry with an unreadable id, an unknown workspace or no
    // attachment is skipped.
    if (ws && ws->attachment) ws->attachment->token = t.token;
  }
}

}  // namespace wexo::standin
