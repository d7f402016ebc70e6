#include "model/pane_node.h"

#include <fmt/format.h>

#include "json/record.h"

namespace wexo::model {

ChildNode::ChildNode() : ptr_(std::make_unique<PaneNode>()) {}
ChildNode::ChildNode(PaneNode node) : ptr_(std::make_unique<PaneNode>(std::move(node))) {}
ChildNode::ChildNode(const ChildNode& o) : ptr_(std::make_unique<PaneNode>(*o.ptr_)) {}
ChildNode& ChildNode::operator=(const ChildNode& o) {
  if (this != &o) ptr_ = std::make_unique<PaneNode>(*o.ptr_);
  return *this;
}
ChildNode::~ChildNode() = default;

bool operator==(const ChildNode& a, const ChildNode& b) {
  if (!a.ptr_ || !b.ptr_) return a.ptr_ == b.ptr_;  // moved-from
  return static_cast<const PaneNode::variant&>(*a.ptr_) == static_cast<const PaneNode::variant&>(*b.ptr_);
}

void PaneNode::collect_panes(std::vector<PaneId>& out) const {
  if (const auto* leaf = std::get_if<Leaf>(this)) {
    out.push_back(leaf->pane);
    return;
  }
  const auto& s = std::get<Split>(*this);
  s.a->collect_panes(out);
  s.b->collect_panes(out);
}

bool PaneNode::contains(PaneId pane) const {
  if (const auto* leaf = std::get_if<Leaf>(this)) return leaf->pane == pane;
  const auto& s = std::get<Split>(*this);
  return s.a->contains(pane) || s.b->contains(pane);
}

}  // namespace wexo::model

namespace wexo::json {

namespace {

// A split tree nests deeper than the reader's budget allows others to: each of its levels takes
// two (the tagged object and the split's content), which would cut a tab off at 63 panes. A
// tree of N panes is at most N - 1 splits deep, and each split with its other child takes at
// least 38 bytes ({"Split":["vertical",0,…,{"Leaf":[0]}]}), so the text that holds a tree bounds
// its depth; past what the rest of a text can hold, nesting is refused as it opens. Nor is a tree
// read deeper than its recursive readers, writers and renderers can go on any thread's stack
// (a level costs them some 1.5 KiB, and several times that under the sanitizers): 500 splits, a
// tab of 501 panes, more than any screen can show.
constexpr Reader::NestedBounds kSplitNesting{2, 38, model::kMaxSplitDepth};

}  // namespace

Decoded<model::ChildNode> Codec<model::ChildNode>::read(Reader& r) {
  WEXO_TRY_VOID(r.charge(detail::block(sizeof(model::PaneNode))));
  switch (r.enter_nested(kSplitNesting)) {
    case Reader::NestedRefusal::None: break;
    case Reader::NestedRefusal::PastMax:
      return decode_fail(r.error(fmt::format("split tree nested deeper than {} splits", model::kMaxSplitDepth)));
    case Reader::NestedRefusal::PastText:
      return decode_fail(r.error(fmt::format("split tree nested deeper than the {} splits the rest of the text can hold",
                                             r.nested_allowed())));
  }
  auto node = Codec<model::PaneNode>::read(r);
  r.leave_nested(kSplitNesting);
  return model::ChildNode(WEXO_TRY(std::move(node)));
}
Decoded<model::ChildNode> Codec<model::ChildNode>::from_value(const Value& v) {
  return model::ChildNode(WEXO_TRY(Codec<model::PaneNode>::from_value(v)));
}
void Codec<model::ChildNode>::write(Writer& w, const model::ChildNode& v) { Codec<model::PaneNode>::write(w, *v); }
Value Codec<model::ChildNode>::to_value(const model::ChildNode& v) { return json::to_value(*v); }

}  // namespace wexo::json

namespace wexo {

void Debug<model::ChildNode>::fmt(DebugFormatter& f, const model::ChildNode& v) { f.value(*v); }

}  // namespace wexo

WEXO_JSON_DEFINE(model::Axis);
WEXO_JSON_DEFINE(model::Side);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::model::Side>);
WEXO_JSON_DEFINE(model::PaneLeaf);
WEXO_JSON_DEFINE(model::PaneSplit);
WEXO_JSON_DEFINE(model::PaneNode);
