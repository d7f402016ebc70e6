// The codec engine of records, enumerations and tagged variants declared with json/schema.h.
//
// A header declares a type's schema and then WEXO_JSON_DECLARE(Type) (json/declare.h): users of
// the type see only the codec's declarations. One .cc file of the family includes this engine and
// says WEXO_JSON_DEFINE(Type) once, so the engine is instantiated for the type in that file only.
// A type declared without WEXO_JSON_DECLARE (a test's own record, say) gets its codec from the
// partial specialisations at the end of this file wherever it is used.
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
#include "json/declare.h"
#include "json/schema.h"

namespace wexo::json {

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
                       case Presence::Optional: out.*(f.member) = f.make_default(); return false;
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

constexpr std::string_view eof_text(EofBeforeTag e) {
  return e == EofBeforeTag::Object ? msg::kEofObject : msg::kEofValue;
}

// serde_json's reading of an externally tagged enum. `bare(i)` makes the value of a variant given
// by its name alone; `content(i)` reads the data after "name": in the object form; `before_tag`
// words the end of input right after the opening brace.
template <class T, class Decls, class Bare, class Content>
Decoded<T> read_tagged(Reader& r, const Decls& decls, Bare&& bare, Content&& content,
                       EofBeforeTag before_tag = EofBeforeTag::Value) {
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
    if (k < 0) return decode_fail(r.peek_error(eof_text(before_tag)));
    if (k != '"' && k != '}') return decode_fail(r.peek_error(msg::kKeyMustBeString));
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
struct EnumCodec {
  static constexpr const auto& S = schema<E>;

  static Decoded<E> read(Reader& r) {
    return detail::read_tagged<E>(
        r, S.choices, [](size_t i) -> Decoded<E> { return S.choices[i].value; },
        [&](size_t i) -> Decoded<E> {
          WEXO_TRY_VOID(r.read_unit());
          return S.choices[i].value;
        },
        S.before_tag);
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
struct TaggedCodec {
  static constexpr const auto& S = schema<V>;
  using Var = detail::variant_of<V>;
  static constexpr size_t N = std::variant_size_v<Var>;
  static_assert(N == S.variants.size(), "declare one variant per alternative");

  template <size_t I>
  using Alt = std::variant_alternative_t<I, Var>;

  // The declaration of each alternative: a struct variant by its type, the others in order.
  static constexpr std::array<size_t, N> kDeclOfAlt = [] {
    std::array<std::string_view, N> tags = []<size_t... I>(std::index_sequence<I...>) {
      return std::array<std::string_view, N>{detail::type_tag<Alt<I>>()...};
    }(std::make_index_sequence<N>{});
    std::array<size_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
      out[i] = N;
      for (size_t d = 0; d < N; ++d)
        if (S.variants[d].kind == VariantKind::Struct && S.variants[d].type == tags[i]) out[i] = d;
    }
    size_t next = 0;
    for (size_t i = 0; i < N; ++i) {
      if (out[i] != N) continue;
      while (next < N && S.variants[next].kind == VariantKind::Struct) ++next;
      if (next < N) out[i] = next++;
    }
    return out;
  }();
  static constexpr std::array<size_t, N> kAltOfDecl = [] {
    std::array<size_t, N> out{};
    for (size_t d = 0; d < N; ++d) out[d] = N;
    for (size_t i = 0; i < N; ++i)
      if (kDeclOfAlt[i] < N) out[kDeclOfAlt[i]] = i;
    return out;
  }();
  static_assert(
      [] {
        for (size_t i = 0; i < N; ++i)
          if (kDeclOfAlt[i] >= N || kAltOfDecl[i] >= N) return false;
        return true;
      }(),
      "every struct variant names the record type of one alternative, and the unit and newtype "
      "variants are as many as the remaining alternatives");

  static constexpr const VariantDecl& decl(size_t alt) { return S.variants[kDeclOfAlt[alt]]; }

  template <size_t I>
  static RecordLabel label() {
    return RecordLabel{S.name, schema<Alt<I>>.name, RecordCodec<Alt<I>>::N};
  }

  static Decoded<V> bare(size_t idx) {
    return detail::with_index<N>(kAltOfDecl[idx], [&](auto I) -> Decoded<V> {
      switch (decl(I).kind) {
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
      return detail::with_index<N>(kAltOfDecl[idx], [&](auto I) -> Decoded<V> {
        using A = Alt<I>;
        switch (decl(I).kind) {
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
    }, S.before_tag);
  }

  static Decoded<V> from_value(const Value& v) {
    return detail::tagged_from_value<V>(v, S.variants, bare, [](size_t idx, const Value& data) {
      return detail::with_index<N>(kAltOfDecl[idx], [&](auto I) -> Decoded<V> {
        using A = Alt<I>;
        switch (decl(I).kind) {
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
      const VariantDecl& d = decl(I);
      if (d.kind == VariantKind::Unit) {
        w.string(d.names.name);
        return 0;
      }
      w.begin_object();
      w.key(d.names.name);
      Codec<Alt<I>>::write(w, std::get<I>(var));
      w.end_object();
      return 0;
    });
  }

  static Value to_value(const V& v) {
    const Var& var = v;
    return detail::with_index<N>(var.index(), [&](auto I) {
      const VariantDecl& d = decl(I);
      if (d.kind == VariantKind::Unit) return Value(d.names.name);
      Object o;
      o.insert(std::string(d.names.name), json::to_value(std::get<I>(var)));
      return Value(std::move(o));
    });
  }

  static void debug(DebugFormatter& f, const V& v) {
    const Var& var = v;
    detail::with_index<N>(var.index(), [&](auto I) {
      const VariantDecl& d = decl(I);
      switch (d.kind) {
        case VariantKind::Unit: f.write(d.debug); break;
        case VariantKind::Newtype:
          if constexpr (Debuggable<Alt<I>>) f.debug_tuple(d.debug).field(std::get<I>(var)).finish();
          break;
        case VariantKind::Struct:
          if constexpr (Debuggable<Alt<I>>) f.value(std::get<I>(var));
          break;
      }
      return 0;
    });
  }
};

namespace detail {

// The engine's codec of a declared type, whichever kind its schema is.
template <class T>
struct Impl;
template <RecordType T>
struct Impl<T> {
  static Decoded<T> read(Reader& r) { return RecordCodec<T>::read(r, RecordCodec<T>::label()); }
  static Decoded<T> from_value(const Value& v) { return RecordCodec<T>::from_value(v, RecordCodec<T>::label()); }
  static void write(Writer& w, const T& v) { RecordCodec<T>::write(w, v); }
  static Value to_value(const T& v) { return RecordCodec<T>::to_value(v); }
  static void debug(DebugFormatter& f, const T& v) { RecordCodec<T>::debug(f, v); }
};
template <EnumerationType T>
struct Impl<T> : EnumCodec<T> {};
template <TaggedType T>
struct Impl<T> : TaggedCodec<T> {};

template <class T>
concept Declared = RecordType<T> || EnumerationType<T> || TaggedType<T>;

}  // namespace detail

// Types declared without WEXO_JSON_DECLARE: the engine inline, wherever they are used.
template <detail::Declared T>
struct Codec<T> {
  static Decoded<T> read(Reader& r) { return detail::Impl<T>::read(r); }
  static Decoded<T> from_value(const Value& v) { return detail::Impl<T>::from_value(v); }
  static void write(Writer& w, const T& v) { detail::Impl<T>::write(w, v); }
  static Value to_value(const T& v) { return detail::Impl<T>::to_value(v); }
};

}  // namespace wexo::json

namespace wexo {

template <json::detail::Declared T>
struct Debug<T> {
  static void fmt(DebugFormatter& f, const T& v) { json::detail::Impl<T>::debug(f, v); }
};

}  // namespace wexo

// Instantiates the engine for a type declared with WEXO_JSON_DECLARE, once, in one .cc file.
// Say it at global scope with the type's name as seen from namespace wexo::json.
#define WEXO_JSON_DEFINE(...)                                                                      \
  namespace wexo::json {                                                                           \
  Decoded<__VA_ARGS__> Codec<__VA_ARGS__>::read(Reader& r) { return detail::Impl<__VA_ARGS__>::read(r); } \
  Decoded<__VA_ARGS__> Codec<__VA_ARGS__>::from_value(const Value& v) {                          \
    return detail::Impl<__VA_ARGS__>::from_value(v);                                             \
  }                                                                                              \
  void Codec<__VA_ARGS__>::write(Writer& w, const __VA_ARGS__& v) { detail::Impl<__VA_ARGS__>::write(w, v); } \
  Value Codec<__VA_ARGS__>::to_value(const __VA_ARGS__& v) { return detail::Impl<__VA_ARGS__>::to_value(v); } \
  }                                                                                              \
  namespace wexo {                                                                               \
  void Debug<__VA_ARGS__>::fmt(DebugFormatter& f, const __VA_ARGS__& v) {                          \
    json::detail::Impl<__VA_ARGS__>::debug(f, v);                                                \
  }                                                                                              \
  }                                                                                              \
  static_assert(true)
