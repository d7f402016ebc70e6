/*
 * Checks the declarative codecs: a `schema` specialisation describes a type once, and reading,
 * writing, tree conversion and debug text all follow from it. The types in `rt` each bring out one
 * rule, such as aliases, defaults, skipped fields or variants listed out of order. Tests send the
 * same input through `from_str` and through `parse` plus `from_value`, because errors from text
 * carry a position and errors from a tree do not. The only state shared between reads is the
 * counter `next_id`, which feeds generated ids.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <map>

#include "base/flat_variant.h"

namespace rt {

// The zeros here do not make a field optional on the wire: the schema gives no defaults, so a
// missing field is an error.
struct WinSize {
  uint16_t cols = 0, rows = 0, cell_w = 0, cell_h = 0;
};

// Advanced by each generated `Spec::id`. A test that expects particular ids must reset it first,
// or its result depends on what ran before.
inline int next_id = 0;

struct Spec {
  std::string program;
  std::vector<std::string> args;
  bool flag = false;
  std::optional<std::string> cwd;
  std::optional<uint32_t> limit;
  std::string id;
  std::optional<std::string> secret;
};

// The pointer is what lets the type contain itself; an empty one stands for null on the wire.
struct Node {
  std::string name;
  std::unique_ptr<Node> next;
};

// `None0`, `One` and `Two` have zero, one and two names because the unknown-variant message is
// worded differently for each, and differently again for the longer list of `Mode`.
enum class Mode { Auto, PublicKey, Password };
enum class None0 {};
enum class One { A };
enum class Two { A, B };

struct Closed {
  uint64_t tab = 0;
  bool operator==(const Closed&) const = default;
};
using Delta = std::variant<std::monostate, std::string, Closed>;

// Struct variants declared in the other order than their alternatives stand.
struct Opened {
  uint64_t tab = 0;
};
using Swapped = std::variant<Opened, std::monostate, Closed>;

// Declared to call the end of input after `{` an unfinished object.
struct Shut : std::variant<std::monostate, Closed> {
  using variant::variant;
};
// Has the same names as `Two`, so the two differ only in how an early end of input is worded.
enum class Side { A, B };

// A flat family: the engine reaches its alternatives through tables. `Marked` prints through
// a debug text of its own, not its record's.
struct Marked {
  uint64_t tab = 0;
  bool operator==(const Marked&) const = default;
};
struct Flat : wexo::FlatVariant<std::monostate, Closed, std::vector<std::string>, Marked> {
  using FlatVariant::FlatVariant;
};

// Members that start out holding something.
struct Preset {
  // Non-empty starting values make it visible if a read appends to a member or leaves it alone
  // instead of replacing it.
  std::vector<int> list = {1, 2};
  std::string text = "preset";
  std::optional<int> opt = 9;
};

// Two fields that accept the same key.
struct Overlap {
  // The wire names are x, y and z, not the member names, and `c` also answers to x.
  uint32_t a = 0, b = 0, c = 0;
};

}  // namespace rt

template <>
inline constexpr auto wexo::json::schema<rt::WinSize> = wexo::json::record<rt::WinSize>(
    "WinSize", field<&rt::WinSize::cols>("cols").alias("columns"), field<&rt::WinSize::rows>("rows"),
    field<&rt::WinSize::cell_w>("cell_w"), field<&rt::WinSize::cell_h>("cell_h"));

// `cwd` is optional but not `defaulted()`, and the two differ: it may be left out of an object,
// yet must have its place in an array. It also lacks `skip_if_empty()`, so an empty one is written
// as null.
template <>
inline constexpr auto wexo::json::schema<rt::Spec> = wexo::json::record<rt::Spec>(
    "Spec", field<&rt::Spec::program>("program"), field<&rt::Spec::args>("args").defaulted(),
    field<&rt::Spec::flag>("flag").defaulted().skip_if_empty(), field<&rt::Spec::cwd>("cwd"),
    field<&rt::Spec::limit>("limit").defaulted().skip_if_empty(),
    field<&rt::Spec::id>("id").defaulted_with([] { return "id-" + std::to_string(++rt::next_id); }),
    field<&rt::Spec::secret>("secret").defaulted().skip_if_empty().debug_with(
        [](wexo::DebugFormatter& f, const std::optional<std::string>& v) {
          // An empty optional still prints as None, so the debug text tells whether a secret is
          // set without showing it. Only debug text is changed; writing JSON emits the real value.
          f.value(v ? std::optional<std::string>("<redacted>") : std::nullopt);
        }));

template <>
inline constexpr auto wexo::json::schema<rt::Preset> = wexo::json::record<rt::Preset>(
    "Preset", field<&rt::Preset::list>("list"), field<&rt::Preset::text>("text"), field<&rt::Preset::opt>("opt"));

template <>
inline constexpr auto wexo::json::schema<rt::Node> = wexo::json::record<rt::Node>(
    "Node", field<&rt::Node::name>("name"), field<&rt::Node::next>("next").defaulted());

// The first string is the wire name, the second the debug name. The latter is not accepted on
// input: `"Auto"` is an unknown variant. An alias is accepted and listed in errors, but the wire
// name is what gets written.
template <>
inline constexpr auto wexo::json::schema<rt::Mode> = wexo::json::enumeration<rt::Mode>(
    "Mode", choice(rt::Mode::Auto, "auto", "Auto"),
    choice(rt::Mode::PublicKey, "public-key", "PublicKey").alias("pubkey"),
    choice(rt::Mode::Password, "password", "Password"));
template <>
inline constexpr auto wexo::json::schema<rt::None0> = wexo::json::enumeration<rt::None0>("None0");
template <>
inline constexpr auto wexo::json::schema<rt::One> =
    wexo::json::enumeration<rt::One>("One", choice(rt::One::A, "a", "A"));
template <>
inline constexpr auto wexo::json::schema<rt::Two> = wexo::json::enumeration<rt::Two>(
    "Two", choice(rt::Two::A, "a", "A"), choice(rt::Two::B, "b", "B"));

template <>
inline constexpr auto wexo::json::schema<rt::Closed> =
    wexo::json::record<rt::Closed>("Closed", field<&rt::Closed::tab>("tab"));
// Struct variants name their record type; unit and newtype variants do not, so here they stand in
// the same order as the alternatives they belong to.
template <>
inline constexpr auto wexo::json::schema<rt::Delta> = wexo::json::tagged<rt::Delta>(
    "Delta", unit_variant("resync", "Resync"), newtype_variant("note", "Note"), struct_variant<rt::Closed>("closed"));

template <>
inline constexpr auto wexo::json::schema<rt::Opened> =
    wexo::json::record<rt::Opened>("Opened", field<&rt::Opened::tab>("tab"));
// `closed` is listed first although `Closed` is the last alternative, so pairing by position would
// build the wrong type.
template <>
inline constexpr auto wexo::json::schema<rt::Swapped> = wexo::json::tagged<rt::Swapped>(
    "Swapped", struct_variant<rt::Closed>("closed"), unit_variant("none", "None"),
    struct_variant<rt::Opened>("opened"));

template <>
inline constexpr auto wexo::json::schema<rt::Marked> =
    wexo::json::record<rt::Marked>("Marked", field<&rt::Marked::tab>("tab"));
template <>
struct wexo::Debug<rt::Marked> {
  // Text unlike anything a record prints, so the test can tell that this specialisation is used in
  // place of the schema's debug form.
  static void fmt(DebugFormatter& f, const rt::Marked& m) { f.write("Marked#" + std::to_string(m.tab)); }
};
// The order differs from the alternatives: `names` is listed fourth but holds the third, and
// `marked` second but holds the fourth.
template <>
inline constexpr auto wexo::json::schema<rt::Flat> = wexo::json::tagged<rt::Flat>(
    "Flat", unit_variant("none", "None"), struct_variant<rt::Marked>("marked"), struct_variant<rt::Closed>("closed"),
    newtype_variant("names", "Names"));

// With this setting, input that ends after `{` and before any key is called an unfinished object;
// the default wording is an unfinished value.
template <>
inline constexpr auto wexo::json::schema<rt::Shut> =
    wexo::json::tagged<rt::Shut>("Shut", unit_variant("open", "Open"), struct_variant<rt::Closed>("closed"))
        .eof_before_tag(EofBeforeTag::Object);
template <>
inline constexpr auto wexo::json::schema<rt::Side> =
    wexo::json::enumeration<rt::Side>("Side", choice(rt::Side::A, "a", "A"), choice(rt::Side::B, "b", "B"))
        .eof_before_tag(EofBeforeTag::Object);

// The key x matches both the first field's name and the third field's alias; declaration order
// decides between them.
template <>
inline constexpr auto wexo::json::schema<rt::Overlap> = wexo::json::record<rt::Overlap>(
    "Overlap", field<&rt::Overlap::a>("x"), field<&rt::Overlap::b>("y"),
    field<&rt::Overlap::c>("z").alias("x").defaulted());

namespace wexo::json {
namespace {

using rt::WinSize;

template <class T>
std::string err(std::string_view text) {
  auto v = from_str<T>(text);
  return v ? "ok" : v.error().to_string();
}

// Goes through the tree, so errors have no position. The text must be valid JSON, because the
// parsed value is dereferenced even after the expectation fails.
template <class T>
std::string value_err(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << text;
  auto v = from_value<T>(*parsed);
  return v ? "ok" : v.error().to_string();
}

// The first text has shuffled keys and an unknown one to be skipped, the second uses the alias,
// and the third relies on the schema's field order.
TEST(Record, ReadsObjectAndArrayForms) {
  for (std::string_view text : {R"({"rows":24,"junk":{"x":[1,{"y":null}]},"cell_h":16,"cell_w":8,"cols":80})",
                                R"({"columns":80,"rows":24,"cell_w":8,"cell_h":16})", "[80, 24, 8, 16]"}) {
    auto v = from_str<WinSize>(text);
    ASSERT_TRUE(v) << text << ": " << v.error().to_string();
    EXPECT_EQ(debug(*v), "WinSize { cols: 80, rows: 24, cell_w: 8, cell_h: 16 }");
    auto from_tree = from_value<WinSize>(*parse(text));
    ASSERT_TRUE(from_tree) << text;
    EXPECT_EQ(from_tree->cell_h, 16);
  }
}

TEST(Record, AKeyGoesToTheFirstFieldThatAcceptsIt) {
  // Whatever the field before it was: "x" after "y" is still the first field's.
  auto v = from_str<rt::Overlap>(R"({"y":1,"x":2})");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(debug(*v), "Overlap { x: 2, y: 1, z: 0 }");
  // The first field is already filled, yet the second x does not fall through to `c`, which would
  // also accept it. It is a duplicate, reported at the key's closing quote, byte 16.
  EXPECT_EQ(err<rt::Overlap>(R"({"x":1,"y":2,"x":3})"), "duplicate field `x` at line 1 column 16");
}

TEST(Record, FailuresNameTheFieldAndPosition) {
  struct Case {
    std::string text;
    std::string from_text;
    std::string from_value;
  };
  // A missing field is noticed at the closing brace and is the first absent one in schema order,
  // not input order. A rejected scalar is positioned at its last byte, but a rejected container
  // before its opening bracket: `{"cols":[1]}` gives column 8, the colon. Array input that is too
  // long differs by route: text stops at the fifth element, while the tree already knows the
  // length is 5. Two different spellings of one field remain two keys in a tree, so that duplicate
  // is caught on both routes.
  const Case cases[] = {
      {R"({"rows":1})", "missing field `cols` at line 1 column 10", "missing field `cols`"},
      {R"({"cell_h":1,"rows":2,"cols":3})", "missing field `cell_w` at line 1 column 30", "missing field `cell_w`"},
      {R"({"cols":1,"cols":2})", "duplicate field `cols` at line 1 column 16", "ok:missing"},
      {R"({"cols":1,"columns":2})", "duplicate field `cols` at line 1 column 19", "duplicate field `cols`"},
      {"[80,24,8]", "invalid length 3, expected struct WinSize with 4 elements at line 1 column 9",
       "invalid length 3, expected struct WinSize with 4 elements"},
      {"[80,24,8,16,1]", "trailing characters at line 1 column 13",
       "invalid length 5, expected fewer elements in array"},
      {"[80,24,8,16,]", "trailing comma at line 1 column 13", "-"},
      {"5", "invalid type: integer `5`, expected struct WinSize at line 1 column 1",
       "invalid type: integer `5`, expected struct WinSize"},
      {"\"abc\"", "invalid type: string \"abc\", expected struct WinSize at line 1 column 5",
       "invalid type: string \"abc\", expected struct WinSize"},
      {"null", "invalid type: null, expected struct WinSize at line 1 column 4",
       "invalid type: null, expected struct WinSize"},
      {"true", "invalid type: boolean `true`, expected struct WinSize at line 1 column 4",
       "invalid type: boolean `true`, expected struct WinSize"},
      {R"({"cols":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 13",
       "invalid value: integer `70000`, expected u16"},
      {R"({"cols":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10",
       "invalid value: integer `-1`, expected u16"},
      {R"({"cols":1.0})", "invalid type: floating point `1.0`, expected u16 at line 1 column 11",
       "invalid type: floating point `1.0`, expected u16"},
      {R"({"cols":null})", "invalid type: null, expected u16 at line 1 column 12",
       "invalid type: null, expected u16"},
      {R"({"cols":[1]})", "invalid type: sequence, expected u16 at line 1 column 8",
       "invalid type: sequence, expected u16"},
      {"", "EOF while parsing a value at line 1 column 0", "-"},
      {R"({"cols":1)", "EOF while parsing an object at line 1 column 9", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err<WinSize>(c.text), c.from_text) << c.text;
    // A dash marks text that is not valid JSON, so there is no tree to convert.
    if (c.from_value == "-") continue;
    if (c.from_value == "ok:missing") {
      EXPECT_EQ(value_err<WinSize>(c.text), "missing field `rows`");  // the tree kept the last "cols"
      continue;
    }
    EXPECT_EQ(value_err<WinSize>(c.text), c.from_value) << c.text;
  }
}

TEST(Record, DefaultsOptionalsAndGenerators) {
  // Makes the ids below predictable: the first generated one is id-1.
  rt::next_id = 0;
  auto a = from_str<rt::Spec>(R"({"program":"sh"})");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_TRUE(a->args.empty());
  EXPECT_FALSE(a->cwd);
  EXPECT_EQ(a->id, "id-1");
  auto b = from_str<rt::Spec>(R"({"program":"sh","cwd":null,"limit":7,"id":"mine"})");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->limit, 7u);
  // An id in the input keeps the generator from running, which is why the next read gets id-2 and
  // not id-3.
  EXPECT_EQ(b->id, "mine");
  // Four elements reach as far as `cwd`; limit, id and secret come from their defaults.
  auto c = from_value<rt::Spec>(*parse(R"(["sh", ["-l"], true, "/tmp"])"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cwd, "/tmp");
  EXPECT_EQ(c->id, "id-2");  // a fresh default for every read

  // An optional field without a default is still required in the array form.
  EXPECT_EQ(err<rt::Spec>(R"(["sh"])"),
            "invalid length 3, expected struct Spec with 7 elements at line 1 column 6");
  // A null at index 3 is enough for `cwd`, and the three fields after it have defaults. With only
  // `["sh"]`, indexes 1 and 2 are filled from defaults and index 3 is the first that cannot be,
  // hence the length 3 in the message above although one element was given.
  EXPECT_EQ(err<rt::Spec>(R"(["sh",[],false,null])"), "ok");
  // Null stands for absent only in an optional field.
  EXPECT_EQ(err<rt::Spec>(R"({"program":"sh","args":null})"),
            "invalid type: null, expected a sequence at line 1 column 27");
  EXPECT_EQ(err<rt::Spec>(R"({"program":null})"), "invalid type: null, expected a string at line 1 column 15");
}

TEST(Record, ReadFieldsReplaceWhatTheMembersStartWith) {
  // The first record would show appending as 1, 2, 3, and an ignored null as 9. The second checks
  // that an empty list and an empty string also replace what was there.
  auto v = from_str<std::vector<rt::Preset>>(R"([{"list":[3],"text":"b","opt":null},{"list":[],"text":"","opt":4}])");
  ASSERT_TRUE(v) << v.error().to_string();
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[0].list, std::vector<int>{3});
  EXPECT_EQ((*v)[0].text, "b");
  EXPECT_EQ((*v)[0].opt, std::nullopt);
  EXPECT_TRUE((*v)[1].list.empty());
  EXPECT_EQ((*v)[1].text, "");
  EXPECT_EQ((*v)[1].opt, 4);
}

TEST(Record, WritesSkippingEmptyFields) {
  rt::Spec s;
  s.program = "sh";
  s.args = {"-l"};
  s.id = "x";
  // `flag`, `limit` and `secret` are empty and marked to be skipped; `cwd` is empty too but not
  // marked, so it appears as null.
  EXPECT_EQ(to_string(s), R"({"program":"sh","args":["-l"],"cwd":null,"id":"x"})");
  s.flag = true;
  s.limit = 3;
  s.secret = "pw";
  EXPECT_EQ(to_string_pretty(s),
            "{\n  \"program\": \"sh\",\n  \"args\": [\n    \"-l\"\n  ],\n  \"flag\": true,\n  \"cwd\": null,\n"
            "  \"limit\": 3,\n  \"id\": \"x\",\n  \"secret\": \"pw\"\n}");
  // The tree must leave out the same fields and keep the same order, or the two texts would
  // differ.
  EXPECT_EQ(to_string(to_value(s)), to_string(s));
  auto back = from_str<rt::Spec>(to_string(s));
  ASSERT_TRUE(back);
  // The written text holds the secret itself; redacting it there would break this round trip.
  EXPECT_EQ(back->secret, "pw");
}

TEST(Record, DebugTextCompactAndPretty) {
  rt::Spec s;
  s.program = "sh\n";
  s.args = {"-l", "-c"};
  s.cwd = "/tmp";
  s.secret = "hunter2";
  // Debug text shows the fields that writing skips, such as the false `flag` and the empty
  // `limit`.
  EXPECT_EQ(debug(s),
            "Spec { program: \"sh\\n\", args: [\"-l\", \"-c\"], flag: false, cwd: Some(\"/tmp\"), limit: None, "
            "id: \"\", secret: Some(\"<redacted>\") }");
  EXPECT_EQ(debug_pretty(s),
            "Spec {\n"
            "    program: \"sh\\n\",\n"
            "    args: [\n"
            "        \"-l\",\n"
            "        \"-c\",\n"
            "    ],\n"
            "    flag: false,\n"
            "    cwd: Some(\n"
            "        \"/tmp\",\n"
            "    ),\n"
            "    limit: None,\n"
            "    id: \"\",\n"
            "    secret: Some(\n"
            "        \"<redacted>\",\n"
            "    ),\n"
            "}");
}

TEST(Record, BoxedRecursiveRecords) {
  auto n = from_str<rt::Node>(R"({"name":"a","next":{"name":"b","next":null}})");
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(debug(*n), "Node { name: \"a\", next: Some(Node { name: \"b\", next: None }) }");
  // `next` has a default for reading but is not skipped when empty, so the inner null is written
  // back.
  EXPECT_EQ(to_string(*n), R"({"name":"a","next":{"name":"b","next":null}})");
}

TEST(Enumeration, NamesObjectFormAndErrors) {
  EXPECT_EQ(from_str<rt::Mode>("\"public-key\""), rt::Mode::PublicKey);
  EXPECT_EQ(from_str<rt::Mode>("\"pubkey\""), rt::Mode::PublicKey);
  // A variant without data may also be written as an object with one key whose value is null.
  EXPECT_EQ(from_str<rt::Mode>(R"( {"auto": null} )"), rt::Mode::Auto);
  EXPECT_EQ(from_value<rt::Mode>(*parse(R"({"password":null})")), rt::Mode::Password);
  EXPECT_EQ(to_string(rt::Mode::PublicKey), "\"public-key\"");
  EXPECT_EQ(debug(rt::Mode::PublicKey), "PublicKey");

  struct Case {
    std::string text;
    std::string want;
  };
  // Text input is rejected byte by byte, so a number gives a plain `expected value`. In
  // `{"auto":null,"x":1}` the name and its null end at byte 12, and a second key is refused there,
  // before the comma is consumed.
  const Case cases[] = {
      {"\"Auto\"", "unknown variant `Auto`, expected one of `auto`, `public-key`, `pubkey`, `password` at line 1 column 6"},
      {"5", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {"{[]:null}", "key must be a string at line 1 column 2"},
      {R"({"auto":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"auto":null,"x":1})", "expected value at line 1 column 12"},
      {R"({"auto":null)", "EOF while parsing an object at line 1 column 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(err<rt::Mode>(c.text), c.want) << c.text;

  EXPECT_EQ(err<rt::None0>("\"x\""), "unknown variant `x`, there are no variants at line 1 column 3");
  EXPECT_EQ(err<rt::One>("\"x\""), "unknown variant `x`, expected `a` at line 1 column 3");
  EXPECT_EQ(err<rt::Two>("\"x\""), "unknown variant `x`, expected `a` or `b` at line 1 column 3");
  EXPECT_EQ(value_err<rt::Two>("\"x\""), "unknown variant `x`, expected `a` or `b`");
  // From a tree the kind of the value is known, so the message names it, where text only says that
  // a value was expected.
  EXPECT_EQ(value_err<rt::Two>("5"), "invalid type: integer `5`, expected string or map");
  // The size of the map is checked as a whole, so two valid names are refused as well.
  EXPECT_EQ(value_err<rt::Two>(R"({"a":null,"b":null})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_err<rt::Two>(R"({"a":{}})"), "invalid type: map, expected unit");
}

TEST(Tagged, VariantsWithDataBothForms) {
  auto resync = from_str<rt::Delta>("\"resync\"");
  ASSERT_TRUE(resync);
  EXPECT_EQ(resync->index(), 0u);
  auto note = from_str<rt::Delta>(R"({"note":"hi"})");
  ASSERT_TRUE(note);
  EXPECT_EQ(std::get<1>(*note), "hi");
  // The data of a struct variant follows the record rules: unknown keys are skipped and the array
  // form is accepted.
  for (std::string_view text : {R"({"closed":{"tab":3,"x":0}})", R"({"closed":[3]})"}) {
    auto closed = from_str<rt::Delta>(text);
    ASSERT_TRUE(closed) << text;
    EXPECT_EQ(std::get<2>(*closed).tab, 3u);
  }
  EXPECT_EQ(to_string(rt::Delta(rt::Closed{3})), R"({"closed":{"tab":3}})");
  EXPECT_EQ(to_string(rt::Delta(std::in_place_index<1>, "hi")), R"({"note":"hi"})");
  EXPECT_EQ(to_string(rt::Delta()), R"("resync")");
  EXPECT_EQ(debug(rt::Delta()), "Resync");
  EXPECT_EQ(debug(rt::Delta(std::in_place_index<1>, "hi")), "Note(\"hi\")");
  // A struct variant prints as its record alone, while a newtype variant wraps its content in the
  // variant's debug name.
  EXPECT_EQ(debug(rt::Delta(rt::Closed{3})), "Closed { tab: 3 }");
  EXPECT_EQ(to_string(to_value(rt::Delta(rt::Closed{3}))), R"({"closed":{"tab":3}})");

  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      // A bare name of a variant with data: positioned where the name ends, as inside a value.
      {"\"closed\"", "invalid type: unit variant, expected struct variant at line 1 column 8"},
      {"\"note\"", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"({"closed":5})", "invalid type: integer `5`, expected struct variant Delta::Closed at line 1 column 11"},
      {R"({"closed":[]})", "invalid length 0, expected struct variant Delta::Closed with 1 element at line 1 column 12"},
      {R"({"closed":[1,2]})", "trailing characters at line 1 column 14"},
      {R"({"closed":{}})", "missing field `tab` at line 1 column 12"},
      {R"({"resync":{}})", "invalid type: map, expected unit at line 1 column 10"},
      {R"({"other":1})", "unknown variant `other`, expected one of `resync`, `note`, `closed` at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(err<rt::Delta>(c.text), c.want) << c.text;
  // The name ends at byte 9 and the column is that of the bracket after it. On its own the same
  // name is followed by nothing, so the column stays at its closing quote, 8.
  EXPECT_EQ(err<std::vector<rt::Delta>>(R"(["closed"])"),
            "invalid type: unit variant, expected struct variant at line 1 column 10");
  // The tree route says only `struct variant`, without the `Delta::Closed` that the text route
  // adds.
  EXPECT_EQ(value_err<rt::Delta>(R"({"closed":5})"), "invalid type: integer `5`, expected struct variant");
  EXPECT_EQ(value_err<rt::Delta>("\"note\""), "invalid type: unit variant, expected newtype variant");
}

TEST(Tagged, StructVariantsAreMatchedByTypeNotPosition) {
  auto closed = from_str<rt::Swapped>(R"({"closed":{"tab":3}})");
  ASSERT_TRUE(closed);
  // Both records hold a single `tab`, so the number alone would not reveal a mix-up; the
  // alternative itself must be checked.
  ASSERT_TRUE(std::holds_alternative<rt::Closed>(*closed));
  EXPECT_EQ(std::get<rt::Closed>(*closed).tab, 3u);
  auto opened = from_value<rt::Swapped>(*parse(R"({"opened":{"tab":4}})"));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::holds_alternative<rt::Opened>(*opened));
  EXPECT_EQ(to_string(rt::Swapped(rt::Opened{5})), R"({"opened":{"tab":5}})");
  EXPECT_EQ(to_string(rt::Swapped(rt::Closed{6})), R"({"closed":{"tab":6}})");
  EXPECT_EQ(to_string(rt::Swapped(std::monostate{})), R"("none")");
  EXPECT_EQ(debug(rt::Swapped(rt::Opened{7})), "Opened { tab: 7 }");
  // The list of names keeps the declaration's order.
  EXPECT_EQ(err<rt::Swapped>(R"("x")"),
            "unknown variant `x`, expected one of `closed`, `none`, `opened` at line 1 column 3");
}

// Each value is written, turned into a tree, printed, and read back from text and from tree, so
// that every alternative passes through each operation.
TEST(Tagged, FlatVariantsReadWriteAndPrintEveryKind) {
  struct Case {
    rt::Flat value;
    std::string text;
    std::string debug;
  };
  const Case cases[] = {
      {rt::Flat(), R"("none")", "None"},
      {rt::Flat(rt::Closed{3}), R"({"closed":{"tab":3}})", "Closed { tab: 3 }"},
      {rt::Flat(std::vector<std::string>{"a", "b"}), R"({"names":["a","b"]})", R"(Names(["a", "b"]))"},
      {rt::Flat(rt::Marked{4}), R"({"marked":{"tab":4}})", "Marked#4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.value), c.text);
    EXPECT_EQ(to_string(to_value(c.value)), c.text);
    EXPECT_EQ(debug(c.value), c.debug);
    auto read = from_str<rt::Flat>(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_TRUE(*read == c.value) << c.text;
    auto from = from_value<rt::Flat>(*parse(c.text));
    ASSERT_TRUE(from) << c.text;
    EXPECT_TRUE(*from == c.value) << c.text;
  }
  // The position is that of the bad element, byte 11, not of the variant or its list.
  EXPECT_EQ(err<rt::Flat>(R"({"names":[1]})"), "invalid type: integer `1`, expected a string at line 1 column 11");
  EXPECT_EQ(err<rt::Flat>(R"({"marked":{}})"), "missing field `tab` at line 1 column 12");
  EXPECT_EQ(value_err<rt::Flat>(R"({"names":"a"})"), "invalid type: string \"a\", expected a sequence");
}

TEST(Tagged, EndAfterTheOpeningBraceIsWordedByTheType) {
  struct Case {
    std::string text;
    std::string as_value;   // the default
    std::string as_object;  // declared so
  };
  // White space after the brace changes only the position. Once a key has been read the setting no
  // longer matters: `{"b"` is an unfinished object for both types.
  const Case cases[] = {
      {"{", "EOF while parsing a value at line 1 column 1", "EOF while parsing an object at line 1 column 1"},
      {" {\n  ", "EOF while parsing a value at line 2 column 2", "EOF while parsing an object at line 2 column 2"},
      // Elsewhere the texts are the same for both.
      {"", "EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0"},
      {"{}", "expected value at line 1 column 2", "expected value at line 1 column 2"},
      {R"({"b")", "EOF while parsing an object at line 1 column 4", "EOF while parsing an object at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err<rt::Two>(c.text), c.as_value) << c.text;
    EXPECT_EQ(err<rt::Side>(c.text), c.as_object) << c.text;
  }
  EXPECT_EQ(err<rt::Delta>("{"), "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(err<rt::Shut>("{"), "EOF while parsing an object at line 1 column 1");
  // The setting belongs to the type and so holds inside a list too; the brace is byte 10.
  EXPECT_EQ(err<std::vector<rt::Shut>>("[\"open\", {"), "EOF while parsing an object at line 1 column 10");
  // The inner record is complete at byte 19; what is missing is the brace that closes the
  // variant's own object.
  EXPECT_EQ(err<rt::Shut>(R"({"closed":{"tab":1})"), "EOF while parsing an object at line 1 column 19");
  auto shut = from_str<rt::Shut>(R"({"closed":[4]})");
  ASSERT_TRUE(shut);
  EXPECT_EQ(std::get<rt::Closed>(*shut).tab, 4u);
  EXPECT_EQ(from_str<rt::Side>(R"({"b":null})"), rt::Side::B);
}

TEST(Containers, MapsKeepLastValueAndOrder) {
  auto m = from_str<OrderedMap<int>>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(m);
  // A repeated key keeps its first place and takes the last value, so b stays ahead of a but holds
  // 3. The `std::map` below also keeps the last value, but sorts by key.
  EXPECT_EQ(to_string(*m), R"({"b":3,"a":2})");
  auto sm = from_str<std::map<std::string, int>>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(sm);
  EXPECT_EQ(debug(*sm), "{\"a\": 2, \"b\": 3}");
  // A container of the wrong kind is refused before its bracket is consumed, hence column 0.
  EXPECT_EQ((err<std::map<std::string, int>>("[]")), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(err<std::vector<int>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(err<std::vector<int>>("[1,\"x\"]"), "invalid type: string \"x\", expected i32 at line 1 column 6");
  // 1e40 is beyond the largest float, about 3.4e38, but fits a double; narrowing it is not an
  // error.
  EXPECT_EQ(err<float>("1e40"), "ok");
  using Pair = std::tuple<std::string, uint8_t>;
  auto t = from_str<Pair>(R"(["a", 7])");
  ASSERT_TRUE(t);
  EXPECT_EQ(debug(*t), "(\"a\", 7)");
  EXPECT_EQ(to_string(*t), R"(["a",7])");
  // A tuple needs exactly its own number of elements. Too few are noticed at the closing bracket,
  // too many at the first extra element, byte 8 in the next case.
  EXPECT_EQ(err<Pair>(R"(["a"])"), "invalid length 1, expected a tuple of size 2 at line 1 column 5");
  EXPECT_EQ(err<Pair>(R"(["a",1,2])"), "trailing characters at line 1 column 8");
  EXPECT_EQ(err<Pair>("{}"), "invalid type: map, expected a tuple of size 2 at line 1 column 0");
  EXPECT_EQ(value_err<Pair>(R"(["a",1,2])"), "invalid length 3, expected fewer elements in array");
  // The leading n commits the reader to null, so a cut-off word is an early end and not a wrong
  // type for bool.
  EXPECT_EQ(err<std::optional<bool>>("nul"), "EOF while parsing a value at line 1 column 3");
}

}  // namespace
}  // namespace wexo::json
