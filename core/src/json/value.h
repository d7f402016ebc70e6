// The generic JSON value: null, boolean, number (unsigned, signed and floating kinds kept apart),
// string, array and an object that keeps its keys in insertion order.
//
// A value built in code owns what it holds: its text, its elements, its members. A value read from
// text is a document: every node of it lives in one arena that the document owns, made at a bump
// of a pointer and given back all at once, when the document goes. A document can be changed in
// place like any value; what the change adds is owned as usual.
//
// Moving never allocates and never copies a tree: it moves the node's sixteen bytes. A node moved
// out of a document (or an array or object taken out of one) still refers to the document's arena
// for what it holds, so it is usable only while the document lives; to keep a part beyond its
// document, copy it (a copy owns all it holds). Moving the document itself moves everything.
//
// What stays valid, for a value read or built alike:
// - A reference or pointer to a value, an element or a member (and an iterator into an array or
//   object) is invalidated by whatever adds or removes elements or members of the array or object
//   that holds it: `push_back`, `emplace_back`, `insert`, `pop_back`, `clear`, `reserve`,
//   `operator[]` with a new key, `remove`, `sort`, and assigning to the container. Replacing a
//   member's value through `insert` with a key that is there, or assigning to an element, keeps
//   the others' references.
// - A view from `as_string()` (and a member's key) lives as long as the value it came from stays
//   unchanged: it is invalidated by assigning to that value, by destroying it or moving from it,
//   and by anything that invalidates a reference to that value as above.
// - An `Array*` or `Object*` from `as_array()` or `as_object()` of a built value points into that
//   value's sixteen bytes: moving from the value or assigning to it invalidates the pointer (the
//   array or object moves on or goes). A document keeps its array or object in its arena, where
//   such a pointer outlives a move of the document: code that may hold either kind asks again
//   after moving from or assigning to the value.
// - A value moved out of a document lives only as long as the document. Assigning to a document
//   ends it, and with it such a value: to keep a part as the whole, copy it first
//   (`json::Value part = *v.get("data"); v = std::move(part);`).
// Reading never writes, through const handles or not: threads may read one value at once as long
// as none of them changes it.
// In a build with AddressSanitizer, the arena memory that a change leaves behind (the old elements
// and members of a read array or object that grew, the text of a read string that was replaced) is
// poisoned, so that a use against these rules faults there as it does on a built value's freed
// memory.
//
// Values are trivially relocatable: a value may be moved to another address by copying its bytes
// and forgetting the original, which the containers do when they grow.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"

namespace wexo::json {

class Value;
class Array;
class Object;

namespace detail {
// A value read from text, with the arena its nodes live in (arena_internal.h).
struct Document;
const Value& document_root(const Document* d);
Value& document_root(Document* d);
class TreeBuilder;
// What an array and an object do alike with the block that holds their elements or members.
struct Storage;
// The slots that finding every member of `o` once looks at, in all (or of a small object, the
// members a scan passes): the work of its lookups, which a sound index keeps near one a member.
size_t index_probes(const Object& o);
}  // namespace detail

// A JSON number: non-negative integers are U64, negative integers I64, everything with a
// fraction or exponent (or outside the integer ranges) F64.
class Number {
 public:
  enum class Kind : uint8_t { U64, I64, F64 };

  constexpr Number() : tag_(0), kind_(Kind::U64), u_(0) {}
  static constexpr Number from_u64(uint64_t v) { return Number(Kind::U64, v, 0, 0); }
  // Non-negative values are kept as U64, as when read from text.
  static constexpr Number from_i64(int64_t v) {
    return v >= 0 ? from_u64(static_cast<uint64_t>(v)) : Number(Kind::I64, 0, v, 0);
  }
  static constexpr Number from_f64(double v) { return Number(Kind::F64, 0, 0, v); }

  Kind kind() const { return kind_; }
  bool is_u64() const { return kind_ == Kind::U64; }
  bool is_i64() const { return kind_ == Kind::I64 || (kind_ == Kind::U64 && u_ <= INT64_MAX); }
  bool is_f64() const { return kind_ == Kind::F64; }
  // The value of an integer kind, if it fits.
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  // Any kind, converted.
  double as_f64() const;
  uint64_t raw_u64() const { return u_; }
  int64_t raw_i64() const { return i_; }
  double raw_f64() const { return f_; }

  bool operator==(const Number& o) const;

