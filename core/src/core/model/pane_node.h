// The binary split tree of pane ids that every tab shows, and the steps of a path into it.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "daemon/ssh_spec.h"  // Boxed

namespace wexo::model {

using PaneId = std::uint64_t;

enum class Axis : std::uint8_t { Horizontal, Vertical };
enum class Side : std::uint8_t { A, B };

struct PaneNode {
  struct Leaf {
    PaneId pane = 0;
    bool operator==(const Leaf&) const = default;
  };
  struct Split {
    Axis axis = Axis::Horizontal;
    // Carried as the server sent it: neither checked nor used for layout.
    float ratio = 0.5f;
    // Always present in a tree that was read or built with `split`.
    daemon::Boxed<PaneNode> a;
    daemon::Boxed<PaneNode> b;
    bool operator==(const Split&) const = default;
  };

  std::variant<Leaf, Split> node;

  static PaneNode leaf(PaneId pane) { return PaneNode{Leaf{pane}}; }
  static PaneNode split(Axis axis, float ratio, PaneNode a, PaneNode b) {
    return PaneNode{Split{axis, ratio, daemon::Boxed<PaneNode>(std::move(a)),
                          daemon::Boxed<PaneNode>(std::move(b))}};
  }

  // Appends the leaf pane ids in tree order (`a` before `b`) to `out`, which is not cleared.
  void collect_panes(std::vector<PaneId>& out) const;
  // True when some leaf names `pane`.
  bool contains(PaneId pane) const;

  bool operator==(const PaneNode&) const = default;
};

using Path = std::vector<Side>;

}  // namespace wexo::model
