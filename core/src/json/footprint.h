// How much memory a decoded value holds, estimated from its structure: what a holder of many
// decoded values (the queue of a connection's pushed events) counts against its bound. The bytes
// a value came in say little about that: `""` and its comma, three bytes of JSON, decode into a
// 32-byte std::string, and `{}` into a whole record with every member at its default.
//
// The accounting: the value's own object counts at its size; every block that it owns on the
// heap counts at the capacity it was given, plus kBlockOverhead for the allocator's header and
// rounding, and then whatever that block's contents own in turn. A text short enough to live in
// the string object itself owns no block. Records are walked through their declarations
// (json/schema.h): a record counts its own size, and the blocks of the members it is read into.
// Variants count their alternative at hand; boxes, indirections and tree children own what they
// point to. A type that keeps its contents in another way says so with a specialisation
// `Footprint<T>` holding `static std::size_t owned(const T&)`; one that owns nothing on the heap
// (trivially copyable: numbers, enumerations, ids) needs none. It is an estimate: a std::map's
// node header and a hash table's buckets are guessed, not asked for.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/flat_variant.h"
#include "json/compact.h"
#include "json/declare.h"
#include "json/memory_cost.h"
#include "json/schema.h"

namespace wexo::json {

// The bytes that `value` holds beyond its own object.
template <class T>
std::size_t owned_bytes(const T& value);

namespace detail {

inline std::size_t text_block(const std::string& s) { return text_cost(s.size(), s.capacity()); }

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_map = false;
template <class K, class V, class C, class A>
inline constexpr bool is_map<std::map<K, V, C, A>> = true;
template <class T>
inline constexpr bool is_tuple = false;
template <class... A>
inline constexpr bool is_tuple<std::tuple<A...>> = true;
template <class A, class B>
inline constexpr bool is_tuple<std::pair<A, B>> = true;

// Owns what it points to: a box, an indirection, a tree's child (an optional is not one).
template <class P>
concept Pointing = requires(const P& p) {
  *p;
  p.operator->();
};

template <class T, class S, std::size_t... I>
std::size_t record_owned(const T& v, const S& s, std::index_sequence<I...>) {
  return (std::size_t{0} + ... + owned_bytes(v.*(std::remove_cvref_t<decltype(field_at<I>(s.fields))>::member)));
}

}  // namespace detail

template <class T>
std::size_t owned_bytes(const T& v) {
  if constexpr (requires { Footprint<T>::owned(v); }) {
    return Footprint<T>::owned(v);
  } else if constexpr (RecordType<T>) {
    constexpr const auto& s = schema<T>;
    return detail::record_owned(v, s, std::make_index_sequence<std::remove_cvref_t<decltype(s)>::size>{});
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::text_block(v);
  } else if constexpr (detail::is_vector<T>) {
    using E = typename T::value_type;
    std::size_t n = detail::block(v.capacity() * sizeof(E));
    // Elements that own nothing (bytes, numbers) are not looked at one by one.
    if constexpr (!std::is_trivially_copyable_v<E>)
      for (const E& e : v) n += owned_bytes(e);
    return n;
  } else if constexpr (detail::is_optional<T>) {
    return v ? owned_bytes(*v) : 0;
  } else if constexpr (flat_variant::Flat<T>) {
    return wexo::visit([](const auto& a) { return owned_bytes(a); }, v);
  } else if constexpr (requires { detail::as_variant(v); }) {
    return std::visit([](const auto& a) { return owned_bytes(a); }, detail::as_variant(v));
  } else if constexpr (detail::Pointing<T>) {
    if constexpr (requires { static_cast<bool>(v); }) {
      if (!v) return 0;
    }
    return detail::block(sizeof(*v)) + owned_bytes(*v);
  } else if constexpr (detail::is_map<T>) {
    std::size_t n = 0;
    for (const auto& [key, value] : v)
      n += detail::map_node_cost(sizeof(typename T::value_type)) + owned_bytes(key) + owned_bytes(value);
    return n;
  } else if constexpr (detail::is_tuple<T>) {
    return std::apply([](const auto&... e) { return (std::size_t{0} + ... + owned_bytes(e)); }, v);
  } else {
    static_assert(std::is_trivially_copyable_v<T>, "a type that owns memory needs a json::Footprint");
    return 0;
  }
}

// A path keeps its text and, when it has more than one component, an array of them.
template <>
struct Footprint<std::filesystem::path> {
  static std::size_t owned(const std::filesystem::path& p) {
    return detail::text_block(p.native()) + detail::path_parts_cost(p.native());
  }
};

template <>
struct Footprint<CompactValue> {
  static std::size_t owned(const CompactValue& v) { return detail::text_block(v.text()); }
};

}  // namespace wexo::json
