// The pieces of the stand-in's layout that layout.cc (the machine, workspace and attachment
// requests) and layout_tabs.cc (the tab and pane requests) share.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "layout.h"

namespace wexo::standin::layout_parts {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;
using model::PaneId;
using model::PaneNode;

struct Layout {
  std::mutex mu;
  model::Machine machine;
  // What the client told about each pane it placed, for panes this server does not run; looked up
  // once for each pane of every machine answer.
  std::map<PaneId, model::PaneSeed> seeds;
};

std::uint64_t now_secs();
ctl::ControlReply ok(ctl::ReplyOk r);
ctl::ControlReply err(ctl::WireErrorKind kind, std::string msg);
LayoutOutcome refuse(ctl::WireErrorKind kind, std::string msg);
ctl::ControlReply unit();
ctl::ControlEvent event(const records::WorkspaceId& ws, model::LayoutDelta delta);
model::Workspace* find_ws(model::Machine& m, const records::WorkspaceId& id);
model::Tab* find_tab(model::Workspace& ws, const records::TabId& id);
std::vector<PaneId> panes_of(const model::Tab& tab);
void remember_seed(Layout& l, const model::PaneSeed& seed);
model::PaneRecord record_of(const Layout& l, PaneId pane, const PaneFactsFn& facts);
std::string missing_ws(const records::WorkspaceId& id);
std::string missing_tab(const records::TabId& id);

// One handler per request kind; each runs with the layout locked.
struct Handler {
  Layout& l;
  const Caller& caller;
  const PaneFactsFn& facts;

  using Out = std::optional<LayoutOutcome>;
  static constexpr auto NotFound = ctl::WireErrorKind::NotFound;

  // Runs `f` on the named workspace, or refuses.
  template <class F>
  Out in_ws(const records::WorkspaceId& id, F&& f) {
    auto* ws = find_ws(l.machine, id);
    if (!ws) return refuse(NotFound, missing_ws(id));
    return f(*ws);
  }
  // Runs `f` on the named tab of the named workspace, or refuses.
  template <class F>
  Out in_tab(const records::WorkspaceId& ws_id, const records::TabId& tab_id, F&& f) {
    return in_ws(ws_id, [&](model::Workspace& ws) -> Out {
      auto* tab = find_tab(ws, tab_id);
      if (!tab) return refuse(NotFound, missing_tab(tab_id));
      return f(ws, *tab);
    });
  }

  Out operator()(const rq::MachineGet&);
  Out operator()(const rq::WorkspaceTree& r);
  Out operator()(const rq::WorkspaceCreate& r);
  Out operator()(const rq::WorkspaceRename& r);
  Out operator()(const rq::WorkspaceRemove& r);
  Out operator()(const rq::WorkspaceTouch& r);
  Out operator()(const rq::WorkspaceSetActiveTab& r);
  Out operator()(const rq::WorkspaceAttach& r);
  Out operator()(const rq::WorkspaceDetach& r);

  Out operator()(const rq::TabCreate& r);
  Out close_tab(model::Workspace& ws, const records::TabId& id, std::vector<ctl::ControlEvent> events);
  Out operator()(const rq::TabClose& r);
  Out operator()(const rq::TabReopen& r);
  Out operator()(const rq::TabRename& r);
  Out operator()(const rq::TabMove& r);
  Out operator()(const rq::WorkspaceSetGroups& r);
  Out operator()(const rq::TabSetGroup& r);
  Out operator()(const rq::TabSetHibernated& r);
  Out operator()(const rq::PaneSplit& r);
  Out operator()(const rq::PaneClose& r);
  Out operator()(const rq::PaneSetRatio& r);
  Out operator()(const auto&) { return std::nullopt; }
};

}  // namespace wexo::standin::layout_parts
