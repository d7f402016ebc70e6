// Records and enumerations declared once, next to their definition, and given reading (object
// and array form, from text and from a Value), both writers, to_value and debug text from that
// one declaration.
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
// Enumerations with data are a std::variant (or a type derived from one) whose alternatives are
// declared in order:
//   struct TabClosed { uint64_t tab; };   // with its own record schema named "TabClosed"
//   using Delta = std::variant<std::monostate, std::string, TabClosed>;
//   template <> inline constexpr auto json::schema<Delta> = json::tagged<Delta>("Delta",
//       json::unit_variant("resync", "Resync"),
//       json::newtype_variant("note", "Note"),
//       json::struct_variant("tab_closed"));      // debug name: the record's name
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
#include "json/codec.h"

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
    if (key == name) return true;
    for (uint8_t i = 0; i < alias_count; ++i)
      if (key == aliases[i]) return true;
    return false;
  }
  constexpr void add_alias(std::string_view a) { aliases[alias_count++] = a; }
};

}  // namespace detail

template <auto Member, class D = detail::NoDefault, class S = detail::NoSkip, class G = detail::NoDebug>
struct Field {
  using Owner = typename detail::member_of<decltype(Member)>::owner;
  using Type = typename detail::member_of<decltype(Member)>::type;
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

template <class T, class... F>
struct Record {
  static_assert((std::is_same_v<typename F::Owner, T> && ...), "every field must be a member of the record");
  static constexpr size_t size = sizeof...(F);
  std::string_view name;
  std::tuple<F...> fields;
};

template <class T, class... F>
constexpr Record<T, F...> record(std::string_view name, F... fields) {
  return Record<T, F...>{name, std::tuple<F...>(fields...)};
}

// ---- enumerations ----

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
};

template <class E, class... C>
constexpr Enumeration<E, sizeof...(C)> enumeration(std::string_view name, C... choices) {
  return Enumeration<E, sizeof...(C)>{name, {choices...}};
}

enum class VariantKind : uint8_t { Unit, Newtype, Struct };

struct VariantDecl {
  VariantKind kind;
  detail::Names names;
  std::string_view debug;  // a struct variant prints with its record's name
  constexpr VariantDecl alias(std::string_view a) const {
    VariantDecl v = *this;
    v.names.add_alias(a);
    return v;
  }
};

constexpr VariantDecl unit_variant(std::string_view wire, std::string_view debug) {
  return VariantDecl{VariantKind::Unit, detail::Names{wire}, debug};
}
constexpr VariantDecl newtype_variant(std::string_view wire, std::string_view debug) {
  return VariantDecl{VariantKind::Newtype, detail::Names{wire}, debug};
}
constexpr VariantDecl struct_variant(std::string_view wire) {
  return VariantDecl{VariantKind::Struct, detail::Names{wire}, {}};
}

template <class V, size_t N>
struct Tagged {
  std::string_view name;
  std::array<VariantDecl, N> variants;
};

template <class V, class... D>
constexpr Tagged<V, sizeof...(D)> tagged(std::string_view name, D... decls) {
  return Tagged<V, sizeof...(D)>{name, {decls...}};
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

}  // namespace detail

template <class T>
concept RecordType = detail::is_record<detail::schema_t<T>>;
template <class T>
concept EnumerationType = detail::is_enumeration<detail::schema_t<T>>;
template <class T>
concept TaggedType = detail::is_tagged<detail::schema_t<T>>;

// How a record is named in messages: "struct Name", or "struct variant Enum::Name" when it is the
// data of an enumeration's variant.
struct RecordLabel {
  std::string_view enum_name;
  std::string_view name;
  size_t fields = 0;
  std::string expecting() const;
  std::string with_length() const;  // "... with 3 elements"
};

namespace detail {

// Calls fn(field) for the field at a runtime index.
template <class Tuple, class Fn>
void at_index(const Tuple& t, size_t idx, Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        size_t i = 0;
        (void)((i++ == idx ? (fn(f), true) : false) || ...);
      },
      t);
}

template <class Tuple>
int find_key(const Tuple& t, std::string_view key) {
  int found = -1;
  std::apply(
      [&](const auto&... f) {
        int i = 0;
        (void)((f.names.matches(key) ? (found = i, true) : (++i, false)) || ...);
      },
      t);
  return found;
}

