// The out-of-line special members of the protocol's largest variants (a class derived from a
// std::variant), each compiled once in a file of its own rather than in every file that passes
// such a value along.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace wexo::daemon {

// Assigning destroys and rebuilds: the variant's own assignment holds every alternative's
// destruction in the branch of every other, which costs the compiler the square of their number.
template <class V>
V& move_assign(V& self, V&& other) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<typename V::variant>);
  if (&self != &other) {
    std::destroy_at(&self);
    std::construct_at(&self, std::move(other));
  }
  return self;
}

}  // namespace wexo::daemon

// Defines the copying, moving, destruction and comparison that class V (derived from a variant)
// declares. Say it in V's namespace.
#define WEXO_VARIANT_MEMBERS(V)                                                              \
  V::V(const V&) = default;                                                                 \
  V::V(V&&) noexcept = default;                                                             \
  V& V::operator=(V&& other) noexcept { return ::wexo::daemon::move_assign(*this, std::move(other)); } \
  V& V::operator=(const V& other) { return *this = V(other); }                             \
  V::~V() = default;                                                                        \
  bool V::operator==(const V& other) const {                                                \
    return static_cast<const variant&>(*this) == static_cast<const variant&>(other);        \
  }                                                                                         \
  static_assert(true)
