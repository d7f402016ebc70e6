// A type with its own wire rules plugs into records through a hand-written Codec.
#include <gtest/gtest.h>

#include "json/record.h"

namespace ct {

// Stands for a UUID-like identifier: a string of exactly four hex digits.
struct Tag {
  std::string hex;
};

struct Holder {
  Tag tag;
  std::vector<Tag> more;
};

}  // namespace ct

namespace wexo::json {

template <>
struct Codec<ct::Tag> {
  static constexpr std::string_view kExpected = "a formatted tag string";
  static Decoded<ct::Tag> parse(std::string_view s) {
    if (s.size() != 4 || s.find_first_not_of("0123456789abcdef") != std::string_view::npos)
      return decode_fail(std::string("tag parsing failed: ") + std::string(s));
    return ct::Tag{std::string(s)};
  }
  static Decoded<ct::Tag> read(Reader& r) {
    std::string_view s = WEXO_TRY(r.read_str(kExpected));
    auto tag = parse(s);
    // Rejections of a scalar that was read are positioned right after it.
    if (!tag) return decode_fail(r.fix(std::move(tag.error())));
    return tag;
  }
  static Decoded<ct::Tag> from_value(const Value& v) {
    if (auto s = v.as_string()) return parse(*s);
    return decode_fail(invalid_type(Unexpected::of(v), kExpected));
  }
  static void write(Writer& w, const ct::Tag& t) { w.string(t.hex); }
};

template <>
inline constexpr auto schema<ct::Holder> = record<ct::Holder>(
    "Holder", field<&ct::Holder::tag>("tag"), field<&ct::Holder::more>("more").defaulted().skip_if_empty());

}  // namespace wexo::json

template <>
struct wexo::Debug<ct::Tag> {
  static void fmt(DebugFormatter& f, const ct::Tag& t) {
    f.debug_tuple("Tag").field_with([&](DebugFormatter& g) { g.write(t.hex); }).finish();
  }
};

namespace wexo::json {
namespace {

TEST(HandWrittenCodec, ServesAsAFieldEverywhere) {
  auto h = from_str<ct::Holder>(R"({"tag":"00ff","more":["0001"]})");
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(debug(*h), "Holder { tag: Tag(00ff), more: [Tag(0001)] }");
  EXPECT_EQ(debug_pretty(*h), "Holder {\n    tag: Tag(\n        00ff,\n    ),\n    more: [\n        Tag(\n            0001,\n        ),\n    ],\n}");
  EXPECT_EQ(to_string(*h), R"({"tag":"00ff","more":["0001"]})");
  // Without a to_value of its own, the value comes from the written text.
  EXPECT_EQ(to_value(*h), *parse(R"({"tag":"00ff","more":["0001"]})"));

  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"tag":"zz"})", "tag parsing failed: zz at line 1 column 11"},
      {R"({"tag":5})", "invalid type: integer `5`, expected a formatted tag string at line 1 column 8"},
      {R"("abcd")", "invalid type: string \"abcd\", expected struct Holder at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto v = from_str<ct::Holder>(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().to_string(), c.want) << c.text;
  }
  auto bad = from_value<ct::Holder>(*parse(R"({"tag":"zz"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "tag parsing failed: zz");
}

TEST(HandWrittenCodec, ReadsMidStream) {
  // A decoder may hand the reader to another type's decoder in the middle of a text.
  Reader r(R"( ["00aa", {"tag": "00bb"}] )");
  ASSERT_EQ(r.skip_ws(), '[');
  ASSERT_TRUE(r.enter());
  bool first = true;
  ASSERT_TRUE(*r.next_element(first));
  auto tag = read<ct::Tag>(r);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->hex, "00aa");
  ASSERT_TRUE(*r.next_element(first));
  auto holder = read<ct::Holder>(r);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->tag.hex, "00bb");
  ASSERT_FALSE(*r.next_element(first));
  r.leave();
  ASSERT_TRUE(r.end_seq());
  EXPECT_TRUE(r.end());
}

}  // namespace
}  // namespace wexo::json
