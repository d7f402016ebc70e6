// A tagged union of distinct types, for the message families of many alternatives (a control
// request has about fifty).
//
// std::variant keeps its alternatives in a recursive union: making the alternative at index I
// instantiates I constructors, so copying, moving or reading a variant of N alternatives costs the
// compiler the square of N, and a file that copied a control request took seconds. FlatVariant
// keeps them in one block of raw storage and reaches alternative I through a table of one small
// function per alternative, so each costs the compiler a step.
//
// It offers what the families use of std::variant, as members and as free functions found by
// unqualified lookup in namespace wexo: index(), emplace, holds_alternative<T>(v), get_if<T>(&v),
// get_if<I>(&v), get<T>(v), get<I>(v) (throwing std::bad_variant_access like std::get) and
// visit(f, v). It is never valueless: the alternatives must move without throwing, and emplace
// builds the new value before it destroys the old. The alternatives are distinct types, so that a
// type names one alternative.
//
// A reference or pointer to the held alternative (from get, get_if, unchecked, storage, visit)
// stays valid until the variant is assigned to, emplaced into, moved from or destroyed; a move
// leaves the source holding its alternative moved from, as std::variant does.
//
// A family with many alternatives derives from it and declares its copying, moving and
// destruction with WEXO_FLAT_VARIANT_MEMBERS_DECL, defined once in a .cc file with
// WEXO_FLAT_VARIANT_MEMBERS, so that the tables of those operations are compiled there only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/flat_variant_ops.h"

namespace wexo {

namespace flat_variant {

// Marks the constructor that builds the held alternative through a function given at run time
// (see FlatVariant(Raw, ...)).
struct Raw {};

template <class... A>
struct Ops {
  static constexpr void (*kCopy[])(void*, const void*) = {&copy_to<A>...};
  static constexpr void (*kMove[])(void*, void*) noexcept = {&move_to<A>...};
  static constexpr void (*kDestroy[])(void*) noexcept = {&destroy<A>...};
  static constexpr bool (*kEqual[])(const void*, const void*) = {&equal<A>...};
};

}  // namespace flat_variant

template <class... A>
class FlatVariant {
  static_assert(sizeof...(A) > 0 && sizeof...(A) < 256);
  static_assert((std::is_nothrow_move_constructible_v<A> && ...),
                "every alternative moves without throwing, so that the variant always holds one");

 public:
  static constexpr std::size_t kSize = sizeof...(A);

  template <std::size_t I>
  using Alternative = std::tuple_element_t<I, std::tuple<A...>>;

  // The index of T among the alternatives, or kSize when it is none of them.
  template <class T>
  static constexpr std::size_t kIndexOf = [] {
    constexpr bool same[] = {std::is_same_v<T, A>...};
    std::size_t i = 0;
    while (i < kSize && !same[i]) ++i;
    return i;
  }();
  static_assert(
      [] {
        constexpr std::size_t at[] = {kIndexOf<A>...};
        for (std::size_t i = 0; i < kSize; ++i)
          if (at[i] != i) return false;
        return true;
      }(),
      "the alternatives are distinct types (std::variant tells repeated ones apart by index only)");

  FlatVariant() noexcept(std::is_nothrow_default_constructible_v<Alternative<0>>)
    requires std::is_default_constructible_v<Alternative<0>>
  {
    ::new (static_cast<void*>(storage_)) Alternative<0>();
  }

  // From one of the alternatives, by its exact type.
  template <class T>
    requires(kIndexOf<std::remove_cvref_t<T>> < kSize)
  FlatVariant(T&& alt) : index_(kIndexOf<std::remove_cvref_t<T>>) {
    ::new (static_cast<void*>(storage_)) std::remove_cvref_t<T>(std::forward<T>(alt));
  }
  template <std::size_t I, class... Args>
  explicit FlatVariant(std::in_place_index_t<I>, Args&&... args) : index_(I) {
    ::new (static_cast<void*>(storage_)) Alternative<I>(std::forward<Args>(args)...);
  }
  template <class T, class... Args>
    requires(kIndexOf<T> < kSize)
  explicit FlatVariant(std::in_place_type_t<T>, Args&&... args) : index_(kIndexOf<T>) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }

