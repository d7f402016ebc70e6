// The generic value's containers in use: removing members, keys that no handle can change,
// reordering, equality, moves, keys chosen to collide, what a value is made from, reading that
// writes nothing, and what a change leaves behind in a read document.
#include "json/value.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "clocks.h"
#include "json/arena_internal.h"
#include "json/codec.h"

namespace wexo::json {
namespace {

// A key cannot be written through an entry, an iterator or a structured binding: the index finds
// members by it. (Each of these compiled before, and let a key go stale in the index.)
static_assert(!std::is_assignable_v<Object::Entry&, const Object::Entry&>);
static_assert(!std::is_assignable_v<Object::Entry&, Object::Entry&&>);
static_assert(!std::is_assignable_v<decltype((std::declval<Object::iterator>()->first)), std::string_view>);
static_assert(std::is_const_v<decltype(std::declval<Object::Entry&>().first)>);  // so `auto& [k, v]` too
static_assert(!std::is_swappable_v<Object::Entry>);  // so std::sort of the members does not compile

// A pointer or a character is no value. Each compiled before: `arr.push_back(v.get("x"))` and
// `Value w = o.find("k")` stored a boolean, and `Value('x')` the number 120.
template <class T>
concept pushable = requires(Array a, T t) { a.push_back(t); };
static_assert(!std::is_constructible_v<Value, const Value*>);
static_assert(!std::is_constructible_v<Value, Value*>);
static_assert(!std::is_constructible_v<Value, int*>);
static_assert(!std::is_constructible_v<Value, void (*)()>);
static_assert(!std::is_convertible_v<const Value*, Value>);
static_assert(!std::is_assignable_v<Value&, Value*>);
static_assert(!std::is_assignable_v<Value&, const Value*>);
static_assert(!pushable<const Value*>);
static_assert(!std::is_constructible_v<Value, char>);
static_assert(!std::is_constructible_v<Value, char32_t>);
static_assert(!std::is_assignable_v<Value&, char>);
static_assert(!pushable<char>);
// What stays: texts from C strings, booleans, and numbers of every integer type that is one.
static_assert(std::is_constructible_v<Value, const char*>);
static_assert(std::is_constructible_v<Value, char*>);
static_assert(std::is_constructible_v<Value, const char (&)[3]>);
static_assert(std::is_constructible_v<Value, bool>);
static_assert(std::is_constructible_v<Value, std::nullptr_t>);
static_assert(std::is_constructible_v<Value, int8_t>);
static_assert(std::is_constructible_v<Value, uint8_t>);

TEST(ValueMaking, TextsStayTextsAndBooleansBooleans) {
  char buffer[] = "ab";
  const char* c_string = "cd";
  Array a;
  a.push_back("x");
  a.emplace_back(buffer);
  a.push_back(c_string);
  a.push_back(true);
  a.emplace_back(int8_t{-3});
  a.emplace_back(uint8_t{200});
  a.push_back(nullptr);
  EXPECT_EQ(to_string(Value(std::move(a))), R"(["x","ab","cd",true,-3,200,null])");
}

std::string key(int i) { return "k" + std::to_string(i); }

// An object of n members k0..k(n-1) holding their numbers, built or read.
Value numbered(int n, bool read) {
  Object o;
  for (int i = 0; i < n; ++i) o.insert(key(i), Value(i));
  if (!read) return Value(std::move(o));
  return *parse(to_string(Value(o)));
}

// Every member is found at its place, and nothing else is.
void expect_consistent(const Object& o, const std::vector<std::string>& gone) {
  for (size_t i = 0; i < o.size(); ++i) {
    ASSERT_EQ(o.index_of(o.at_index(i).first), static_cast<std::ptrdiff_t>(i)) << o.at_index(i).first;
  }
  for (const std::string& k : gone) ASSERT_FALSE(o.contains(k)) << k;
}

TEST(ObjectRemove, EveryOrderKeepsEveryOtherMemberFindable) {
  // Small objects scan; from 16 members on an index is kept, whose slots removal shifts back.
  for (bool read : {false, true}) {
    for (int n : {5, 16, 17, 100, 1000}) {
      for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(testing::Message() << (read ? "read" : "built") << " n=" << n << " order=" << order);
        Value v = numbered(n, read);
        Object& o = *v.as_object();
        std::vector<int> keys(n);
        std::iota(keys.begin(), keys.end(), 0);
        if (order == 1) std::reverse(keys.begin(), keys.end());
        if (order == 2) std::shuffle(keys.begin(), keys.end(), std::mt19937(n));
        std::vector<std::string> gone;
        for (int k : keys) {
          auto removed = o.remove(key(k));
          ASSERT_TRUE(removed);
          ASSERT_EQ(*removed, Value(k));
          gone.push_back(key(k));
          if (n <= 100 || gone.size() % 97 == 0) expect_consistent(o, gone);
          // A member added back goes to the end and is found there.
          if (k % 7 == 0) {
            o.insert("again" + key(k), Value(-k));
            ASSERT_EQ(o.index_of("again" + key(k)), static_cast<std::ptrdiff_t>(o.size() - 1));
            ASSERT_EQ(*o.remove("again" + key(k)), Value(-k));
          }
        }
        EXPECT_TRUE(o.empty());
      }
    }
  }
}

TEST(ObjectRemove, RemovingEachOfManyMembersIsNotQuadratic) {
  // Each removal cleared and filled the whole index again: 100,000 members took over a minute.
  // Now well under a second. Measured as a ratio: removing four times the members costs about
  // four times as much.
  EXPECT_TRUE(costs_linearly(
      [](std::size_t members) {
        Value v = numbered(static_cast<int>(members), false);
        Object& o = *v.as_object();
        for (int i = 0; i < static_cast<int>(members); ++i)
          if (!o.remove(key(i))) return false;
        return o.empty();
      },
      100000));
}

// Keys whose hash under the fixed function the index used (std::hash) ends in `bits` zero bits:
// under it all of them share the first slot of any index of up to 2^bits slots. Finding them
// takes moments.
std::vector<std::string> colliding_keys(size_t n, int bits) {
  std::vector<std::string> keys;
  const size_t mask = (size_t{1} << bits) - 1;
  char buf[24];
  for (uint64_t c = 0; keys.size() < n; ++c) {
    const std::string_view k(buf, std::to_chars(buf, buf + sizeof buf, c, 36).ptr);
    if ((std::hash<std::string_view>{}(k) & mask) == 0) keys.emplace_back(k);
  }
  return keys;
}

TEST(ObjectIndex, KeysChosenToCollideCostNoMoreWorkThanOthers) {
  // Such keys made reading an object quadratic (40,000 of them: 2 s), and finding, comparing,
  // copying and removing its members too. Under a hash keyed per process, the slots that finding
  // every member once looks at stay near one a member, at any size, after each of these.
  const std::vector<std::string> keys = colliding_keys(2048, 12);
  for (size_t n : {512, 1024, 2048}) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    const size_t bound = 3 * n;
    std::string text = "{";
    Object inserted;
    for (size_t i = 0; i < n; ++i) {
      text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
      inserted.insert(keys[i], Value(i));
    }
    text += '}';
    const Value read = *parse(text);
    ASSERT_EQ(read.as_object()->size(), n);
    EXPECT_LE(detail::index_probes(*read.as_object()), bound);
    EXPECT_LE(detail::index_probes(inserted), bound);
    Value copy(read);
    EXPECT_LE(detail::index_probes(*copy.as_object()), bound);
    EXPECT_EQ(copy, read);
    EXPECT_EQ(Value(inserted), read);
    Object& o = *copy.as_object();
    for (size_t i = 0; i < n; i += 2) ASSERT_TRUE(o.remove(keys[i]));
    EXPECT_LE(detail::index_probes(o), bound);
    for (size_t i = 1; i < n; i += 2) ASSERT_EQ(*o.find(keys[i]), Value(i));
  }
}