 private:
  constexpr Number(Kind k, uint64_t u, int64_t i, double f) : tag_(0), kind_(k), u_(u) {
    if (k == Kind::I64) i_ = i;
    if (k == Kind::F64) f_ = f;
  }
  // Inside a Value, the value's kind (see Value), which the Value reads through its own form:
  // nothing of Number's reads it.
  [[maybe_unused]] uint8_t tag_;
  Kind kind_;
  union {
    uint64_t u_;
    int64_t i_;
    double f_;
  };
};

// The elements of a JSON array, with the interface of a std::vector<Value> that its users need.
class Array {
 public:
  using value_type = Value;
  using size_type = size_t;
  using iterator = Value*;
  using const_iterator = const Value*;

  Array() : cap_log_(0), size_(0), data_(nullptr) {}
  Array(std::initializer_list<Value> values);
  Array(const Array& o);
  // Takes the elements over; `o` is left empty.
  Array(Array&& o) noexcept : cap_log_(o.cap_log_), size_(o.size_), data_(o.data_) { o.forget(); }
  Array& operator=(const Array& o);
  Array& operator=(Array&& o) noexcept;
  ~Array() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Value* data() { return data_; }
  const Value* data() const { return data_; }
  iterator begin() { return data_; }
  iterator end();
  const_iterator begin() const { return data_; }
  const_iterator end() const;
  Value& operator[](size_t i);
  const Value& operator[](size_t i) const;
  // Element i, which must exist.
  Value& at(size_t i);
  const Value& at(size_t i) const;
  Value& front() { return *data_; }
  const Value& front() const { return *data_; }
  Value& back();
  const Value& back() const;

  void reserve(size_t n);
  void push_back(const Value& v);
  void push_back(Value&& v);
  template <class... A>
  Value& emplace_back(A&&... args);
  // Inserts before `pos`; returns where the value went.
  iterator insert(const_iterator pos, Value v);
  void pop_back();
  void clear();

  bool operator==(const Array& o) const;

 private:
  friend class Value;
  friend class detail::TreeBuilder;
  friend struct detail::Storage;
  size_t capacity() const { return cap_log_ == 0 ? 0 : size_t{1} << (cap_log_ - 1); }
  // Room for at least n elements, in storage of this array's own afterwards.
  void grow(size_t n);
  void forget() {
    cap_log_ = 0;
    size_ = 0;
    data_ = nullptr;
  }
  // Destroys the elements and frees or abandons their storage.
  void release();

  uint8_t tag_;      // inside a Value, the value's kind; an Array never writes it
  uint8_t cap_log_;  // storage of its own: log2 of its capacity plus one; 0: none, or a document's
  uint32_t size_;
  Value* data_;
};

// The members of a JSON object in insertion order. Inserting an existing key replaces its value in
// place; `remove` moves the last member into the removed one's place. Objects from a handful of
// members on keep an index of their keys. A member's key cannot be changed through any handle: the
// index finds members by it. Equality ignores the order of members.
class Object {
 public:
  struct Entry;
  using iterator = Entry*;
  using const_iterator = const Entry*;

  Object() : cap_log_(0), size_(0), data_(nullptr) {}
  Object(const Object& o);
  // Takes the members over; `o` is left empty.
  Object(Object&& o) noexcept : cap_log_(o.cap_log_), size_(o.size_), data_(o.data_) { o.forget(); }
  Object& operator=(const Object& o);
  Object& operator=(Object&& o) noexcept;
  ~Object() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() { return data_; }
  iterator end();
  const_iterator begin() const { return data_; }
  const_iterator end() const;
  const Entry& at_index(size_t i) const;
  Entry& at_index(size_t i);

  // Index of a key, or -1.
  std::ptrdiff_t index_of(std::string_view key) const;
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return index_of(key) >= 0; }

  // Inserts or replaces in place; returns the value's slot.
  Value& insert(std::string_view key, Value value);
  // The value of a key, inserting a null one at the end when absent.
  Value& operator[](std::string_view key);
  // Removes a key, moving the last member into its place; returns the removed value (from a
  // document's object: a value that lives as long as the document).
  std::optional<Value> remove(std::string_view key);
  void clear();
  // Puts the members in the order of `less` (a strict weak order of two const Entry&; members it
  // finds equivalent keep their order).
  template <class Less>
  void sort(Less less);

  // The same members, in any order.
  bool operator==(const Object& o) const;

  // Below this many members a key is found by a scan, which is quicker than hashing.
  static constexpr size_t kIndexFrom = 16;
  // Slots of the index of n members (a power of two, at least twice n), or 0 for none.
  static size_t index_slots(size_t n);