// Fills the fields that did not appear, in declaration order; the first required one fails.
template <class T, class Tuple, size_t N>
Decoded<void> fill_absent(T& out, const Tuple& fields, const std::bitset<N>& seen) {
  Decoded<void> result;
  std::apply(
      [&](const auto&... f) {
        size_t i = 0;
        (void)((
                   [&] {
                     if (seen[i++]) return false;
                     switch (f.presence) {
                       case Presence::Required: result = decode_fail(missing_field(f.name())); return true;
                       case Presence::Optional: out.*(f.member) = {}; return false;
                       case Presence::Defaulted: out.*(f.member) = f.make_default(); return false;
                     }
                     return false;
                   }() ||
                   ...));
      },
      fields);
  return result;
}

}  // namespace detail

template <RecordType T>
struct RecordCodec {
  static constexpr const auto& S = schema<T>;
  static constexpr size_t N = detail::schema_t<T>::size;

  static RecordLabel label() { return RecordLabel{{}, S.name, N}; }

  static Decoded<T> read(Reader& r, const RecordLabel& label) {
    int c = r.skip_ws();
    if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
    if (c == '{') return detail::in_container<T>(r, [&] { return read_map(r); }, [&] { return r.end_map(); });
    if (c == '[') {
      return detail::in_container<T>(r, [&] { return read_seq(r, label); }, [&] { return r.end_seq(); });
    }
    return decode_fail(r.peek_invalid_type(label.expecting()));
  }

  static Decoded<T> read_map(Reader& r) {
    T out{};
    std::bitset<N> seen;
    bool first = true;
    std::string_view key;
    while (WEXO_TRY(r.next_key(first, key))) {
      int idx = detail::find_key(S.fields, key);
      if (idx < 0) {
        WEXO_TRY_VOID(r.object_colon());
        WEXO_TRY_VOID(r.ignore_value());
        continue;
      }
      WEXO_TRY_VOID(store_member(out, seen, static_cast<size_t>(idx), [&]<class M>() -> Decoded<M> {
        WEXO_TRY_VOID(r.object_colon());
        return Codec<M>::read(r);
      }));
    }
    WEXO_TRY_VOID(detail::fill_absent(out, S.fields, seen));
    return out;
  }

  static Decoded<T> read_seq(Reader& r, const RecordLabel& label) {
    bool first = true;
    return fill_seq(label, [&]<class M>(size_t) -> Decoded<std::optional<M>> {
      if (!WEXO_TRY(r.next_element(first))) return std::optional<M>();
      return std::optional<M>(WEXO_TRY(Codec<M>::read(r)));
    });
  }

  static Decoded<T> from_value(const Value& v, const RecordLabel& label) {
    if (const Object* o = v.as_object()) {
      T out{};
      std::bitset<N> seen;
      for (const auto& [key, member] : *o) {
        int idx = detail::find_key(S.fields, key);
        if (idx < 0) continue;
        WEXO_TRY_VOID(store_member(out, seen, static_cast<size_t>(idx),
                                   [&]<class M>() { return Codec<M>::from_value(member); }));
      }
      WEXO_TRY_VOID(detail::fill_absent(out, S.fields, seen));
      return out;
    }
    if (const Array* a = v.as_array()) {
      T out = WEXO_TRY(fill_seq(label, [&]<class M>(size_t index) -> Decoded<std::optional<M>> {
        if (index >= a->size()) return std::optional<M>();
        return std::optional<M>(WEXO_TRY(Codec<M>::from_value((*a)[index])));
      }));
      if (a->size() > N) return decode_fail(invalid_length(a->size(), "fewer elements in array"));
      return out;
    }
    return decode_fail(invalid_type(Unexpected::of(v), label.expecting()));
  }

  // Reads the member of a key seen in the object form; `read.template operator()<M>()` reads it.
  template <class Read>
  static Decoded<void> store_member(T& out, std::bitset<N>& seen, size_t idx, Read&& read) {
    Decoded<void> step;
    detail::at_index(S.fields, idx, [&](const auto& f) {
      if (seen[idx]) {
        step = decode_fail(duplicate_field(f.name()));
        return;
      }
      seen[idx] = true;
      using M = typename std::remove_cvref_t<decltype(f)>::Type;
      auto v = read.template operator()<M>();
      if (!v) {
        step = decode_fail(std::move(v.error()));
        return;
      }
      out.*(f.member) = std::move(*v);
    });
    return step;
  }