TEST(ObjectSort, ReordersMembersAndFindsEachAgain) {
  for (bool read : {false, true}) {
    SCOPED_TRACE(read ? "read" : "built");
    Value v = numbered(20, read);
    Object& o = *v.as_object();
    // Keys in text order: k0, k1, k10, ..., k19, k2, ...; and back by the numbers they hold.
    o.sort([](const Object::Entry& a, const Object::Entry& b) { return a.first < b.first; });
    std::vector<std::string> keys;
    for (const auto& [k, value] : o) keys.push_back(std::string(k));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    expect_consistent(o, {});
    EXPECT_EQ(*o.find("k13"), Value(13));
    o.sort([](const Object::Entry& a, const Object::Entry& b) { return *a.second.as_u64() > *b.second.as_u64(); });
    EXPECT_EQ(o.at_index(0).first, "k19");
    EXPECT_EQ(o.at_index(19).first, "k0");
    expect_consistent(o, {});
  }
  // Members the order finds equivalent keep their places.
  Object o;
  for (const char* k : {"b", "a", "d", "c"}) o.insert(k, Value(std::string(k) == "a" || std::string(k) == "c"));
  o.sort([](const Object::Entry& a, const Object::Entry& b) { return *a.second.as_bool() < *b.second.as_bool(); });
  EXPECT_EQ(to_string(Value(o)), R"({"b":false,"d":false,"a":true,"c":true})");
}

