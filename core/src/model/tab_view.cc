/*
 * Reduces a tab and the records of its panes to the few texts a listing needs, then picks the
 * label from them. The pane records are indexed once, each tab's leaves are looked up in that
 * index, and the texts found are copied into a TabView. The label is chosen later from those
 * copies alone, so the records need not live that long.
 */
#include "model/tab_view.h"

#include <algorithm>

#include "base/unicode.h"

namespace wexo::model {
namespace {

bool is_status_mark(char32_t c) {
  return (c >= 0x25D0 && c <= 0x25D3) || c == 0x2733 || (c >= 0x2800 && c <= 0x28FF);
}

bool is_joiner_or_selector(char32_t c) { return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F); }

// Keeps the order of the records, so that of two with the same id the earlier comes first. The
// pointers lead into the caller's span.
std::vector<std::pair<PaneId, const PaneRecord*>> by_id(std::span<const PaneRecord> panes) {
  std::vector<std::pair<PaneId, const PaneRecord*>> out;
  out.reserve(panes.size());
  for (const PaneRecord& r : panes) out.emplace_back(r.id, &r);
  return out;
}

}  // namespace

std::string_view strip_status_mark(std::string_view title) {
  std::string_view current = title;
  while (!current.empty()) {
    unicode::Decoded d = unicode::decode_one(current);
    if (!d.scalar || !is_status_mark(*d.scalar)) break;
    std::string_view rest = current.substr(d.length);
    while (!rest.empty()) {
      unicode::Decoded j = unicode::decode_one(rest);
      if (!j.scalar || !is_joiner_or_selector(*j.scalar)) break;
      rest.remove_prefix(j.length);
    }
    std::string_view stripped = unicode::trim_start(rest);
    // A mark goes only if white space and then some text follow it. "✳ ⠋ build" loses one mark per
    // round and ends as "build"; "✳build" stays whole, and so does a mark followed by nothing but
    // spaces.
    if (stripped.size() == rest.size() || stripped.empty()) break;
    current = stripped;
  }
  return current;
}

std::string_view strip_host_prefix(std::string_view title) {
  size_t colon = title.find(':');
  if (colon == std::string_view::npos) return title;
  if (title.substr(0, colon).find('@') == std::string_view::npos) return title;
  std::string_view rest = title.substr(colon + 1);
  // Must come before the digit test, which holds for an empty range and would return the whole
  // title for "me@host:". With text after the colon, "me@host:~/src" gives "~/src" and
  // "me@host:22" stays whole.
  if (rest.empty()) return rest;
  if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return title;
  return unicode::trim_start(rest);
}

TabLabel TabView::label() const {
  using Kind = TabLabel::Kind;
  if (name) {
    if (auto t = unicode::trim(*name); !t.empty()) return {Kind::Name, t};
  }
  if (osc_title) {
    // Trimmed first, since a leading space would hide the mark from the filter.
    if (auto t = strip_status_mark(unicode::trim(*osc_title)); !t.empty()) return {Kind::Title, t};
  }
  if (agent) return {Kind::Agent, {}, *agent};
  if (cwd) {
    if (auto t = unicode::trim(*cwd); !t.empty()) return {Kind::Cwd, t};
  }
  if (auto t = unicode::trim(first_title); !t.empty()) return {Kind::PaneTitle, t};
  return {};
}

PaneRecords::PaneRecords(std::span<const PaneRecord> panes) : index_(by_id(panes)) {}

std::vector<TabView> tab_views_of(const Workspace& ws, std::span<const PaneRecord> panes) {
  // The temporary index lasts until the call returns, and the views hold copies, so nothing
  // returned points into it.
  return tab_views_of(ws, PaneRecords(panes));
}

TabView tab_view_of(const Tab& tab, const PaneRecords& panes) {
  std::vector<PaneId> ids;
  std::vector<const PaneRecord*> records;
  tab.root.collect_panes(ids);
  for (PaneId id : ids)
    if (const PaneRecord* r = panes.find(id)) records.push_back(r);

  const PaneRecord* first = records.empty() ? nullptr : records.front();
  auto agent_it = std::find_if(records.begin(), records.end(), [](const PaneRecord* r) { return r->agent.has_value(); });
  const PaneRecord* agent_pane = agent_it == records.end() ? nullptr : *agent_it;
  // The program title follows the agent, while the directory and first title stay with the first
  // pane. With a shell in pane 1 and an agent in pane 2, osc_title comes from 2 and cwd from 1.
  const PaneRecord* title_pane = agent_pane ? agent_pane : first;

  TabView v;
  v.name = tab.name;
  if (first) {
    v.first_title = first->title;
    v.cwd = first->cwd;
  }
  if (title_pane) v.osc_title = title_pane->osc_title;
  if (agent_pane) v.agent = agent_pane->agent->agent;
  return v;
}

std::vector<TabView> tab_views_of(const Workspace& ws, const PaneRecords& panes) {
  std::vector<TabView> views;
  views.reserve(ws.tabs.size());
  for (const Tab& tab : ws.tabs) views.push_back(tab_view_of(tab, panes));
  return views;
}

}  // namespace wexo::model