  // The array form: the fields in order, each from `element.template operator()<M>(index)`,
  // which gives none once the array has ended.
  template <class Element>
  static Decoded<T> fill_seq(const RecordLabel& label, Element&& element) {
    T out{};
    Decoded<void> result;
    std::apply(
        [&](const auto&... f) {
          size_t i = 0;
          (void)(([&] {
                   size_t index = i++;
                   using M = typename std::remove_cvref_t<decltype(f)>::Type;
                   auto e = element.template operator()<M>(index);
                   if (!e) {
                     result = decode_fail(std::move(e.error()));
                     return true;
                   }
                   if (*e) {
                     out.*(f.member) = std::move(**e);
                     return false;
                   }
                   if (f.presence == Presence::Defaulted) {
                     out.*(f.member) = f.make_default();
                     return false;
                   }
                   result = decode_fail(invalid_length(index, label.with_length()));
                   return true;
                 }() ||
                 ...));
        },
        S.fields);
    if (!result) return decode_fail(std::move(result.error()));
    return out;
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& m = v.*(f.member);
                if (f.skipped(m)) return;
                w.key(f.name());
                Codec<std::remove_cvref_t<decltype(m)>>::write(w, m);
              }(),
              ...);
        },
        S.fields);
    w.end_object();
  }

  static Value to_value(const T& v) {
    Object o;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& m = v.*(f.member);
                if (!f.skipped(m)) o.insert(std::string(f.name()), json::to_value(m));
              }(),
              ...);
        },
        S.fields);
    return Value(std::move(o));
  }

  static void debug(DebugFormatter& fm, const T& v) {
    auto d = fm.debug_struct(S.name);
    std::apply([&](const auto&... f) { (f.debug(d, v.*(f.member)), ...); }, S.fields);
    d.finish();
  }
};

template <RecordType T>
struct Codec<T> {
  static Decoded<T> read(Reader& r) { return RecordCodec<T>::read(r, RecordCodec<T>::label()); }
  static Decoded<T> from_value(const Value& v) { return RecordCodec<T>::from_value(v, RecordCodec<T>::label()); }
  static void write(Writer& w, const T& v) { RecordCodec<T>::write(w, v); }
  static Value to_value(const T& v) { return RecordCodec<T>::to_value(v); }
};

// ---- externally tagged enumerations ----

namespace detail {

// Every accepted name, in declaration order, aliases after the name they stand for.
template <class Decls>
std::vector<std::string_view> all_names(const Decls& decls) {
  std::vector<std::string_view> out;
  for (const auto& d : decls) {
    out.push_back(d.names.name);
    for (uint8_t i = 0; i < d.names.alias_count; ++i) out.push_back(d.names.aliases[i]);
  }
  return out;
}

template <class Decls>
int find_variant(const Decls& decls, std::string_view name) {
  for (size_t i = 0; i < decls.size(); ++i)
    if (decls[i].names.matches(name)) return static_cast<int>(i);
  return -1;
}

// The variant named by a string at the reader.
template <class Decls>
Decoded<size_t> read_variant_name(Reader& r, const Decls& decls) {
  int c = r.skip_ws();
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  if (c != '"') return decode_fail(r.peek_invalid_type("variant identifier"));
  r.eat();
  std::string_view s = WEXO_TRY(r.parse_string());
  int idx = find_variant(decls, s);
  if (idx < 0) return decode_fail(r.fix(unknown_variant(s, all_names(decls))));
  return static_cast<size_t>(idx);
}

// serde_json's reading of an externally tagged enum. `bare(i)` makes the value of a variant given
// by its name alone; `content(i)` reads the data after "name": in the object form.
template <class T, class Decls, class Bare, class Content>
Decoded<T> read_tagged(Reader& r, const Decls& decls, Bare&& bare, Content&& content) {
  int c = r.skip_ws();
  if (c == '"') {
    size_t idx = WEXO_TRY(read_variant_name(r, decls));
    return bare(idx);
  }
  if (c == '{') {
    WEXO_TRY_VOID(r.enter());
    // The tag is read as an object key: anything but a string there (an empty object aside,
    // which is refused as a missing value) is a key of the wrong type.
    int k = r.skip_ws();
    if (k >= 0 && k != '"' && k != '}') return decode_fail(r.peek_error(msg::kKeyMustBeString));
    size_t idx = WEXO_TRY(read_variant_name(r, decls));
    WEXO_TRY_VOID(r.object_colon());
    T value = WEXO_TRY(content(idx));
    r.leave();
    int e = r.skip_ws();
    if (e == '}') {
      r.eat();
      return value;
    }
    if (e < 0) return decode_fail(r.error(msg::kEofObject));
    return decode_fail(r.error(msg::kExpectedValue));
  }
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  return decode_fail(r.peek_error(msg::kExpectedValue));
}

// The same from a Value: a string, or an object of exactly one member.
template <class T, class Decls, class Bare, class Content>
Decoded<T> tagged_from_value(const Value& v, const Decls& decls, Bare&& bare, Content&& content) {
  if (const std::string* s = v.as_string()) {
    int idx = find_variant(decls, *s);
    if (idx < 0) return decode_fail(unknown_variant(*s, all_names(decls)));
    return bare(static_cast<size_t>(idx));
  }
  if (const Object* o = v.as_object()) {
    if (o->size() != 1) return decode_fail(invalid_value(Unexpected::map(), "map with a single key"));
    const auto& [name, data] = o->at_index(0);
    int idx = find_variant(decls, name);
    if (idx < 0) return decode_fail(unknown_variant(name, all_names(decls)));
    return content(static_cast<size_t>(idx), data);
  }
  return decode_fail(invalid_type(Unexpected::of(v), "string or map"));
}

}  // namespace detail

