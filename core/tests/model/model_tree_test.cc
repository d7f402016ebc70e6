/*
 * Checks the PaneNode split tree, the paths through it, and the groups and automatic keys that
 * sort tabs. A tree is either a leaf with a pane id or a split that owns two subtrees, so reading,
 * writing, searching and copying all go down through both sides. Tables pin accepted JSON and
 * exact error messages; built trees cover copying, ratio precision and very deep nesting. The last
 * tests settle when two groups values or two keys count as equal.
 */
#include <gtest/gtest.h>

#include "model/group_key.h"
#include "model/pane_node.h"
#include "model_support.h"

namespace wexo::model {
namespace {

using testing::Case;
using testing::decoded;
using testing::rewritten;

TEST(PaneNode, CollectsAndFindsLeavesInTreeOrder) {
  PaneNode tree = PaneNode::split(Axis::Horizontal, 0.5f, PaneNode::leaf(1),
                                  PaneNode::split(Axis::Vertical, 0.5f, PaneNode::leaf(2), PaneNode::leaf(3)));
  // The list starts with a 9 to show that collect_panes appends to what it is given and does not
  // clear it. The 9 is not in the tree, so contains must later deny it.
  std::vector<PaneId> ids = {9};
  tree.collect_panes(ids);
  EXPECT_EQ(ids, (std::vector<PaneId>{9, 1, 2, 3}));
  for (PaneId id : {1, 2, 3}) EXPECT_TRUE(tree.contains(id));
  EXPECT_FALSE(tree.contains(9));

  PaneNode copy = tree;  // deep: changing the copy leaves the original alone
  // If copies shared their children, this assignment would also remove pane 1 from the original.
  std::get<PaneNode::Split>(copy).a = PaneNode::leaf(7);
  EXPECT_TRUE(tree.contains(1));
  EXPECT_NE(copy, tree);
}

TEST(PaneNode, Decodes) {
  // Of a split's four fields only ratio has a default. That is why ["horizontal"] reports length 2
  // and not 1: the missing ratio at index 1 is filled in, and a, at index 2, is the first element
  // that cannot be. An absent ratio is accepted but a null one is refused. When several fields are
  // missing, the error names the first required one in the order axis, ratio, a, b. Names are
  // matched with their case: Leaf and Split are capitalised, the axes are not.
  const Case cases[] = {
      {R"({"Leaf":{"pane":7}})", "Leaf { pane: 7 }"},
      {R"({"Leaf":[7]})", "Leaf { pane: 7 }"},
      {R"({"Leaf":{"title":"x","pane":7}})", "Leaf { pane: 7 }"},
      {R"({"Split":["horizontal",0.25,{"Leaf":[1]},{"Leaf":[2]}]})",
       "Split { axis: Horizontal, ratio: 0.25, a: Leaf { pane: 1 }, b: Leaf { pane: 2 } }"},
      {R"({"Split":{"axis":{"horizontal":null},"ratio":1,"a":{"Leaf":[1]},"b":{"Leaf":[2]}}})",
       "Split { axis: Horizontal, ratio: 1.0, a: Leaf { pane: 1 }, b: Leaf { pane: 2 } }"},
      {R"({"Split":["horizontal"]})",
       "error: invalid length 2, expected struct variant PaneNode::Split with 4 elements at line 1 column 23"},
      {R"({"Split":["vertical",0.5,{"Leaf":[1]}]})",
       "error: invalid length 3, expected struct variant PaneNode::Split with 4 elements at line 1 column 38"},
      {R"({"Leaf":[]})", "error: invalid length 0, expected struct variant PaneNode::Leaf with 1 element at line 1 column 10"},
      {R"({"Leaf":[1,2]})", "error: trailing characters at line 1 column 12"},
      {R"({"Split":{"ratio":0.5,"a":{"Leaf":{"pane":1}}}})", "error: missing field `axis` at line 1 column 46"},
      {R"({"Split":{"axis":"vertical","b":{"Leaf":[2]}}})", "error: missing field `a` at line 1 column 45"},
      {R"({"Leaf":{"pane":1,"pane":2}})", "error: duplicate field `pane` at line 1 column 24"},
      {R"({"leaf":{}})", "error: unknown variant `leaf`, expected `Leaf` or `Split` at line 1 column 7"},
      {R"({})", "error: expected value at line 1 column 2"},
      {R"(null)", "error: expected value at line 1 column 1"},
      {R"({"Leaf":{"pane":1},"Split":{}})", "error: expected value at line 1 column 18"},
      {R"({"Leaf":null})", "error: invalid type: null, expected struct variant PaneNode::Leaf at line 1 column 12"},
      {R"({"Split":{"axis":"Horizontal"}})",
       "error: unknown variant `Horizontal`, expected `horizontal` or `vertical` at line 1 column 29"},
      {R"({"Split":{"axis":"vertical","ratio":null}})",
       "error: invalid type: null, expected f32 at line 1 column 40"},
      {R"({"Split":{"axis":"vertical","a":null}})", "error: expected value at line 1 column 33"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded<PaneNode>(c.input), c.expected) << c.input;
  // A leaf has a field, so its bare name is not enough; the error points at the closing quote,
  // column 6.
  EXPECT_EQ(decoded<PaneNode>(R"("Leaf")"),
            "error: invalid type: unit variant, expected struct variant at line 1 column 6");
}

TEST(PaneNode, WritesTheShortestRatioCompactlyAndTheWidenedOneAsAValue) {
  // No ratio is given, so the output shows the default of 0.5. The array leaf comes back in object
  // form.
  EXPECT_EQ(rewritten<PaneNode>(R"({"Split":{"axis":"vertical","a":{"Leaf":{"pane":1}},"b":{"Leaf":[2]}}})"),
            R"({"Split":{"axis":"vertical","ratio":0.5,"a":{"Leaf":{"pane":1}},"b":{"Leaf":{"pane":2}}}})");

  // These ratios include values with no exact binary form, a very small one, a sum with rounding
  // error, the largest finite float and zero. Each must come back equal, by text and by value
  // tree.
  for (float ratio : {0.3f, 0.5f, 1e-7f, 0.1f + 0.2f, 3.4028235e38f, 0.0f}) {
    PaneNode tree = PaneNode::split(Axis::Vertical, ratio, PaneNode::leaf(1), PaneNode::leaf(2));
    std::string compact = json::to_string(tree);
    const json::Value value = json::to_value(tree);
    EXPECT_EQ(json::from_value<PaneNode>(value), tree) << compact;
    auto back = json::from_str<PaneNode>(compact);
    ASSERT_TRUE(back) << compact;
    EXPECT_EQ(*back, tree) << compact;
  }
  // The value tree holds the 32-bit ratio widened exactly, so it prints the widened number.
  const PaneNode third = PaneNode::split(Axis::Vertical, 0.3f, PaneNode::leaf(1), PaneNode::leaf(2));
  // The comma in the pattern matters: without it, a longer number such as 0.30000001 would match
  // as well.
  EXPECT_NE(json::to_string(third).find(R"("ratio":0.3,)"), std::string::npos);
  EXPECT_NE(json::to_string(json::to_value(third)).find(R"("ratio":0.30000001192092896,)"), std::string::npos)
      << json::to_string(json::to_value(third));

  // A ratio that is not a number is written as null, which no reader takes back.
  PaneNode inf = PaneNode::split(Axis::Horizontal, INFINITY, PaneNode::leaf(1), PaneNode::leaf(2));
  EXPECT_EQ(json::to_string(inf), R"({"Split":{"axis":"horizontal","ratio":null,"a":{"Leaf":{"pane":1}},"b":{"Leaf":{"pane":2}}}})");
  EXPECT_EQ(json::to_string(json::to_value(inf)), json::to_string(inf));
}

// A tab split again and again nests its tree deeper than any other value: the tree is read as
// deep as the panes its text can hold, up to 500 splits, while every other value inside it keeps
// the reader's budget, as it has at the tree's root.
TEST(PaneNode, NestsAsDeepAsItsTextHoldsUpToItsBound) {
  // `splits` splits in a chain, the newest pane deepest, as splitting the newest pane builds it;
  // `inside` goes in the deepest split as a key the reader skips.
  auto nested = [](int splits, const std::string& inside = "") {
    std::string text;
    // Each turn opens one split, puts leaf i on side a and leaves side b open for the next turn.
    // With two splits the leaves are 0, 1 and, at the bottom, 999.
    for (int i = 0; i < splits; ++i) {
      text += R"({"Split":{"axis":"vertical","ratio":0.5,)";
      if (i == splits - 1 && !inside.empty()) text += R"("x":)" + inside + ",";
      text += R"("a":{"Leaf":{"pane":)" + std::to_string(i) + "}},\"b\":";
    }
    text += R"({"Leaf":{"pane":999}})";
    // Two braces close each split, one for its fields and one for the object around the "Split"
    // key.
    for (int i = 0; i < splits; ++i) text += "}}";
    return text;
  };
  // The last count is the bound itself, which must still be accepted.
  for (int splits : {60, 200, 500}) {
    const std::string text = nested(splits);
    auto deep = json::from_str<PaneNode>(text);
    ASSERT_TRUE(deep) << splits << ": " << deep.error().to_string();
    std::vector<PaneId> ids;
    deep->collect_panes(ids);
    // Each split adds one leaf to the single one at the bottom, so 60 splits give 61 panes.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(splits) + 1);
    // The other ids stop at 499, so finding 999 proves that the search gets to the deepest leaf.
    EXPECT_TRUE(deep->contains(999));
    // The text already has the writer's key order and full leaf form, so it must come back
    // character for character.
    EXPECT_EQ(json::to_string(*deep), text);
    // Copying and comparing also go down the whole tree, and must manage the same depth as the
    // reader.
    EXPECT_EQ(PaneNode(*deep), *deep);
  }
  auto too_deep = json::from_str<PaneNode>(nested(501));
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().to_string().starts_with("split tree nested deeper than 500 splits at line 1 column "))
      << too_deep.error().to_string();

  // Other values keep the budget: 125 levels inside the deepest split read, 126 do not.
  auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The 300 splits above the arrays do not use up the budget for other values; if they did, far
  // fewer than 125 levels could be read here.
  EXPECT_TRUE(json::from_str<PaneNode>(nested(300, arrays(125))));
  auto nested_value = json::from_str<PaneNode>(nested(300, arrays(126)));
  ASSERT_FALSE(nested_value);
  EXPECT_TRUE(nested_value.error().to_string().starts_with("recursion limit exceeded")) << nested_value.error().to_string();

  // Nesting that the rest of the text cannot close is refused as it opens, however it goes on.
  std::string opened;
  // Each turn adds 14 characters and closes nothing, for 4200 in all. The error comes at column
  // 1568, which is 112 times 14: the reader gives up at the end of the 112th opening, one more
  // than the 111 it allows, and not at the end of the text.
  for (int i = 0; i < 300; ++i) opened += R"({"Split":{"a":)";
  auto cut = json::from_str<PaneNode>(opened);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().to_string(),
            "split tree nested deeper than the 111 splits the rest of the text can hold at line 1 column 1568");
}

TEST(Path, ReadsAndWritesSideNames) {
  EXPECT_EQ(json::to_string(Path{Side::A, Side::B, Side::B}), R"(["a","b","b"])");
  EXPECT_EQ(json::to_string(Path{}), "[]");
  EXPECT_EQ(decoded<Path>("[]"), "[]");
  // A side can be given as a plain name or as an object with that name and null, and both may
  // appear in one path.
  EXPECT_EQ(decoded<Path>(R"(["b",{"a":null}])"), "[B, A]");
  EXPECT_EQ(decoded<Path>(R"(["c"])"), "error: unknown variant `c`, expected `a` or `b` at line 1 column 4");
  EXPECT_EQ(decoded<Path>(R"("a")"), "error: invalid type: string \"a\", expected a sequence at line 1 column 3");
}

TEST(WorkspaceGroups, DecodesAndWritesBack) {
  // The seventh entry must stay at index 6, because the value-tree check below picks it by number.
  // Fields at their defaults are left out of the output, yet an empty group name is kept, since it
  // differs from no name. In array form the order is pinned, auto_collapsed, ungrouped_collapsed,
  // and a pinned group is id, name, folder, collapsed. An automatic key is a single variant, so an
  // object with both repo and ssh_host is refused after the first.
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"pinned":[],"ungrouped_collapsed":false,"newer":[1]})", "{}"},
      {R"({"ungrouped_collapsed":true})", R"({"ungrouped_collapsed":true})"},
      {R"({"pinned":[{"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":null,"folder":null,"collapsed":false}]})",
       R"({"pinned":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}]})"},
      {R"({"pinned":[["{67e55044-10b1-426f-9247-bb680e5fe0c8}","",null,true]]})",
       R"({"pinned":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"","collapsed":true}]})"},
      {R"([[["urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"]],[{"ssh_host":"box"},{"repo":"/r"}]])",
       R"({"pinned":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}],"auto_collapsed":[{"ssh_host":"box"},{"repo":"/r"}]})"},
      {R"({"pinned":[{"name":"x"}]})", "error: missing field `id` at line 1 column 23"},
      {R"({"pinned":[{"id":null}]})",
       "error: invalid type: null, expected a formatted UUID string at line 1 column 21"},
      {R"({"pinned":[[]]})", "error: invalid length 0, expected struct PinnedGroup with 4 elements at line 1 column 13"},
      {R"({"pinned":[[null]]})",
       "error: invalid type: null, expected a formatted UUID string at line 1 column 16"},
      {R"({"pinned":[7]})", "error: invalid type: integer `7`, expected struct PinnedGroup at line 1 column 12"},
      {R"({"pinned":null})", "error: invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"ungrouped_collapsed":1})", "error: invalid type: integer `1`, expected a boolean at line 1 column 24"},
      {R"({"pinned":[],"pinned":[]})", "error: duplicate field `pinned` at line 1 column 21"},
      {"null", "error: invalid type: null, expected struct WorkspaceGroups at line 1 column 4"},
      {R"({"auto_collapsed":[{"repo":"x","ssh_host":"y"}]})", "error: expected value at line 1 column 30"},
      {R"({"auto_collapsed":[{"Repo":"x"}]})",
       "error: unknown variant `Repo`, expected `repo` or `ssh_host` at line 1 column 26"},
      {R"({"auto_collapsed":[{"repo":1}]})", "error: invalid type: integer `1`, expected a string at line 1 column 28"},
      {R"({"auto_collapsed":[{"repo":"x"]})", "error: expected value at line 1 column 30"},
      {R"({"auto_collapsed":[null]})", "error: expected value at line 1 column 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten<WorkspaceGroups>(c.input), c.expected) << c.input;
  // A repo key needs its path, so the variant name alone is not a key.
  EXPECT_EQ(rewritten<WorkspaceGroups>(R"({"auto_collapsed":["repo"]})"),
            "error: invalid type: unit variant, expected newtype variant at line 1 column 26");
  EXPECT_TRUE(json::from_str<WorkspaceGroups>("{}")->is_empty());
  EXPECT_EQ(json::to_string(json::to_value(*json::from_str<WorkspaceGroups>(cases[6].input))), cases[6].expected);
}

