// The declaration language of records and enumerations: what a header needs to declare a
// record's schema beside its definition. The codec engine that reads, writes and prints from a
// schema is json/record.h, included only by the .cc files that instantiate it (WEXO_JSON_DEFINE)
// and by code that codes records declared without WEXO_JSON_DECLARE.
//
//   struct WinSize { uint16_t cols, rows, cell_w, cell_h; };
//   template <> inline constexpr auto json::schema<WinSize> = json::record<WinSize>("WinSize",
//       json::field<&WinSize::cols>("cols"),
//       json::field<&WinSize::rows>("rows").defaulted(),            // absent: WinSize{}.rows's type's T{}
//       json::field<&WinSize::cell_w>("cell_w").defaulted_with(fn), // absent: fn(), called per read
//       json::field<&WinSize::cell_h>("cell_h").skip_if_empty());   // left out when written if empty
//
// Field rules:
// - required (the default): an object without the key fails with "missing field `{}`";
// - a std::optional or std::unique_ptr member is optional: absent or null reads as empty in the
//   object form; in the array form it must still be present (null for none) unless defaulted;
// - defaulted / defaulted_with: absent takes the default in both forms (the array may end early);
// - alias("other"): another accepted key; skip_if_empty / skip_if(pred): omitted when written;
//   debug_with(fn): the field's debug text is fn(DebugFormatter&, const Member&).
//
// Enumerations, externally tagged: a variant without data is its wire name (or {"name": null}),
// a variant with data is {"name": data}.
//   enum class Mode { Auto, PublicKey };
//   template <> inline constexpr auto json::schema<Mode> = json::enumeration<Mode>("Mode",
//       json::choice(Mode::Auto, "auto", "Auto"),
//       json::choice(Mode::PublicKey, "public-key", "PublicKey").alias("pubkey"));
// Enumerations with data are a std::variant (or a type derived from one); a struct variant names
// its record type and is matched to the alternative of that type, and so is a unit or newtype
// variant that names one (unit_variant<Resync>("resync", "Resync")); the others are declared in
// the order of the alternatives that remain:
//   struct TabClosed { uint64_t tab; };   // with its own record schema named "TabClosed"
//   using Delta = std::variant<std::monostate, std::string, TabClosed>;
//   template <> inline constexpr auto json::schema<Delta> = json::tagged<Delta>("Delta",
//       json::unit_variant("resync", "Resync"),
//       json::newtype_variant("note", "Note"),
//       json::struct_variant<TabClosed>("tab_closed"));   // debug name: the record's name
// `{` followed by the end of input fails with "EOF while parsing a value"; an enumeration or tagged
// declaration that ends in .eof_before_tag(EofBeforeTag::Object) says "EOF while parsing an
// object" there instead.
// The schema must be specialised in namespace wexo::json (or with a qualified name from an
// enclosing namespace) before the type is read, written or printed.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.h"

namespace wexo::json {

struct NoSchema {};
template <class T>
inline constexpr auto schema = NoSchema{};

enum class Presence : uint8_t { Required, Optional, Defaulted };

namespace detail {

template <class>
struct member_of;
template <class C, class M>
struct member_of<M C::*> {
  using owner = C;
  using type = M;
};

template <class T>
inline constexpr bool is_optional_like = false;
template <class T>
inline constexpr bool is_optional_like<std::optional<T>> = true;
template <class T>
inline constexpr bool is_optional_like<std::unique_ptr<T>> = true;

struct NoDefault {};
struct ValueInit {};
struct NoSkip {};
struct SkipEmpty {};
struct NoDebug {};

template <class T>
bool is_empty_value(const T& v) {
  if constexpr (is_optional_like<T> || std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    return v == T{};
  }
}

// Accepted names of a key or variant: the name, then up to three aliases.
struct Names {
  std::string_view name;
  std::array<std::string_view, 3> aliases{};
  uint8_t alias_count = 0;