TEST(ValueEquality, ObjectsAreSetsOfMembersAndAllElseIsStrict) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
      {R"({"x":{"a":[1,{"p":1,"q":2}],"b":null},"y":""})", R"({"y":"","x":{"b":null,"a":[1,{"q":2,"p":1}]}})", true},
      {R"({"a":1,"b":2})", R"({"a":1,"b":3})", false},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({"a":1,"b":2})", R"({"a":1})", false},
      {R"([1,2])", R"([2,1])", false},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"({"a":0.0})", R"({"a":-0.0})", true},
      {R"({"a":-1})", R"({"a":-1})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const Value a = *parse(c.a), b = *parse(c.b);
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(b == a, c.equal);
    // A built copy compares as the document it was copied from.
    const Value built(a);
    EXPECT_EQ(built == b, c.equal);
  }
  // Large objects (indexed) in opposite orders.
  Object forward, backward;
  for (int i = 0; i < 40; ++i) {
    forward.insert(key(i), Value(i));
    backward.insert(key(39 - i), Value(39 - i));
  }
  EXPECT_EQ(Value(forward), Value(backward));
  EXPECT_NE(to_string(Value(forward)), to_string(Value(backward)));
}

TEST(ValueMove, MovesTheNodeAndNeverCopiesWhatItHolds) {
  // Parts of a read document and of a built value alike: after the move the value holds the very
  // same text and elements, and the place it left is null.
  const std::string text = R"({"s":"some text","a":[1,"x",[2]],"o":{"k":"v"}})";
  for (bool read : {false, true}) {
    SCOPED_TRACE(read ? "read" : "built");
    const Value parsed = *parse(text);
    Value doc = read ? *parse(text) : Value(parsed);
    Object& o = *doc.as_object();
    const char* s_text = o.find("s")->as_string()->data();
    const Value* a_items = o.find("a")->as_array()->data();
    const Object::Entry* o_members = o.find("o")->as_object()->begin();

    Value s = std::move(*o.find("s"));
    Array a = std::move(*o.find("a")->as_array());
    Value inner = std::move(*o.find("o"));
    EXPECT_EQ(s.as_string()->data(), s_text);
    EXPECT_EQ(a.data(), a_items);
    EXPECT_EQ(inner.as_object()->begin(), o_members);
    EXPECT_EQ(to_string(doc), R"({"s":null,"a":[],"o":null})");
    // Moved back, by construction and by assignment.
    o.insert("s", std::move(s));
    *o.find("a") = Value(std::move(a));
    o["o"] = std::move(inner);
    EXPECT_EQ(to_string(doc), text);
    // A whole document moves as one.
    Value whole = std::move(doc);
    EXPECT_TRUE(doc.is_null());
    EXPECT_EQ(to_string(whole), text);
  }
}

TEST(ValueRead, LargeContainersWithinOthersReadBackAsWritten) {
  // Large enough that the reader hands back the memory of values it has moved to their
  // container as it goes, beside and within values it has not.
  std::string items, members;
  for (int i = 0; i < 150000; ++i) {
    items += (i ? "," : "") + std::to_string(i % 1000);
    members += (i ? ",\"" : "\"") + key(i % 100000) + "\":" + std::to_string(i);
  }
  const std::string text = "[{\"before\":1,\"big\":[" + items + "],\"after\":[2]},{" + members + "},\"end\"]";
  auto v = parse(text);
  ASSERT_TRUE(v);
  const Object& o = *v->get(1)->as_object();
  EXPECT_EQ(o.size(), 100000u);
  // A repeated key keeps its first place and its last value.
  EXPECT_EQ(o.at_index(5).first, "k5");
  EXPECT_EQ(*o.find("k5"), Value(100005));
  EXPECT_EQ(*o.find("k99999"), Value(99999));
  std::string want = "[{\"before\":1,\"big\":[" + items + "],\"after\":[2]},{";
  for (int i = 0; i < 100000; ++i) want += (i ? ",\"" : "\"") + key(i) + "\":" + std::to_string(i < 50000 ? i + 100000 : i);
  want += "},\"end\"]";
  EXPECT_EQ(to_string(*v), want);
}