 private:
  friend class Value;
  friend class detail::TreeBuilder;
  friend struct detail::Storage;
  friend size_t detail::index_probes(const Object& o);
  size_t capacity() const { return cap_log_ == 0 ? 0 : size_t{1} << (cap_log_ - 1); }
  bool borrowed() const { return cap_log_ == 0 && size_ != 0; }
  // The members the index is laid out for: the capacity, or the size of a document's object.
  size_t room() const { return cap_log_ == 0 ? size_ : capacity(); }
  // The index: after the entries, index_slots(room()) slots, each a member's position plus one
  // or 0 where free, placed by the key's hash with linear probing. The hash is keyed at random
  // per process: keys from outside cannot be chosen to share slots, which would make every
  // insertion and lookup walk all of them.
  uint32_t* index() const;
  static size_t hash(std::string_view key) { return keyed_hash(key); }
  static void fill_index(const Entry* entries, size_t n, uint32_t* slots, size_t slot_count);
  // The slot of the index that holds member i.
  size_t slot_of(size_t i) const;
  // The slot of the index that holds the member of `key`, whose hash is h, or else the free slot
  // that ends the search.
  size_t probe(std::string_view key, size_t h) const;
  // Room for at least n members, in storage (keys included) of this object's own afterwards.
  void grow(size_t n);
  // The members in the order of `order` (positions), then the index made again.
  void reorder(const uint32_t* order);
  // Adds a member whose key is absent; `h`, when given, is the key's hash.
  Value& append(std::string_view key, Value value, std::optional<size_t> h);
  void forget() {
    cap_log_ = 0;
    size_ = 0;
    data_ = nullptr;
  }
  void release();

  uint8_t tag_;      // inside a Value, the value's kind; an Object never writes it
  uint8_t cap_log_;  // as in Array
  uint32_t size_;
  Entry* data_;
};