  constexpr bool matches(std::string_view key) const {
    if (same(key, name)) return true;
    for (uint8_t i = 0; i < alias_count; ++i)
      if (same(key, aliases[i])) return true;
    return false;
  }
  // Keys are short: compared here byte by byte rather than through a call to the library's memcmp.
  static constexpr bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  constexpr void add_alias(std::string_view a) { aliases[alias_count++] = a; }
};

}  // namespace detail

template <auto Member, class D = detail::NoDefault, class S = detail::NoSkip, class G = detail::NoDebug>
struct Field {
  using Owner = typename detail::member_of<decltype(Member)>::owner;
  using Type = typename detail::member_of<decltype(Member)>::type;
  using Default = D;
  using Skip = S;
  using Debugger = G;
  static constexpr auto member = Member;

  detail::Names names;
  Presence presence = detail::is_optional_like<Type> ? Presence::Optional : Presence::Required;
  D def{};
  S skip{};
  G dbg{};

  constexpr std::string_view name() const { return names.name; }

  constexpr Field alias(std::string_view a) const {
    Field f = *this;
    f.names.add_alias(a);
    return f;
  }
  // Absent: the member type's value-initialised value.
  constexpr auto defaulted() const { return rebind(Presence::Defaulted, detail::ValueInit{}, skip, dbg); }
  // Absent: gen(), called once per read that lacks the field.
  template <class F>
  constexpr auto defaulted_with(F gen) const {
    return rebind(Presence::Defaulted, gen, skip, dbg);
  }
  // Omitted when written if empty: none, false, zero, or an empty text or container.
  constexpr auto skip_if_empty() const { return rebind(presence, def, detail::SkipEmpty{}, dbg); }
  template <class P>
  constexpr auto skip_if(P pred) const {
    return rebind(presence, def, pred, dbg);
  }
  template <class F>
  constexpr auto debug_with(F fn) const {
    return rebind(presence, def, skip, fn);
  }

  Type make_default() const {
    if constexpr (std::is_same_v<D, detail::ValueInit> || std::is_same_v<D, detail::NoDefault>) {
      return Type{};
    } else {
      return Type(def());
    }
  }
  bool skipped(const Type& v) const {
    if constexpr (std::is_same_v<S, detail::NoSkip>) {
      return false;
    } else if constexpr (std::is_same_v<S, detail::SkipEmpty>) {
      return detail::is_empty_value(v);
    } else {
      return skip(v);
    }
  }
  void debug(DebugStruct& d, const Type& v) const {
    if constexpr (std::is_same_v<G, detail::NoDebug>) {
      d.field(names.name, v);
    } else {
      d.field_with(names.name, [&](DebugFormatter& f) { dbg(f, v); });
    }
  }

 private:
  template <class D2, class S2, class G2>
  constexpr Field<Member, D2, S2, G2> rebind(Presence p, D2 d, S2 s, G2 g) const {
    Field<Member, D2, S2, G2> f{names, p, d, s, g};
    return f;
  }
};

template <auto Member>
constexpr Field<Member> field(std::string_view name) {
  Field<Member> f{detail::Names{name}};
  return f;
}

namespace detail {

// The fields of a record, each a base of its own: unlike a std::tuple, building and reaching
// them costs the compiler a step per field, not per pair of fields.
template <size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Seq, class... F>
struct FieldPack;
template <size_t... I, class... F>
struct FieldPack<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  constexpr explicit FieldPack(const F&... f) : FieldSlot<I, F>{f}... {}
};

// The field at index I.
template <size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) {
  return slot.field;
}

}  // namespace detail

template <class T, class... F>
struct Record {
  static_assert((std::is_same_v<typename F::Owner, T> && ...), "every field must be a member of the record");
  static constexpr size_t size = sizeof...(F);
  std::string_view name;
  detail::FieldPack<std::index_sequence_for<F...>, F...> fields;
};

template <class T, class... F>
constexpr Record<T, F...> record(std::string_view name, F... fields) {
  return Record<T, F...>{name, detail::FieldPack<std::index_sequence_for<F...>, F...>(fields...)};
}

// ---- enumerations ----

// What the end of input right after the opening brace of the object form is reported as: a
// missing value (the default), or an unfinished object, as serde's derived enumerations say.
enum class EofBeforeTag : uint8_t { Value, Object };

template <class E>
struct Choice {
  E value;
  detail::Names names;
  std::string_view debug;
  constexpr Choice alias(std::string_view a) const {
    Choice c = *this;
    c.names.add_alias(a);
    return c;
  }
};