TEST(ValueRead, ReadingThroughAChangeableHandleWritesNothing) {
  // A document noted that it was handed out for change on every non-const as_object() or
  // as_array(): two threads reading one document through `Value&` raced on that note. With the
  // document's own memory made read-only, any such write is a fault.
  Value v = *parse(R"({"a":[1,"two",{"b":null}],"c":"d"})");
  const auto page = static_cast<uintptr_t>(::getpagesize());
  // The document's root is in its arena's first chunk, beside what the document keeps about itself.
  const auto root = reinterpret_cast<uintptr_t>(std::as_const(v).as_object());
  void* const first = reinterpret_cast<void*>((root - 64) & ~(page - 1));
  const size_t length = ((root + 64 + page - 1) & ~(page - 1)) - reinterpret_cast<uintptr_t>(first);
  ASSERT_EQ(::mprotect(first, length, PROT_READ), 0);
  // Nothing here allocates or frees: the heap's own notes may share these pages.
  Object& o = *v.as_object();
  Array& a = *o.find("a")->as_array();
  const bool found = a[2].as_object()->contains("b") && o.find("c")->as_string() == "d" &&
                     v.as_object()->index_of("c") == 1 && a.size() == 3;
  ASSERT_EQ(::mprotect(first, length, PROT_READ | PROT_WRITE), 0);
  EXPECT_TRUE(found);
}

// The resident memory of the process, in bytes, once the allocator has given back what it can.
long resident_bytes() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::getpagesize();
}

TEST(ValueRead, AnObjectOfOneKeyRepeatedKeepsRoomForOneMember) {
  // Reading laid out room and an index for every repeat and kept both once the repeats were
  // merged: for one key given 4,000,000 times, 32 MiB of index for one member.
#ifdef WEXO_JSON_ASAN
  GTEST_SKIP() << "AddressSanitizer holds freed memory back for a while: the process's size says little";
#endif
  std::string text = "{";
  for (int i = 0; i < 4000000; ++i) text += "\"k\":1,";
  text.back() = '}';
  const long before = resident_bytes();
  const Value v = *parse(text);
  const long held = resident_bytes() - before;
  EXPECT_EQ(to_string(v), R"({"k":1})");
  // What stays is the keys' texts, a byte each, copied as they were read.
  EXPECT_LT(held, static_cast<long>(text.size() / 3));
}

#if defined(__SANITIZE_ADDRESS__)
#define WEXO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEXO_TEST_ASAN 1
#endif
#endif

// A reference or view kept across a change that invalidates it faults under AddressSanitizer,
// in a read document (whose arena memory stays allocated) as in a built value (whose memory is
// freed). Without the sanitizer these are not run: the uses are the callers' faults.
TEST(ValueLifetimeDeathTest, StaleReferencesFaultInReadDocumentsAsInBuiltValues) {
#ifndef WEXO_TEST_ASAN
  GTEST_SKIP() << "needs AddressSanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* kFault = "AddressSanitizer: (heap-use-after-free|use-after-poison)";
  for (bool read : {false, true}) {
    SCOPED_TRACE(read ? "read" : "built");
    // A pointer to a member kept across growth of its object (built with room for 32).
    EXPECT_DEATH(
        {
          Value v = numbered(32, read);
          const Value* p = v.as_object()->find("k3");
          (*v.as_object())["new"] = Value(1);
          std::printf("%d\n", static_cast<int>(*p->as_u64()));
        },
        kFault);
    // A view of a text kept across an assignment to its value; a text shorter than the
    // sanitizer's granule of eight bytes too, which shared its granule with the next text.
    for (const char* text : {"some text", "abc"}) {
      SCOPED_TRACE(text);
      EXPECT_DEATH(
          {
            Value v = read ? *parse("[\"" + std::string(text) + "\",\"next\"]")
                           : Value(Array{Value(text), Value("next")});
            const std::string_view s = *v.as_array()->front().as_string();
            v.as_array()->front() = Value(1);
            std::printf("%s\n", std::string(s).c_str());
          },
          kFault);
    }
    // A view of a short key kept across growth of a read object. (A built object keeps its keys'
    // texts where they are as it grows.)
    if (read) {
      EXPECT_DEATH(
          {
            Value v = numbered(32, read);
            const std::string_view k = v.as_object()->at_index(3).first;
            (*v.as_object())["new"] = Value(1);
            std::printf("%s\n", std::string(k).c_str());
          },
          kFault);
    }
    // A member assigned from another while the assignment adds it.
    EXPECT_DEATH(
        {
          Value v = numbered(32, read);
          Object& o = *v.as_object();
          o["copy"] = o["k0"];
          std::printf("%s\n", to_string(v).c_str());
        },
        kFault);
  }
#endif
}

}  // namespace
}  // namespace wexo::json