  // Holds alternative `index`, which `make` builds in the storage: `make` must make a value of
  // exactly that alternative's type (flat_variant::make_default<Alternative<index>>). A codec's
  // tables reach every alternative this way through one constructor and a function per type,
  // where the constructor above costs the compiler a chain of instantiations per alternative.
  FlatVariant(flat_variant::Raw, std::size_t index, void (*make)(void*))
      : index_(static_cast<std::uint8_t>(index)) {
    make(storage_);
  }

  FlatVariant(const FlatVariant& other) : index_(other.index_) {
    flat_variant::Ops<A...>::kCopy[index_](storage_, other.storage_);
  }
  FlatVariant(FlatVariant&& other) noexcept : index_(other.index_) {
    flat_variant::Ops<A...>::kMove[index_](storage_, other.storage_);
  }
  FlatVariant& operator=(const FlatVariant& other) {
    if (this != &other) *this = FlatVariant(other);
    return *this;
  }
  FlatVariant& operator=(FlatVariant&& other) noexcept {
    if (this != &other) {
      flat_variant::Ops<A...>::kDestroy[index_](storage_);
      index_ = other.index_;
      flat_variant::Ops<A...>::kMove[index_](storage_, other.storage_);
    }
    return *this;
  }
  template <class T>
    requires(kIndexOf<std::remove_cvref_t<T>> < kSize)
  FlatVariant& operator=(T&& alt) {
    emplace<kIndexOf<std::remove_cvref_t<T>>>(std::forward<T>(alt));
    return *this;
  }
  ~FlatVariant() { flat_variant::Ops<A...>::kDestroy[index_](storage_); }

  bool operator==(const FlatVariant& other) const {
    return index_ == other.index_ && flat_variant::Ops<A...>::kEqual[index_](storage_, other.storage_);
  }

  std::size_t index() const noexcept { return index_; }

  template <std::size_t I, class... Args>
  Alternative<I>& emplace(Args&&... args) {
    // Built first, so that a constructor that throws leaves the old value in place.
    Alternative<I> made(std::forward<Args>(args)...);
    flat_variant::Ops<A...>::kDestroy[index_](storage_);
    index_ = I;
    return *::new (static_cast<void*>(storage_)) Alternative<I>(std::move(made));
  }
  template <class T, class... Args>
    requires(kIndexOf<T> < kSize)
  T& emplace(Args&&... args) {
    return emplace<kIndexOf<T>>(std::forward<Args>(args)...);
  }

  // Where the held alternative lies, whichever it is: for tables of functions that take it
  // untyped.
  const void* storage() const noexcept { return storage_; }
  void* storage() noexcept { return storage_; }

  // The alternative at index I, which the caller knows is held.
  template <std::size_t I>
  Alternative<I>& unchecked() noexcept {
    return *std::launder(reinterpret_cast<Alternative<I>*>(storage_));
  }
  template <std::size_t I>
  const Alternative<I>& unchecked() const noexcept {
    return *std::launder(reinterpret_cast<const Alternative<I>*>(storage_));
  }

 private:
  alignas(A...) unsigned char storage_[std::max({sizeof(A)...})];
  std::uint8_t index_ = 0;
};

namespace flat_variant {

// The FlatVariant a family's type is, or derives from.
template <class... A>
FlatVariant<A...>& base(FlatVariant<A...>& v) {
  return v;
}
template <class... A>
const FlatVariant<A...>& base(const FlatVariant<A...>& v) {
  return v;
}
template <class V>
using Base = std::remove_cvref_t<decltype(base(std::declval<V&>()))>;

template <class V>
concept Flat = requires(V& v) { flat_variant::base(v); };

}  // namespace flat_variant

template <class T, class V>
  requires flat_variant::Flat<V>