template <class E>
constexpr Choice<E> choice(E value, std::string_view wire, std::string_view debug) {
  return Choice<E>{value, detail::Names{wire}, debug};
}

template <class E, size_t N>
struct Enumeration {
  std::string_view name;
  std::array<Choice<E>, N> choices;
  EofBeforeTag before_tag = EofBeforeTag::Value;
  constexpr Enumeration eof_before_tag(EofBeforeTag e) const {
    Enumeration out = *this;
    out.before_tag = e;
    return out;
  }
};

template <class E, class... C>
constexpr Enumeration<E, sizeof...(C)> enumeration(std::string_view name, C... choices) {
  return Enumeration<E, sizeof...(C)>{name, {choices...}, EofBeforeTag::Value};
}

enum class VariantKind : uint8_t { Unit, Newtype, Struct };

namespace detail {
// A text unique to each type, comparable at compile time (addresses of distinct objects are not
// constant-comparable under the sanitizers): how a struct variant names its alternative.
template <class A>
constexpr std::string_view type_tag() {
  return __PRETTY_FUNCTION__;
}
}  // namespace detail

struct VariantDecl {
  VariantKind kind;
  detail::Names names;
  std::string_view debug;      // a struct variant prints with its record's name
  std::string_view type;       // the alternative's type (detail::type_tag), when declared with it
  constexpr VariantDecl alias(std::string_view a) const {
    VariantDecl v = *this;
    v.names.add_alias(a);
    return v;
  }
};

constexpr VariantDecl unit_variant(std::string_view wire, std::string_view debug) {
  return VariantDecl{VariantKind::Unit, detail::Names{wire}, debug, {}};
}
constexpr VariantDecl newtype_variant(std::string_view wire, std::string_view debug) {
  return VariantDecl{VariantKind::Newtype, detail::Names{wire}, debug, {}};
}
// A struct variant is matched to its alternative by the record type A, wherever A stands in the
// variant; so is a unit or newtype variant declared with its alternative's type. Unit and newtype
// variants declared without one take the remaining alternatives in order.
template <class A>
constexpr VariantDecl struct_variant(std::string_view wire) {
  return VariantDecl{VariantKind::Struct, detail::Names{wire}, {}, detail::type_tag<A>()};
}
template <class A>
constexpr VariantDecl unit_variant(std::string_view wire, std::string_view debug) {
  return VariantDecl{VariantKind::Unit, detail::Names{wire}, debug, detail::type_tag<A>()};
}
template <class A>
constexpr VariantDecl newtype_variant(std::string_view wire, std::string_view debug) {
  return VariantDecl{VariantKind::Newtype, detail::Names{wire}, debug, detail::type_tag<A>()};
}

template <class V, size_t N>
struct Tagged {
  std::string_view name;
  std::array<VariantDecl, N> variants;
  EofBeforeTag before_tag = EofBeforeTag::Value;
  constexpr Tagged eof_before_tag(EofBeforeTag e) const {
    Tagged out = *this;
    out.before_tag = e;
    return out;
  }
};

template <class V, class... D>
constexpr Tagged<V, sizeof...(D)> tagged(std::string_view name, D... decls) {
  return Tagged<V, sizeof...(D)>{name, {decls...}, EofBeforeTag::Value};
}

// ---- schema kinds ----

namespace detail {

template <class S>
inline constexpr bool is_record = false;
template <class T, class... F>
inline constexpr bool is_record<Record<T, F...>> = true;
template <class S>
inline constexpr bool is_enumeration = false;
template <class E, size_t N>
inline constexpr bool is_enumeration<Enumeration<E, N>> = true;
template <class S>
inline constexpr bool is_tagged = false;
template <class V, size_t N>
inline constexpr bool is_tagged<Tagged<V, N>> = true;

template <class T>
using schema_t = std::remove_cvref_t<decltype(schema<T>)>;

// The std::variant that a tagged type is (or derives from).
template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) {
  return v;
}

}  // namespace detail

template <class T>
concept RecordType = detail::is_record<detail::schema_t<T>>;
template <class T>
concept EnumerationType = detail::is_enumeration<detail::schema_t<T>>;
template <class T>
concept TaggedType = detail::is_tagged<detail::schema_t<T>>;

}  // namespace wexo::json
