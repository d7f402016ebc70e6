#include "json/writer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>

#include "json/codec.h"

namespace wexo::json {
namespace {

// Runs `f` on a thread whose stack is `bytes` large: a frame too many there is a crash.
template <class F>
void on_stack_of(size_t bytes, F f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(to_string(Value("q\"b\\n\nr\rt\tb\bf\f\x01\x1f\x7f \xc3\xa9/")),
            "\"q\\\"b\\\\n\\nr\\rt\\tb\\bf\\f\\u0001\\u001f\x7f \xc3\xa9/\"");
}

TEST(Writer, FloatsUseShortestRoundTripForm) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {1.0, "1.0"},       {0.1, "0.1"},         {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},             {1e16, "1e16"},
      {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},   {1e-5, "0.00001"},
      {1e-6, "1e-6"},     {123456.789, "123456.789"},
      {1.2345e20, "1.2345e20"},                 {5e-324, "5e-324"},
      {1316436775194682.25, "1316436775194682.2"},  // halfway: the even one
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer(out).f64(c.v);
    EXPECT_EQ(out, c.want) << c.v;
  }
  struct Case32 {
    float v;
    const char* want;
  };
  const Case32 cases32[] = {{0.3f, "0.3"}, {1e12f, "1000000000000.0"}, {1e13f, "1e13"}, {1e-5f, "0.00001"},
                            {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
                            // Halfway between two shortest texts: the even one, as ryu writes.
                            {421766.625f, "421766.62"}, {1999318.25f, "1999318.2"}};
  for (const auto& c : cases32) {
    std::string out;
    Writer(out).f32(c.v);
    EXPECT_EQ(out, c.want) << c.v;
  }
  // Held in a value, a 32-bit float is the widened double.
  EXPECT_EQ(to_string(to_value(0.3f)), "0.30000001192092896");
}

TEST(Writer, CompactAndPrettyLayouts) {
  auto v = parse(R"({"a":[1,-2,{"x":null}],"b":{},"c":[],"d":"s"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string(*v), R"({"a":[1,-2,{"x":null}],"b":{},"c":[],"d":"s"})");
  EXPECT_EQ(to_string_pretty(*v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    -2,\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": \"s\"\n"
            "}");
}

TEST(Writer, IndentedWritingOfDeepValuesKeepsToASmallStack) {
  // The compact writer's 16 KiB buffer sat in the frame of every level of the indented writer: a
  // document read at the reader's nesting limit took 2 MiB of stack, and a value built 600 deep
  // overflowed the main thread's.
  std::string text;
  for (int i = 0; i < 127; ++i) text += i % 2 == 0 ? "[1," : "{\"k\":";
  text += "null";
  for (int i = 126; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
  const Value read = *parse(text);
  Value built;
  for (int i = 0; i < 2000; ++i) built = Value(Array{std::move(built)});
  std::string read_text, built_text;
  on_stack_of(size_t{1} << 20, [&] { read_text = to_string_pretty(read); });
  on_stack_of(size_t{4} << 20, [&] { built_text = to_string_pretty(built); });
  EXPECT_EQ(*parse(read_text), read);
  EXPECT_EQ(read_text.substr(0, 21), "[\n  1,\n  {\n    \"k\": [");
  std::string want;
  for (int d = 0; d < 2000; ++d) want += std::string(2 * d, ' ') + "[\n";
  want += std::string(4000, ' ') + "null";
  for (int d = 1999; d >= 0; --d) want += "\n" + std::string(2 * d, ' ') + "]";
  EXPECT_EQ(built_text, want);
}

TEST(Writer, CompactValueTextBesideOtherOutput) {
  // Every kind, escapes of each class at and across eight-byte boundaries, the longest numbers.
  Object o;
  o.insert("k\"ey", Value(Array{Value(), Value(true), Value(false)}));
  o.insert("n", Value(Array{Value(UINT64_MAX), Value(INT64_MIN), Value(-1.2345678901234568e-300),
                            Value(-1.2345678901234568e-5), Value(Number::from_f64(std::numeric_limits<double>::infinity())),
                            Value(0), Value(-7), Value(9999), Value(10000)}));
  o.insert("s", Value(Array{Value(""), Value("plain text longer than eight"), Value("1234567\x01" "abcdefg\"\\\n"),
                            Value(std::string("\0\x1f\x7f\xc3\xa9", 5))}));
  o.insert("e", Value(Object()));
  std::string out = "prefix ";
  Writer w(out);
  w.begin_array();
  w.u64(1);
  w.value(Value(o));
  w.value(Value(Array()));
  w.end_array();
  EXPECT_EQ(out,
            "prefix [1,{\"k\\\"ey\":[null,true,false],"
            "\"n\":[18446744073709551615,-9223372036854775808,-1.2345678901234568e-300,-0.000012345678901234568,"
            "null,0,-7,9999,10000],"
            "\"s\":[\"\",\"plain text longer than eight\",\"1234567\\u0001abcdefg\\\"\\\\\\n\","
            "\"\\u0000\\u001f\x7f\xc3\xa9\"],\"e\":{}},[]]");
}

TEST(Writer, CompactValueOfManyChunksAsWrittenPieceByPiece) {
  // Texts far longer than the writer's buffer: escapes that straddle its ends, and a string too
  // long for it, against the same text written one call at a time.
  Array items;
  std::string piece;
  for (int i = 0; i < 4000; ++i) {
    piece += static_cast<char>("ab\"\\\n\x01"[i % 6]);
    if (i % 37 == 0) items.push_back(Value(piece.substr(piece.size() > 40 ? piece.size() - 40 : 0)));
    if (i % 101 == 0) items.push_back(Value(Number::from_f64(-1.2345678901234568e-300)));
  }
  items.push_back(Value(std::string(5000, '\x1f')));
  Object o;
  o.insert("items", Value(items));
  o.insert("long", Value(piece));

  std::string want;
  Writer ref(want);
  ref.begin_object();
  ref.key("items");
  ref.begin_array();
  for (const Value& e : items) {
    if (e.is_string()) {
      ref.string(*e.as_string());
    } else {
      ref.f64(e.as_number()->raw_f64());
    }
  }
  ref.end_array();
  ref.key("long");
  ref.string(piece);
  ref.end_object();
  EXPECT_EQ(to_string(Value(o)), want);
}

TEST(Value, RepeatedKeyKeepsLastValueAtFirstPlace) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string(*v), R"({"a":3,"b":2})");
}

TEST(Value, RepeatedKeysOfSmallAndLargeObjectsAsInsertingThem) {
  // Around the size from which a map keeps an index, with a repeat before and after it, and
  // objects nested in the values of repeated keys.
  for (int n : {2, 15, 16, 17, 40}) {
    std::string text = "{";
    Object want;
    auto member = [&](const std::string& key, const std::string& value_text, Value value) {
      if (text.size() > 1) text += ',';
      text += '"' + key + "\":" + value_text;
      want.insert(key, std::move(value));
    };
    for (int i = 0; i < n; ++i) {
      member("k" + std::to_string(i), std::to_string(i), Value(i));
      if (i == 1) member("k0", R"({"a":1,"a":{"b":2}})", *parse(R"({"a":{"b":2}})"));
    }
    member("k" + std::to_string(n - 1), R"([{"x":1,"y":2,"x":3}])", *parse(R"([{"x":3,"y":2}])"));
    member("k1", "null", Value());
    text += '}';
    auto got = parse(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, Value(want)) << text;
    EXPECT_EQ(to_string(*got), to_string(Value(want))) << text;
  }
}

TEST(Value, RemoveMovesLastEntryIntoTheGap) {
  for (int n : {4, 40}) {  // small maps scan, large ones keep an index
    Object o;
    for (int i = 0; i < n; ++i) o.insert("k" + std::to_string(i), Value(i));
    auto removed = o.remove("k1");
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, Value(1));
    EXPECT_EQ(o.size(), static_cast<size_t>(n - 1));
    EXPECT_EQ(o.at_index(1).first, "k" + std::to_string(n - 1));
    EXPECT_EQ(*o.find("k" + std::to_string(n - 1)), Value(n - 1));
    EXPECT_EQ(o.find("k1"), nullptr);
    EXPECT_FALSE(o.remove("k1"));
    o.insert("k1", Value(7));
    EXPECT_EQ(o.at_index(n - 1).first, "k1");
  }
}

TEST(Value, PartsOfAReadValueCopiedOutliveItAndChangeAsBuiltOnes) {
  // Small and large objects (from 16 members on they keep an index) and arrays, each copied out
  // of the value read (a part moved out lives as long as the document: moved while it lives), and
  // each changed in place there.
  for (int n : {1, 15, 16, 40}) {
    std::string members, items;
    Object want_object;
    Array want_array;
    for (int i = 0; i < n; ++i) {
      const std::string key = "k" + std::to_string(i);
      members += (i ? "," : "") + ('"' + key + "\":\"v" + std::to_string(i) + '"');
      items += (i ? "," : "") + std::string(R"({"s":"x"})");
      want_object.insert(key, Value("v" + std::to_string(i)));
      want_array.push_back(*parse(R"({"s":"x"})"));
    }
    const std::string text = "{\"o\":{" + members + "},\"a\":[" + items + "]}";
    SCOPED_TRACE(text);

    Value taken_object, taken_array;
    {
      auto read = parse(text);
      ASSERT_TRUE(read);
      Value moved_object = std::move(*read->as_object()->find("o"));
      Value moved_array = std::move(*read->as_object()->find("a"));
      EXPECT_EQ(to_string(*read), R"({"o":null,"a":null})");
      taken_object = moved_object;
      taken_array = moved_array;
    }
    EXPECT_EQ(taken_object, Value(want_object));
    EXPECT_EQ(taken_array, Value(want_array));

    auto read = parse(text);
    ASSERT_TRUE(read);
    Object& o = *read->as_object()->find("o")->as_object();
    Array& a = *read->as_object()->find("a")->as_array();
    o.insert("k0", Value("changed"));
    o.insert("added", Value(Array{Value("n")}));
    o.remove("k" + std::to_string(n - 1));
    a.push_back(Value("end"));
    a.front().as_object()->insert("s", Value("y"));
    Object want_changed = want_object;
    want_changed.insert("k0", Value("changed"));
    want_changed.insert("added", Value(Array{Value("n")}));
    want_changed.remove("k" + std::to_string(n - 1));
    Array want_pushed = want_array;
    want_pushed.push_back(Value("end"));
    want_pushed.front().as_object()->insert("s", Value("y"));
    EXPECT_EQ(Value(o), Value(want_changed));
    EXPECT_EQ(to_string(Value(a)), to_string(Value(want_pushed)));
  }
}

TEST(Value, DebugTextFollowsTheValueShape) {
  auto v = parse(R"({"a":[1,-2,1.5],"b":"x","c":null,"d":true})");
  ASSERT_TRUE(v);
  EXPECT_EQ(debug(*v),
            "Object {\"a\": Array [Number(1), Number(-2), Number(1.5)], \"b\": String(\"x\"), \"c\": Null, "
            "\"d\": Bool(true)}");
}

}  // namespace
}  // namespace wexo::json