TEST(WorkspaceGroups, EmptyOnlyWhenDefaultAndListOrderCounts) {
  EXPECT_TRUE(WorkspaceGroups{}.is_empty());
  // Even a pinned group with nothing set counts as content; what matters is that the list has an
  // entry.
  EXPECT_FALSE((WorkspaceGroups{{PinnedGroup{}}, {}, false}.is_empty()));
  EXPECT_FALSE((WorkspaceGroups{{}, {}, true}.is_empty()));
  AutoKey r{AutoKey::Repo{"/r"}}, s{AutoKey::SshHost{"h"}};
  // The same two keys in another order make a different value, so code that rebuilds this list
  // must keep its order to compare equal.
  EXPECT_NE((WorkspaceGroups{{}, {r, s}, false}), (WorkspaceGroups{{}, {s, r}, false}));
}

TEST(AutoKey, RepoPathsCompareByComponent) {
  // Repeated slashes, a trailing slash and a "." after the start do not count, but a leading "."
  // does, so "./src/app" differs from "src/app". A ".." is compared as an ordinary component and
  // not resolved: "/src/x/../app" is not "/src/app". Letter case counts too.
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"/src/app", "/src/app", true},   {"/src/app", "/src//app", true},
      {"/src/app", "/src/./app", true}, {"/src/app", "/src/app/", true},
      {"src/app", "./src/app", false},  {"src/app", "/src/app", false},
      {"/src/x/../app", "/src/app", false}, {"./a", "./a/.", true},
      {"/SRC", "/src", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AutoKey{AutoKey::Repo{std::string(c.a)}} == AutoKey{AutoKey::Repo{std::string(c.b)}}, c.equal)
        << c.a << " vs " << c.b;
  // Both keys hold the same text, so the kind of key has to be part of the comparison.
  EXPECT_NE(AutoKey{AutoKey::Repo{"h"}}, AutoKey{AutoKey::SshHost{"h"}});
}

TEST(AutoKey, RepoBytesThatAreNotUtf8) {
  // The path has two faults in its UTF-8: 0xFF, which cannot occur there, and 0xE2 0x82, the start
  // of a three-byte character cut short.
  AutoKey key{AutoKey::Repo{"/r/a\xff\xe2\x82/\"q\""}};
  // Each fault becomes one replacement character, so the cut-off pair yields one and not two. The
  // original bytes are lost in JSON, and reading this text back gives a different path.
  EXPECT_EQ(json::to_string(key), "{\"repo\":\"/r/a\xef\xbf\xbd\xef\xbf\xbd/\\\"q\\\"\"}");
  // The debug text keeps the bytes visible, one escape for each, so it can tell apart paths that
  // JSON writes alike.
  EXPECT_EQ(debug(key), R"(Repo("/r/a\xFF\xE2\x82/\"q\""))");
  EXPECT_EQ(debug(AutoKey{AutoKey::SshHost{"box"}}), R"(SshHost("box"))");
}

}  // namespace
}  // namespace wexo::model
