// The out-of-line members of the largest variants (a class derived from a std::variant): their
// copying, moving, destruction, comparison and construction from an alternative, each compiled
// once in a file of its own rather than in every file that makes or passes such a value along.
// The header declares them with WEXO_VARIANT_SPECIAL_MEMBERS_DECL (and WEXO_VARIANT_ADOPT_DECL),
// one .cc file defines them.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace wexo {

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

// The tag of the out-of-line constructor that WEXO_VARIANT_ADOPT_DECL declares.
struct VariantAdopt {};

// The index of A among the alternatives of V, or their number when A is none of them.
template <class A, class V>
inline constexpr std::size_t alternative_index = std::variant_size_v<V>;
template <class A, class... T>
inline constexpr std::size_t alternative_index<A, std::variant<T...>> = [] {
  constexpr bool same[] = {std::is_same_v<A, T>...};
  std::size_t i = 0;
  while (i < sizeof...(T) && !same[i]) ++i;
  return i;
}();

// A variant that holds alternative `index`, moved from *alt (of that alternative's type).
template <class V>
V adopt_alternative(std::size_t index, void* alt) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    using Make = V (*)(void*);
    static constexpr Make kMake[] = {+[](void* p) {
      return V(std::in_place_index<I>, std::move(*static_cast<std::variant_alternative_t<I, V>*>(p)));
    }...};
    return kMake[index](alt);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

}  // namespace wexo

// Declares, in the body of class N (derived from a variant), the copying, moving and destruction
// that the macros below define out of line. A class whose first alternative can be made without
// arguments declares its default constructor itself.
#define WEXO_VARIANT_SPECIAL_MEMBERS_DECL(N)                        \
  N(const N&);                                                      \
  N(N&&) noexcept;                                                  \
  N& operator=(const N&);                                           \
  N& operator=(N&&) noexcept;                                       \
  ~N()

// Declares, in the body of class N (derived from a variant whose alternatives are distinct types)
// and in place of `using variant::variant`, its construction from one of its alternatives, which
// hands the alternative to a constructor compiled once (WEXO_VARIANT_ADOPT): the variant's own
// converting constructor holds the destruction of every alternative. The in-place constructors
// stay the variant's.
#define WEXO_VARIANT_ADOPT_DECL(N)                                                                \
  template <class A>                                                                             \
    requires(::wexo::alternative_index<A, variant> < std::variant_size_v<variant>)               \
  N(A alt) : N(::wexo::VariantAdopt{}, ::wexo::alternative_index<A, variant>, &alt) {}            \
  template <std::size_t I, class... Args>                                                        \
  explicit N(std::in_place_index_t<I> i, Args&&... args) : variant(i, std::forward<Args>(args)...) {} \
  template <class T, class... Args>                                                              \
  explicit N(std::in_place_type_t<T> t, Args&&... args) : variant(t, std::forward<Args>(args)...) {}  \
  N(::wexo::VariantAdopt, std::size_t index, void* alt)

// Defines the copying, moving and destruction that class C (derived from a variant, its name N
// without qualification) declares. Say it in the namespace that encloses C.
#define WEXO_VARIANT_SPECIAL_MEMBERS(C, N)                                                   \
  C::N(const C&) = default;                                                                 \
  C::N(C&&) noexcept = default;                                                             \
  C& C::operator=(C&& other) noexcept { return ::wexo::move_assign(*this, std::move(other)); } \
  C& C::operator=(const C& other) { return *this = C(other); }                             \
  C::~N() = default;                                                                        \
  static_assert(true)

// Defines the construction from an alternative that WEXO_VARIANT_ADOPT_DECL declares.
#define WEXO_VARIANT_ADOPT(C, N)                                                                        \
  C::N(::wexo::VariantAdopt, std::size_t index, void* alt) : variant(::wexo::adopt_alternative<variant>(index, alt)) {} \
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
