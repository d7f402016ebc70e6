// The generic JSON value: null, boolean, number (unsigned, signed and floating kinds kept apart),
// string, array and an object that keeps its keys in insertion order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace wexo::json {

// A JSON number: non-negative integers are U64, negative integers I64, everything with a
// fraction or exponent (or outside the integer ranges) F64.
class Number {
 public:
  enum class Kind : uint8_t { U64, I64, F64 };

  constexpr Number() : kind_(Kind::U64), u_(0) {}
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
  constexpr Number(Kind k, uint64_t u, int64_t i, double f) : kind_(k), u_(u) {
    if (k == Kind::I64) i_ = i;
    if (k == Kind::F64) f_ = f;
  }
  Kind kind_;
  union {
    uint64_t u_;
    int64_t i_;
    double f_;
  };
};

// A map from text keys that keeps insertion order. Inserting an existing key replaces its value
// in place; `remove` moves the last entry into the removed slot.
template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  OrderedMap() = default;
  OrderedMap(const OrderedMap& o) : entries_(o.entries_) {
    if (o.index_) reindex();
  }
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(const OrderedMap& o) {
    if (this != &o) *this = OrderedMap(o);
    return *this;
  }
  OrderedMap& operator=(OrderedMap&&) noexcept = default;
  // The map of entries whose keys are all distinct, in their order.
  static OrderedMap from_distinct(std::vector<Entry> entries) {
    OrderedMap m;
    m.entries_ = std::move(entries);
    if (m.entries_.size() >= kIndexFrom) m.reindex();
    return m;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const Entry& at_index(size_t i) const { return entries_[i]; }
  Entry& at_index(size_t i) { return entries_[i]; }

  // Index of a key, or -1.
  std::ptrdiff_t index_of(std::string_view key) const;
  const V* find(std::string_view key) const {
    auto i = index_of(key);
    return i < 0 ? nullptr : &entries_[i].second;
  }
  V* find(std::string_view key) {
    auto i = index_of(key);
    return i < 0 ? nullptr : &entries_[i].second;
  }
  bool contains(std::string_view key) const { return index_of(key) >= 0; }

  // Inserts or replaces in place; returns the value's slot.
  V& insert(std::string key, V value);
  // The value of a key, inserting a default one at the end when absent.
  V& operator[](std::string_view key);
  // Removes a key, moving the last entry into its slot; returns the removed value.
  std::optional<V> remove(std::string_view key);
  void clear() {
    entries_.clear();
    index_.reset();
  }

  bool operator==(const OrderedMap& o) const { return entries_ == o.entries_; }

 private:
  static constexpr size_t kIndexFrom = 16;  // below this a linear scan is quicker than hashing
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, size_t, Hash, std::equal_to<>>;
  void reindex();
  V& append(std::string key, V value);

  std::vector<Entry> entries_;
  std::unique_ptr<Index> index_;  // kept only from kIndexFrom entries on
};

class Value;
using Array = std::vector<Value>;
using Object = OrderedMap<Value>;

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;
  // Out of line (value.cc): inlined, the variant's copy, move and destruction cost every file
  // that builds a value a visit of all six kinds.
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(n) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
  Value(I v) : v_(Number::from_u64(v)) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
  Value(I v) : v_(Number::from_i64(v)) {}
  // Non-finite floats have no JSON form and become null.
  Value(double d);
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Typed access: null when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const Number* as_number() const { return std::get_if<Number>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;

  // Member of an object (null when absent or not an object).
  const Value* get(std::string_view key) const;
  // Element of an array (null when out of range or not an array).
  const Value* get(size_t index) const;

  bool operator==(const Value& o) const;

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_;
};

// ---- OrderedMap ----

template <class V>
std::ptrdiff_t OrderedMap<V>::index_of(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string& k = entries_[i].first;
    if (k.size() == key.size() && std::char_traits<char>::compare(k.data(), key.data(), key.size()) == 0) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

template <class V>
V& OrderedMap<V>::append(std::string key, V value) {
  if (index_) index_->emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
  if (!index_ && entries_.size() >= kIndexFrom) reindex();
  return entries_.back().second;
}

template <class V>
V& OrderedMap<V>::insert(std::string key, V value) {
  auto i = index_of(key);
  if (i >= 0) {
    entries_[i].second = std::move(value);
    return entries_[i].second;
  }
  return append(std::move(key), std::move(value));
}

template <class V>
V& OrderedMap<V>::operator[](std::string_view key) {
  auto i = index_of(key);
  if (i >= 0) return entries_[i].second;
  return append(std::string(key), V{});
}

template <class V>
std::optional<V> OrderedMap<V>::remove(std::string_view key) {
  auto i = index_of(key);
  if (i < 0) return std::nullopt;
  std::optional<V> out(std::move(entries_[i].second));
  if (index_) index_->erase(entries_[i].first);
  size_t last = entries_.size() - 1;
  if (static_cast<size_t>(i) != last) {
    entries_[i] = std::move(entries_[last]);
    if (index_) index_->find(entries_[i].first)->second = static_cast<size_t>(i);
  }
  entries_.pop_back();
  return out;
}

template <class V>
void OrderedMap<V>::reindex() {
  index_ = std::make_unique<Index>();
  for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
}

// The members of the JSON object map are compiled once, in value.cc.
extern template class OrderedMap<Value>;

}  // namespace wexo::json