bool holds_alternative(const V& v) noexcept {
  using B = flat_variant::Base<V>;
  static_assert(B::template kIndexOf<T> < B::kSize, "not an alternative of the variant");
  return v.index() == B::template kIndexOf<T>;
}

// The alternative at index I, or at the index of type T; null when another is held.
template <std::size_t I, class V>
  requires flat_variant::Flat<std::remove_const_t<V>>
auto* get_if(V* v) noexcept {
  auto& b = flat_variant::base(*v);
  return v->index() == I ? &b.template unchecked<I>() : nullptr;
}
template <class T, class V>
  requires flat_variant::Flat<std::remove_const_t<V>>
auto* get_if(V* v) noexcept {
  using B = flat_variant::Base<std::remove_const_t<V>>;
  static_assert(B::template kIndexOf<T> < B::kSize, "not an alternative of the variant");
  return get_if<B::template kIndexOf<T>>(v);
}

// The same, by reference; another held throws std::bad_variant_access.
template <std::size_t I, class V>
  requires flat_variant::Flat<std::remove_cvref_t<V>>
decltype(auto) get(V&& v) {
  auto* p = get_if<I>(&v);
  if (!p) throw std::bad_variant_access();
  if constexpr (std::is_lvalue_reference_v<V>) {
    return *p;
  } else {
    return std::move(*p);
  }
}
template <class T, class V>
  requires flat_variant::Flat<std::remove_cvref_t<V>>
decltype(auto) get(V&& v) {
  return get<flat_variant::Base<std::remove_cvref_t<V>>::template kIndexOf<T>>(std::forward<V>(v));
}

namespace flat_variant {

template <class R, class F, class B, std::size_t I>
R call(F& f, B& v) {
  return std::forward<F>(f)(v.template unchecked<I>());
}
template <class R, class F, class B, std::size_t... I>
R call_held(F& f, B& v, std::index_sequence<I...>) {
  static constexpr R (*kCalls[])(F&, B&) = {&call<R, F, B, I>...};
  return kCalls[v.index()](f, v);
}

}  // namespace flat_variant

// Calls f with the alternative held, through a table of one call per alternative. Every call
// returns the type that the first does.
template <class F, class V>
  requires flat_variant::Flat<std::remove_const_t<V>>
decltype(auto) visit(F&& f, V& v) {
  using B = std::conditional_t<std::is_const_v<V>, const flat_variant::Base<std::remove_const_t<V>>,
                               flat_variant::Base<std::remove_const_t<V>>>;
  using R = decltype(std::forward<F>(f)(std::declval<B&>().template unchecked<0>()));
  return flat_variant::call_held<R, F, B>(f, static_cast<B&>(v), std::make_index_sequence<B::kSize>{});
}

}  // namespace wexo

// Declares, in the body of class N (derived from a FlatVariant), its copying, moving and
// destruction, compiled once in the .cc file that says WEXO_FLAT_VARIANT_MEMBERS.
#define WEXO_FLAT_VARIANT_MEMBERS_DECL(N) \
  N(const N&);                           \
  N(N&&) noexcept;                       \
  N& operator=(const N&);                \
  N& operator=(N&&) noexcept;            \
  ~N()

// Defines what WEXO_FLAT_VARIANT_MEMBERS_DECL declares for class C (its name N without
// qualification). Say it in the namespace that encloses C.
#define WEXO_FLAT_VARIANT_MEMBERS(C, N)                                                   \
  C::N(const C&) = default;                                                              \
  C::N(C&&) noexcept = default;                                                          \
  C& C::operator=(const C&) = default;                                                   \
  C& C::operator=(C&&) noexcept = default;                                               \
  C::~N() = default;                                                                     \
  static_assert(true)

// Defines the comparison that class C (derived from a FlatVariant) declares as
// `bool operator==(const C&) const;`.
#define WEXO_FLAT_VARIANT_EQUALITY(C)                                                    \
  bool C::operator==(const C& other) const { return FlatVariant::operator==(other); }    \
  static_assert(true)
