/*
 * Walks the split tree recursively, either gathering leaf ids or stopping at the first match.
 */
#include "core/model/pane_node.h"

namespace wexo::model {

void PaneNode::collect_panes(std::vector<PaneId>& out) const {
  if (const auto* leaf = std::get_if<Leaf>(&node)) {
    out.push_back(leaf->pane);
    return;
  }
  const auto& s = std::get<Split>(node);
  // An empty child adds nothing; without the test the call would dereference null.
  if (s.a) s.a->collect_panes(out);
  if (s.b) s.b->collect_panes(out);
}

bool PaneNode::contains(PaneId pane) const {
  if (const auto* leaf = std::get_if<Leaf>(&node)) return leaf->pane == pane;
  const auto& s = std::get<Split>(node);
  return (s.a && s.a->contains(pane)) || (s.b && s.b->contains(pane));
}

}  // namespace wexo::model
