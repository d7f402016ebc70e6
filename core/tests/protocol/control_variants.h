// Every alternative of a control vocabulary, each made with its default value.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

namespace wexo::daemon::control {

template <class V>
std::vector<V> every_alternative() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<V>{V(std::in_place_index<I>)...};
  }(std::make_index_sequence<std::variant_size_v<typename V::variant>>{});
}

}  // namespace wexo::daemon::control
