// The out-of-line special members of the protocol's largest variants (a class derived from a
// std::variant), each compiled once in a file of its own rather than in every file that passes
// such a value along: the header declares them with WEXO_VARIANT_SPECIAL_MEMBERS_DECL, one .cc
// file defines them.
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

// Declares, in the body of class N (derived from a variant), the copying, moving and destruction
// that the macros below define out of line. A class whose first alternative can be made without
// arguments declares its default constructor itself.
#define WEXO_VARIANT_SPECIAL_MEMBERS_DECL(N)                        \
  N(const N&);                                                      \
  N(N&&) noexcept;                                                  \
  N& operator=(const N&);                                           \
  N& operator=(N&&) noexcept;                                       \
  ~N()

// Defines the copying, moving and destruction that class C (derived from a variant, its name N
// without qualification) declares. Say it in the namespace that encloses C.
#define WEXO_VARIANT_SPECIAL_MEMBERS(C, N)                                                   \
  C::N(const C&) = default;                                                                 \
  C::N(C&&) noexcept = default;                                                             \
  C& C::operator=(C&& other) noexcept { return ::wexo::daemon::move_assign(*this, std::move(other)); } \
  C& C::operator=(const C& other) { return *this = C(other); }                             \
  C::~N() = default;                                                                        \
  static_assert(true)

// The comparison that class C (derived from a variant) declares.
#define WEXO_VARIANT_EQUALITY(C)                                                             \
  bool C::operator==(const C& other) const {                                                \
    return static_cast<const variant&>(*this) == static_cast<const variant&>(other);        \
  }                                                                                         \
  static_assert(true)

// Both, for a class C at namespace scope.
#define WEXO_VARIANT_MEMBERS(C)        \
  WEXO_VARIANT_SPECIAL_MEMBERS(C, C); \
  WEXO_VARIANT_EQUALITY(C)
