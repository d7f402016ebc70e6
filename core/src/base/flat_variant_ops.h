// The functions through which a flat variant (base/flat_variant.h) copies, moves, destroys,
// compares and value-initialises the alternative it holds: one per type, shared by every family
// that holds that type. A header that declares a type whose copy or comparison is long code may
// have them compiled once, in the type's own file, with the two macros below; it includes only
// this header, not the variant's.
#pragma once

#include <new>
#include <utility>

namespace wexo::flat_variant {

// The tables' entries: one function per type, shared by every family that holds that type.
template <class T>
void copy_to(void* to, const void* from) {
  ::new (to) T(*static_cast<const T*>(from));
}
template <class T>
void move_to(void* to, void* from) noexcept {
  ::new (to) T(std::move(*static_cast<T*>(from)));
}
template <class T>
void destroy(void* at) noexcept {
  static_cast<T*>(at)->~T();
}
template <class T>
bool equal(const void* a, const void* b) {
  return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}
// Makes a value-initialised T at `at`.
template <class T>
void make_default(void* at) {
  ::new (at) T();
}

}  // namespace wexo::flat_variant

// Says, at global scope, that the copying, moving, destruction and comparison of T as an
// alternative of any flat variant are compiled in one .cc file (WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE),
// instead of in every file that defines a family holding T. Say it beside T's declaration, for a
// type whose copy or comparison is long code (a list of records, say).
#define WEXO_FLAT_VARIANT_ALTERNATIVE(...)                                 \
  namespace wexo::flat_variant {                                           \
  template <>                                                              \
  void copy_to<__VA_ARGS__>(void* to, const void* from);                   \
  template <>                                                              \
  void move_to<__VA_ARGS__>(void* to, void* from) noexcept;                \
  template <>                                                              \
  void destroy<__VA_ARGS__>(void* at) noexcept;                            \
  template <>                                                              \
  bool equal<__VA_ARGS__>(const void* a, const void* b);                   \
  }                                                                        \
  static_assert(true)

#define WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(...)                                               \
  namespace wexo::flat_variant {                                                                \
  template <>                                                                                   \
  void copy_to<__VA_ARGS__>(void* to, const void* from) {                                       \
    ::new (to) __VA_ARGS__(*static_cast<const __VA_ARGS__*>(from));                             \
  }                                                                                             \
  template <>                                                                                   \
  void move_to<__VA_ARGS__>(void* to, void* from) noexcept {                                    \
    ::new (to) __VA_ARGS__(std::move(*static_cast<__VA_ARGS__*>(from)));                        \
  }                                                                                             \
  template <>                                                                                   \
  void destroy<__VA_ARGS__>(void* at) noexcept {                                                \
    using T = __VA_ARGS__;                                                                      \
    static_cast<T*>(at)->~T();                                                                  \
  }                                                                                             \
  template <>                                                                                   \
  bool equal<__VA_ARGS__>(const void* a, const void* b) {                                       \
    return *static_cast<const __VA_ARGS__*>(a) == *static_cast<const __VA_ARGS__*>(b);          \
  }                                                                                             \
  }                                                                                             \
  static_assert(true)