template <EnumerationType E>
struct Codec<E> {
  static constexpr const auto& S = schema<E>;

  static Decoded<E> read(Reader& r) {
    return detail::read_tagged<E>(
        r, S.choices, [](size_t i) -> Decoded<E> { return S.choices[i].value; },
        [&](size_t i) -> Decoded<E> {
          WEXO_TRY_VOID(r.read_unit());
          return S.choices[i].value;
        });
  }
  static Decoded<E> from_value(const Value& v) {
    return detail::tagged_from_value<E>(
        v, S.choices, [](size_t i) -> Decoded<E> { return S.choices[i].value; },
        [](size_t i, const Value& data) -> Decoded<E> {
          if (!data.is_null()) return decode_fail(invalid_type(Unexpected::of(data), "unit"));
          return S.choices[i].value;
        });
  }
  static const Choice<E>* find(E v) {
    for (const auto& c : S.choices)
      if (c.value == v) return &c;
    return nullptr;
  }
  static void write(Writer& w, E v) {
    const auto* c = find(v);
    w.string(c ? c->names.name : std::string_view());
  }
  static Value to_value(E v) {
    const auto* c = find(v);
    return Value(c ? c->names.name : std::string_view());
  }
  static void debug(DebugFormatter& f, E v) {
    const auto* c = find(v);
    f.write(c ? c->debug : std::string_view("?"));
  }
};

namespace detail {

template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) {
  return v;
}

template <class V>
using variant_of = std::remove_cvref_t<decltype(as_variant(std::declval<const V&>()))>;

// Calls fn(std::integral_constant<size_t, I>) for a runtime index I.
template <size_t N, class Fn>
auto with_index(size_t idx, Fn&& fn) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    using R = decltype(fn(std::integral_constant<size_t, 0>{}));
    std::optional<R> out;
    (void)((idx == I ? (out.emplace(fn(std::integral_constant<size_t, I>{})), true) : false) || ...);
    return std::move(*out);
  }(std::make_index_sequence<N>{});
}

}  // namespace detail

template <TaggedType V>
struct Codec<V> {
  static constexpr const auto& S = schema<V>;
  using Var = detail::variant_of<V>;
  static constexpr size_t N = std::variant_size_v<Var>;
  static_assert(N == S.variants.size(), "declare one variant per alternative, in order");

  template <size_t I>
  using Alt = std::variant_alternative_t<I, Var>;

  template <size_t I>
  static RecordLabel label() {
    return RecordLabel{S.name, schema<Alt<I>>.name, RecordCodec<Alt<I>>::N};
  }

  static Decoded<V> bare(size_t idx) {
    return detail::with_index<N>(idx, [&](auto I) -> Decoded<V> {
      switch (S.variants[I].kind) {
        case VariantKind::Unit:
          if constexpr (std::is_default_constructible_v<Alt<I>>) return V(std::in_place_index<I>);
          break;
        case VariantKind::Newtype: return decode_fail(invalid_type(Unexpected::make(Unexpected::Kind::UnitVariant), "newtype variant"));
        case VariantKind::Struct: return decode_fail(invalid_type(Unexpected::make(Unexpected::Kind::UnitVariant), "struct variant"));
      }
      return decode_fail(std::string("unit variant without a default value"));
    });
  }

