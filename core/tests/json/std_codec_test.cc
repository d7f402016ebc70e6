// Codecs of the standard types: holders of an optional value and floats.
#include <gtest/gtest.h>

#include "json/codec.h"

namespace wexo::json {
namespace {

template <class H>
class NullOrValue : public ::testing::Test {};
using Holders = ::testing::Types<std::optional<int>, std::unique_ptr<int>, Boxed<int>>;
TYPED_TEST_SUITE(NullOrValue, Holders);

TYPED_TEST(NullOrValue, NullIsEmptyAnythingElseTheValue) {
  using H = TypeParam;
  for (std::string_view text : {"null", " null "}) {
    auto empty = from_str<H>(text);
    ASSERT_TRUE(empty) << text;
    EXPECT_FALSE(*empty);
    EXPECT_EQ(to_string(*empty), "null");
    EXPECT_EQ(debug(*empty), "None");
  }
  auto seven = from_str<H>(" 7 ");
  ASSERT_TRUE(seven);
  ASSERT_TRUE(*seven);
  EXPECT_EQ(**seven, 7);
  EXPECT_EQ(to_string(*seven), "7");
  EXPECT_EQ(to_value(*seven), Value(7));
  EXPECT_EQ(debug(*seven), "Some(7)");

  auto from_tree = from_value<H>(Value(7));
  ASSERT_TRUE(from_tree && *from_tree);
  EXPECT_EQ(**from_tree, 7);
  auto none = from_value<H>(Value());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(to_value(*none), Value());

  EXPECT_EQ(from_str<H>("nul").error().to_string(), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(from_str<H>("nulx").error().to_string(), "expected ident at line 1 column 4");
  EXPECT_EQ(from_str<H>(R"("x")").error().to_string(), "invalid type: string \"x\", expected i32 at line 1 column 3");
  EXPECT_EQ(from_value<H>(Value(true)).error().to_string(), "invalid type: boolean `true`, expected i32");
}

TEST(Floats, IntegersRoundOnceIntoF32) {
  // 2^60 + 2^36 + 1 lies just above the midpoint of the 32-bit floats 2^60 and 2^60 + 2^37. The
  // nearest double is that midpoint, which would then round to the even neighbour 2^60.
  constexpr float kUpper = 0x1.000002p60f;
  struct Case {
    std::string_view text;
    float want;
  };
  const Case cases[] = {{"1152921573326323713", kUpper}, {"-1152921573326323713", -kUpper}};
  for (const auto& c : cases) {
    auto from_text = from_str<float>(c.text);
    ASSERT_TRUE(from_text) << c.text;
    EXPECT_EQ(*from_text, c.want) << c.text;
    auto from_tree = from_value<float>(*parse(c.text));
    ASSERT_TRUE(from_tree) << c.text;
    EXPECT_EQ(*from_tree, c.want) << c.text;
  }
  // A double takes the nearest double, the midpoint itself.
  EXPECT_EQ(from_str<double>("1152921573326323713"), 0x1.000001p60);
}

}  // namespace
}  // namespace wexo::json
