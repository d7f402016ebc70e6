// The binary split tree of pane ids that every tab shows, and the steps of a path into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "json/declare.h"
#include "json/schema.h"

namespace wexo::model {

using PaneId = std::uint64_t;

// The deepest split tree read: a tab of 501 panes in one chain of splits (see pane_node.cc).
inline constexpr std::size_t kMaxSplitDepth = 500;

enum class Axis : std::uint8_t { Horizontal, Vertical };
enum class Side : std::uint8_t { A, B };

// A path names a split node: the child to descend into at each step from the root.
using Path = std::vector<Side>;

struct PaneNode;

// A split's child: always present (a tree has no empty places), owned alone, copied deeply.
class ChildNode {
 public:
  ChildNode();  // a leaf for pane 0
  ChildNode(PaneNode node);
  ChildNode(const ChildNode& o);
  ChildNode(ChildNode&&) noexcept = default;
  ChildNode& operator=(const ChildNode& o);
  ChildNode& operator=(ChildNode&&) noexcept = default;
  ~ChildNode();

  const PaneNode& operator*() const { return *ptr_; }
  PaneNode& operator*() { return *ptr_; }
  const PaneNode* operator->() const { return ptr_.get(); }
  PaneNode* operator->() { return ptr_.get(); }

  friend bool operator==(const ChildNode& a, const ChildNode& b);

 private:
  std::unique_ptr<PaneNode> ptr_;
};

struct PaneLeaf {
  PaneId pane = 0;
  bool operator==(const PaneLeaf&) const = default;
};

struct PaneSplit {
  Axis axis = Axis::Horizontal;
  // Carried as the server sent it: neither checked nor used for layout.
  float ratio = 0.5f;
  ChildNode a;
  ChildNode b;
  bool operator==(const PaneSplit&) const = default;
};

struct PaneNode : std::variant<PaneLeaf, PaneSplit> {
  using Leaf = PaneLeaf;
  using Split = PaneSplit;
  using variant::variant;

  static PaneNode leaf(PaneId pane) { return PaneNode(Leaf{pane}); }
  static PaneNode split(Axis axis, float ratio, PaneNode a, PaneNode b) {
    return PaneNode(Split{axis, ratio, std::move(a), std::move(b)});
  }

  // Appends the leaf pane ids in tree order (`a` before `b`) to `out`, which is not cleared.
  void collect_panes(std::vector<PaneId>& out) const;
  // True when some leaf names `pane`.
  bool contains(PaneId pane) const;
};

}  // namespace wexo::model

namespace wexo::json {

template <>
inline constexpr auto schema<model::Axis> = enumeration<model::Axis>(
    "Axis", choice(model::Axis::Horizontal, "horizontal", "Horizontal"),
    choice(model::Axis::Vertical, "vertical", "Vertical")).eof_before_tag(EofBeforeTag::Object);

template <>
inline constexpr auto schema<model::Side> =
    enumeration<model::Side>("Side", choice(model::Side::A, "a", "A"), choice(model::Side::B, "b", "B")).eof_before_tag(EofBeforeTag::Object);

template <>
inline constexpr auto schema<model::PaneLeaf> =
    record<model::PaneLeaf>("Leaf", field<&model::PaneLeaf::pane>("pane"));

template <>
inline constexpr auto schema<model::PaneSplit> = record<model::PaneSplit>(
    "Split", field<&model::PaneSplit::axis>("axis"),
    field<&model::PaneSplit::ratio>("ratio").defaulted_with([] { return 0.5f; }),
    field<&model::PaneSplit::a>("a"), field<&model::PaneSplit::b>("b"));

template <>
inline constexpr auto schema<model::PaneNode> =
    tagged<model::PaneNode>("PaneNode", struct_variant<model::PaneLeaf>("Leaf"), struct_variant<model::PaneSplit>("Split")).eof_before_tag(EofBeforeTag::Object);

// A child is a whole tree: null is refused like any other non-tree.
template <>
struct Codec<model::ChildNode> {
  static Decoded<model::ChildNode> read(Reader& r);
  static Decoded<model::ChildNode> from_value(const Value& v);
  static void write(Writer& w, const model::ChildNode& v);
  static Value to_value(const model::ChildNode& v);
};

}  // namespace wexo::json

namespace wexo {

template <>
struct Debug<model::ChildNode> {
  static void fmt(DebugFormatter& f, const model::ChildNode& v);
};

}  // namespace wexo

WEXO_JSON_DECLARE(model::Axis);
WEXO_JSON_DECLARE(model::Side);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::model::Side>);
WEXO_JSON_DECLARE(model::PaneLeaf);
WEXO_JSON_DECLARE(model::PaneSplit);
WEXO_JSON_DECLARE(model::PaneNode);