  static Decoded<V> read(Reader& r) {
    return detail::read_tagged<V>(r, S.variants, bare, [&](size_t idx) {
      return detail::with_index<N>(idx, [&](auto I) -> Decoded<V> {
        using A = Alt<I>;
        switch (S.variants[I].kind) {
          case VariantKind::Unit:
            WEXO_TRY_VOID(r.read_unit());
            if constexpr (std::is_default_constructible_v<A>) return V(std::in_place_index<I>);
            break;
          case VariantKind::Newtype: return V(std::in_place_index<I>, WEXO_TRY(Codec<A>::read(r)));
          case VariantKind::Struct:
            if constexpr (RecordType<A>) return V(std::in_place_index<I>, WEXO_TRY(RecordCodec<A>::read(r, label<I>())));
            break;
        }
        return decode_fail(std::string("variant declared with the wrong kind"));
      });
    });
  }

  static Decoded<V> from_value(const Value& v) {
    return detail::tagged_from_value<V>(v, S.variants, bare, [](size_t idx, const Value& data) {
      return detail::with_index<N>(idx, [&](auto I) -> Decoded<V> {
        using A = Alt<I>;
        switch (S.variants[I].kind) {
          case VariantKind::Unit:
            if (!data.is_null()) return decode_fail(invalid_type(Unexpected::of(data), "unit"));
            if constexpr (std::is_default_constructible_v<A>) return V(std::in_place_index<I>);
            break;
          case VariantKind::Newtype: return V(std::in_place_index<I>, WEXO_TRY(Codec<A>::from_value(data)));
          case VariantKind::Struct:
            if constexpr (RecordType<A>) {
              if (!data.is_object()) return decode_fail(invalid_type(Unexpected::of(data), "struct variant"));
              return V(std::in_place_index<I>, WEXO_TRY(RecordCodec<A>::from_value(data, label<I>())));
            }
            break;
        }
        return decode_fail(std::string("variant declared with the wrong kind"));
      });
    });
  }

  static void write(Writer& w, const V& v) {
    const Var& var = v;
    detail::with_index<N>(var.index(), [&](auto I) {
      const auto& decl = S.variants[I];
      if (decl.kind == VariantKind::Unit) {
        w.string(decl.names.name);
        return 0;
      }
      w.begin_object();
      w.key(decl.names.name);
      Codec<Alt<I>>::write(w, std::get<I>(var));
      w.end_object();
      return 0;
    });
  }

  static Value to_value(const V& v) {
    const Var& var = v;
    return detail::with_index<N>(var.index(), [&](auto I) {
      const auto& decl = S.variants[I];
      if (decl.kind == VariantKind::Unit) return Value(decl.names.name);
      Object o;
      o.insert(std::string(decl.names.name), json::to_value(std::get<I>(var)));
      return Value(std::move(o));
    });
  }

  static void debug(DebugFormatter& f, const V& v) {
    const Var& var = v;
    detail::with_index<N>(var.index(), [&](auto I) {
      const auto& decl = S.variants[I];
      switch (decl.kind) {
        case VariantKind::Unit: f.write(decl.debug); break;
        case VariantKind::Newtype:
          if constexpr (Debuggable<Alt<I>>) f.debug_tuple(decl.debug).field(std::get<I>(var)).finish();
          break;
        case VariantKind::Struct:
          if constexpr (Debuggable<Alt<I>>) f.value(std::get<I>(var));
          break;
      }
      return 0;
    });
  }
};

}  // namespace wexo::json

namespace wexo {

template <json::RecordType T>
struct Debug<T> {
  static void fmt(DebugFormatter& f, const T& v) { json::RecordCodec<T>::debug(f, v); }
};
template <json::EnumerationType T>
struct Debug<T> {
  static void fmt(DebugFormatter& f, const T& v) { json::Codec<T>::debug(f, v); }
};
template <json::TaggedType T>
struct Debug<T> {
  static void fmt(DebugFormatter& f, const T& v) { json::Codec<T>::debug(f, v); }
};

}  // namespace wexo
