// An insertion-ordered map from text keys, for records whose members are named by their data.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"

namespace wexo::json {

// A map from text keys that keeps insertion order. Inserting an existing key replaces its value
// in place; `remove` moves the last entry into the removed slot. (The JSON object, json::Object
// in value.h, inserts and removes the same way.)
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
  // Keyed, as the keys may come from outside (see base/keyed_hash.h).
  using Index = std::unordered_map<std::string, size_t, KeyedHash, std::equal_to<>>;
  void reindex();
  V& append(std::string key, V value);

  std::vector<Entry> entries_;
  std::unique_ptr<Index> index_;  // kept only from kIndexFrom entries on
};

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

}  // namespace wexo::json
