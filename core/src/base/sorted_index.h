// Values found by key in logarithmic time after one sort: the index a listing builds once, where
// searching a list for each of its items would cost the square of the list. No hashing, so that
// keys chosen by a peer cannot make it slow.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace wexo {

template <class Key, class Value>
class SortedIndex {
 public:
  SortedIndex() = default;
  // Of entries with equal keys, the first in `entries` is the one found.
  explicit SortedIndex(std::vector<std::pair<Key, Value>> entries) : entries_(std::move(entries)) {
    std::ranges::stable_sort(entries_, std::less<>{}, &Entry::first);
  }

  const Value* find(const Key& key) const {
    auto it = std::ranges::lower_bound(entries_, key, std::less<>{}, &Entry::first);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
  }
  bool contains(const Key& key) const { return find(key) != nullptr; }

 private:
  using Entry = std::pair<Key, Value>;
  std::vector<Entry> entries_;
};

}  // namespace wexo
