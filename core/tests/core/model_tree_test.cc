/*
 * Pins down the value semantics of the pane tree, the automatic group keys and the workspace
 * groups: leaf order and lookup, deep copies, and what counts as equal or empty.
 */
#include <gtest/gtest.h>

#include "core/model/group_key.h"
#include "core/model/pane_node.h"

namespace wexo::model {
namespace {

TEST(PaneNode, CollectsAndFindsLeavesInTreeOrder) {
  PaneNode tree = PaneNode::split(Axis::Horizontal, 0.5f, PaneNode::leaf(1),
                                  PaneNode::split(Axis::Vertical, 0.5f, PaneNode::leaf(2), PaneNode::leaf(3)));
  // Starts with 9 to show that collecting appends to the vector and keeps what it held; the leaves
  // follow depth first, first child before second.
  std::vector<PaneId> ids = {9};
  tree.collect_panes(ids);
  EXPECT_EQ(ids, (std::vector<PaneId>{9, 1, 2, 3}));
  for (PaneId id : {1, 2, 3}) EXPECT_TRUE(tree.contains(id));
  EXPECT_FALSE(tree.contains(9));

  PaneNode copy = tree;  // deep: changing the copy leaves the original alone
  std::get<PaneNode::Split>(copy.node).a = daemon::Boxed<PaneNode>(PaneNode::leaf(7));
  EXPECT_TRUE(tree.contains(1));
  EXPECT_NE(copy, tree);
}

TEST(AutoKey, RepoPathsCompareByComponent) {
  // Repeated slashes, a "." past the start and a trailing slash make no difference. A leading "./"
  // does, ".." is not resolved against the component before it, and case counts.
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"/src/app", "/src/app", true},   {"/src/app", "/src//app", true},
      {"/src/app", "/src/./app", true}, {"/src/app", "/src/app/", true},
      {"/r/app", "/r/app/", true},      {"src/app", "./src/app", false},
      {"src/app", "/src/app", false},   {"/src/x/../app", "/src/app", false},
      {"./a", "./a/.", true},           {"/SRC", "/src", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(AutoKey{AutoKey::Repo{std::string(c.a)}} == AutoKey{AutoKey::Repo{std::string(c.b)}}, c.equal);
  }
  // The same text under another alternative is another key.
  EXPECT_NE(AutoKey{AutoKey::Repo{"h"}}, AutoKey{AutoKey::SshHost{"h"}});
}

TEST(WorkspaceGroups, EmptyOnlyWhenDefaultAndOrderMatters) {
  EXPECT_TRUE(WorkspaceGroups{}.is_empty());
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_FALSE((WorkspaceGroups{{PinnedGroup{}}, {}, false}.is_empty()));
  EXPECT_FALSE((WorkspaceGroups{{}, {}, true}.is_empty()));
  AutoKey r{AutoKey::Repo{"/r"}}, s{AutoKey::SshHost{"h"}};
  EXPECT_NE((WorkspaceGroups{{}, {r, s}, false}), (WorkspaceGroups{{}, {s, r}, false}));
}

}  // namespace
}  // namespace wexo::model