class Value {
  template <class C>
  static constexpr bool character_type = std::is_same_v<C, char> || std::is_same_v<C, wchar_t> ||
                                         std::is_same_v<C, char8_t> || std::is_same_v<C, char16_t> ||
                                         std::is_same_v<C, char32_t>;
  // The integer types that are numbers: not bool, not the character types. (signed char and
  // unsigned char are numbers, as int8_t and uint8_t.)
  template <class I>
  static constexpr bool number_type = std::is_integral_v<I> && !std::is_same_v<I, bool> && !character_type<I>;

 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  Value() { set_tag(kNull); }
  Value(const Value& o);
  // Moves the node; `o` is left null.
  Value(Value&& o) noexcept { relocate(this, o); }
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value() {
    if (tag() >= kString) release();
  }
  Value(std::nullptr_t) : Value() {}
  // A boolean from a bool only: a pointer (the result of `find` or `get`) or anything else that
  // converts to bool is no boolean value.
  template <class B>
    requires std::is_same_v<B, bool>
  Value(B b) {
    b_.value = b;
    set_tag(kBool);
  }
  Value(Number n) {
    new (&n_) Number(n);
    set_tag(kNumber);
  }
  template <class I>
    requires(number_type<I> && std::is_unsigned_v<I>)
  Value(I v) : Value(Number::from_u64(v)) {}
  template <class I>
    requires(number_type<I> && std::is_signed_v<I>)
  Value(I v) : Value(Number::from_i64(v)) {}
  // A character is no number: `Value('x')` would be 120. (A text of one is `Value("x")`.)
  template <class C>
    requires character_type<C>
  Value(C) = delete;
  // Nor is a pointer other than to a text a value of any kind. A pointer to characters is a
  // C string.
  template <class T>
    requires(!character_type<std::remove_cv_t<T>>)
  Value(T*) = delete;
  // Non-finite floats have no JSON form and become null.
  Value(double d);
  Value(std::string_view s);
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a) {
    new (&a_) Array(std::move(a));
    set_tag(kArray);
  }
  Value(Object o) {
    new (&o_) Object(std::move(o));
    set_tag(kObject);
  }

  Kind kind() const { return static_cast<Kind>(real().tag()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Typed access: null (or nothing) when the value is of another kind.
  const bool* as_bool() const {
    const Value& v = real();
    return v.tag() == kBool ? &v.b_.value : nullptr;
  }
  const Number* as_number() const {
    const Value& v = real();
    return v.tag() == kNumber ? &v.n_ : nullptr;
  }
  // A view of the text, valid as long as the value stays unchanged (see above).
  std::optional<std::string_view> as_string() const {
    const Value& v = real();
    if (v.tag() != kString) return std::nullopt;
    return v.text();
  }
  const Array* as_array() const {
    const Value& v = real();
    return v.tag() == kArray ? &v.a_ : nullptr;
  }
  Array* as_array() {
    Value& v = real_mut();
    return v.tag() == kArray ? &v.a_ : nullptr;
  }
  const Object* as_object() const {
    const Value& v = real();
    return v.tag() == kObject ? &v.o_ : nullptr;
  }
  Object* as_object() {
    Value& v = real_mut();
    return v.tag() == kObject ? &v.o_ : nullptr;
  }
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;

  // Member of an object (null when absent or not an object).
  const Value* get(std::string_view key) const;
  // Element of an array (null when out of range or not an array).
  const Value* get(size_t index) const;

  // Objects compare as sets of members, whatever their order; arrays element by element; numbers
  // by kind and value (so -0.0 equals 0.0); strings and booleans as they are.
  bool operator==(const Value& o) const;

 private:
  friend class Array;
  friend class Object;
  friend class detail::TreeBuilder;
  friend struct detail::Document;

  // The first byte of every form a value takes is its kind: the Kind, or a document.
  static constexpr uint8_t kNull = 0, kBool = 1, kNumber = 2, kString = 3, kArray = 4, kObject = 5;
  // A document: the value lives in the Document that `d_.doc` points to, with its arena.
  static constexpr uint8_t kDocument = 6;

  struct Head {
    uint8_t tag;
  };
  struct BoolForm {
    uint8_t tag;
    bool value;
  };
  struct StringForm {
    uint8_t tag;
    bool own;          // the text is this value's to free
    uint16_t size_hi;  // the text's size above 32 bits
    uint32_t size;
    const char* data;
  };
  struct DocumentForm {
    uint8_t tag;
    detail::Document* doc;
  };

  uint8_t tag() const { return head_.tag; }
  // Written as a byte of the value's representation, whichever form is active.
  void set_tag(uint8_t t) { *reinterpret_cast<unsigned char*>(this) = t; }
  std::string_view text() const {
    return {s_.data, s_.size | (static_cast<size_t>(s_.size_hi) << 32)};
  }
  void set_text(std::string_view s, bool own) {
    s_.own = own;
    s_.size_hi = static_cast<uint16_t>(static_cast<uint64_t>(s.size()) >> 32);
    s_.size = static_cast<uint32_t>(s.size());
    s_.data = s.data();
    set_tag(kString);
  }

  // The value itself, through the document that holds it.
  const Value& real() const;
  Value& real_mut();
  // Moves the bytes of `src` to the raw memory at `dst`, leaving `src` null.
  static void relocate(void* dst, Value& src) {
    std::memcpy(dst, static_cast<const void*>(&src), sizeof(Value));
    src.set_tag(kNull);
  }
  // A deep copy of `o` (this null), owning all it holds.
  void copy_from(const Value& o);
  // Frees what a string, array, object or document holds (or, of a document's node, abandons it).
  void release();
  // Frees the memory of their own that the nodes of a document's tree from `v` down hold, which
  // changes gave them; the rest is the arena's. Nothing is written: the arena goes next.
  static void free_owned(const Value& v);

  union {
    Head head_;
    BoolForm b_;
    Number n_;
    StringForm s_;
    Array a_;
    Object o_;
    DocumentForm d_;
  };
};

static_assert(sizeof(Value) == 16);

struct Object::Entry {
  const std::string_view first;  // the key
  Value second;
};

inline const Value& Value::real() const { return tag() == kDocument ? detail::document_root(d_.doc) : *this; }
inline Value& Value::real_mut() { return tag() == kDocument ? detail::document_root(d_.doc) : *this; }

inline Array::iterator Array::end() { return data_ + size_; }
inline Array::const_iterator Array::end() const { return data_ + size_; }
inline Value& Array::operator[](size_t i) { return data_[i]; }
inline const Value& Array::operator[](size_t i) const { return data_[i]; }
inline Value& Array::back() { return data_[size_ - 1]; }
inline const Value& Array::back() const { return data_[size_ - 1]; }

template <class... A>
Value& Array::emplace_back(A&&... args) {
  Value v(std::forward<A>(args)...);
  if (size_ >= capacity()) grow(size_ + 1);
  Value* slot = data_ + size_++;
  Value::relocate(slot, v);
  return *slot;
}

inline Object::iterator Object::end() { return data_ + size_; }
inline Object::const_iterator Object::end() const { return data_ + size_; }
inline const Object::Entry& Object::at_index(size_t i) const { return data_[i]; }
inline Object::Entry& Object::at_index(size_t i) { return data_[i]; }

template <class Less>
void Object::sort(Less less) {
  std::vector<uint32_t> order(size_);
  for (uint32_t i = 0; i < size_; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return less(static_cast<const Entry&>(data_[a]), static_cast<const Entry&>(data_[b]));
  });
  reorder(order.data());
}

}  // namespace wexo::json
