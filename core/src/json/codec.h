// How a C++ type is read from JSON text, read from a Value, written and turned into a Value.
//
// A type takes part through a specialisation of `json::Codec<T>` with
//   static Decoded<T> read(Reader& r);            // r at the value, white space not yet skipped
//   static Decoded<T> from_value(const Value& v);
//   static void write(Writer& w, const T& v);
//   static Value to_value(const T& v);            // optional: defaults to writing and re-reading
// Records and enumerations get theirs from their declarations (json/record.h); the standard
// types below have theirs here. Decoders report failures worded as serde does, and leave
// positioning to the reader: a positionless DecodeError gets the reader's position when it
// leaves the enclosing array, object or scalar. A hand-written decoder that rejects a scalar it
// has just read returns `r.fix(error)`, so that the position points right after that scalar, as
// for the built-in types. Specialise Codec in namespace wexo::json; debug text comes from a
// specialisation of wexo::Debug<T> (base/debug.h).
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/box.h"
#include "base/debug.h"
#include "base/error.h"
#include "json/memory_cost.h"
#include "json/ordered_map.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace wexo::json {

template <class T>
struct Codec;

template <class T>
concept Codable = requires(Reader& r, const Value& v, Writer& w, const T& t) {
  { Codec<T>::read(r) } -> std::same_as<Decoded<T>>;
  { Codec<T>::from_value(v) } -> std::same_as<Decoded<T>>;
  Codec<T>::write(w, t);
};

template <Codable T>
std::string to_string(const T& v) {
  std::string out;
  Writer w(out, false);
  Codec<T>::write(w, v);
  return out;
}

template <Codable T>
std::string to_string_pretty(const T& v) {
  std::string out;
  Writer w(out, true);
  Codec<T>::write(w, v);
  return out;
}

template <Codable T>
Value to_value(const T& v) {
  if constexpr (requires { { Codec<T>::to_value(v) } -> std::same_as<Value>; }) {
    return Codec<T>::to_value(v);
  } else {
    // Written text always reads back.
    return *parse_decoded(to_string(v));
  }
}

// Reads one value of type T at the reader (hand-written codecs use this for their parts).
template <Codable T>
Decoded<T> read(Reader& r) {
  return Codec<T>::read(r);
}

namespace detail {

// A read value moved into its place, or its failure.
template <class T>
Decoded<void> move_into(Decoded<T>&& v, T& out) {
  if (!v) return decode_fail(std::move(v.error()));
  out = std::move(*v);
  return {};
}

}  // namespace detail

// Reads one value of type T at the reader into `out`, replacing what it held: in place where T's
// codec has a `read_into` (records, strings, lists and holders of them), which spares moving the
// value from the result into its place; otherwise by moving the read value in.
template <Codable T>
Decoded<void> read_into(Reader& r, T& out) {
  if constexpr (requires { Codec<T>::read_into(r, out); }) {
    return Codec<T>::read_into(r, out);
  } else {
    return detail::move_into(Codec<T>::read(r), out);
  }
}

// Decodes a whole text: one value, then only white space. With `memory_limit`, the value may take
// that many bytes of memory at most (Reader::charge), its own object aside.
template <Codable T>
Decoded<T> from_str_decoded(std::string_view text, size_t memory_limit = Reader::kNoMemoryLimit) {
  Reader r(text, memory_limit);
  return r.whole(Codec<T>::read(r));
}

template <Codable T>
wexo::Result<T> from_str(std::string_view text, size_t memory_limit = Reader::kNoMemoryLimit) {
  auto v = from_str_decoded<T>(text, memory_limit);
  if (!v) return fail(v.error().to_error());
  return std::move(*v);
}

template <Codable T>
wexo::Result<T> from_value(const Value& value) {
  auto v = Codec<T>::from_value(value);
  if (!v) return fail(v.error().to_error());
  return std::move(*v);
}

// ---- scalars ----

template <>
struct Codec<bool> {
  static Decoded<bool> read(Reader& r) { return r.read_bool(); }
  static Decoded<bool> from_value(const Value& v) {
    if (auto* b = v.as_bool()) return *b;
    return decode_fail(invalid_type(Unexpected::of(v), "a boolean"));
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Value to_value(bool v) { return Value(v); }
};

namespace detail {

template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// A number converted to an integer type, or serde's complaint.
template <class I>
Decoded<I> int_from(const Number& n) {
  constexpr auto name = int_name<I>();
  switch (n.kind()) {
    case Number::Kind::U64: {
      uint64_t u = n.raw_u64();
      if (u <= static_cast<uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(u);
      return decode_fail(invalid_value(Unexpected::unsigned_(u), name));
    }
    case Number::Kind::I64: {
      int64_t i = n.raw_i64();
      if constexpr (std::is_signed_v<I>) {
        if (i >= static_cast<int64_t>(std::numeric_limits<I>::min())) return static_cast<I>(i);
      }
      return decode_fail(invalid_value(Unexpected::signed_(i), name));
    }
    case Number::Kind::F64: break;
  }
  return decode_fail(invalid_type(Unexpected::float_(n.raw_f64()), name));
}

// A number converted to a float type. An integer converts straight to it, correctly rounded: by
// way of a double, a 32-bit float could round twice.
template <class F>
F float_from(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::U64: return static_cast<F>(n.raw_u64());
    case Number::Kind::I64: return static_cast<F>(n.raw_i64());
    case Number::Kind::F64: break;
  }
  return static_cast<F>(n.raw_f64());
}

}  // namespace detail

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static Decoded<I> read(Reader& r) {
    Number n = WEXO_TRY(r.read_number(detail::int_name<I>()));
    auto v = detail::int_from<I>(n);
    if (!v) return decode_fail(r.fix(std::move(v.error())));
    return v;
  }
  static Decoded<I> from_value(const Value& v) {
    if (auto* n = v.as_number()) return detail::int_from<I>(*n);
    return decode_fail(invalid_type(Unexpected::of(v), detail::int_name<I>()));
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
  static Value to_value(I v) { return Value(v); }
};

template <class F>
  requires std::is_floating_point_v<F>
struct Codec<F> {
  static constexpr std::string_view kName = sizeof(F) == 4 ? "f32" : "f64";
  static Decoded<F> read(Reader& r) { return detail::float_from<F>(WEXO_TRY(r.read_number(kName))); }
  static Decoded<F> from_value(const Value& v) {
    if (auto* n = v.as_number()) return detail::float_from<F>(*n);
    return decode_fail(invalid_type(Unexpected::of(v), kName));
  }
  static void write(Writer& w, F v) {
    if constexpr (sizeof(F) == 4) {
      w.f32(v);
    } else {
      w.f64(static_cast<double>(v));
    }
  }
  // A 32-bit float is held widened exactly.
  static Value to_value(F v) { return Value(static_cast<double>(v)); }
};

template <>
struct Codec<std::string> {
  static Decoded<std::string> read(Reader& r) {
    std::string_view s = WEXO_TRY(r.read_str());
    WEXO_TRY_VOID(r.charge(detail::text_cost(s.size())));
    return std::string(s);
  }
  static Decoded<void> read_into(Reader& r, std::string& out) {
    std::string_view s = WEXO_TRY(r.read_str());
    if (s.size() > out.capacity()) WEXO_TRY_VOID(r.charge(detail::text_cost(s.size())));
    out.assign(s);
    return {};
  }
  static Decoded<std::string> from_value(const Value& v) {
    if (auto s = v.as_string()) return std::string(*s);
    return decode_fail(invalid_type(Unexpected::of(v), "a string"));
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<Value> {
  static Decoded<Value> read(Reader& r) { return r.read_value(); }
  static Decoded<Value> from_value(const Value& v) { return v; }
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
};

// The unit value: null.
template <>
struct Codec<std::monostate> {
  static Decoded<std::monostate> read(Reader& r) {
    WEXO_TRY_VOID(r.read_unit());
    return std::monostate{};
  }
  static Decoded<std::monostate> from_value(const Value& v) {
    if (v.is_null()) return std::monostate{};
    return decode_fail(invalid_type(Unexpected::of(v), "unit"));
  }
  static void write(Writer& w, std::monostate) { w.null(); }
  static Value to_value(std::monostate) { return Value(); }
};

// ---- containers ----

namespace detail {

// serde_json's shape of reading an array or object: step in, let the body read, step out, then
// report the body's failure first and position whatever has no position yet.
template <class T, class Body, class End>
Decoded<T> in_container(Reader& r, Body&& body, End&& end) {
  WEXO_TRY_VOID(r.enter());
  Decoded<T> ret = body();
  r.leave();
  auto closed = end();
  if (!ret) return decode_fail(r.fix(std::move(ret.error())));
  if (!closed) return decode_fail(r.fix(std::move(closed.error())));
  return ret;
}

template <class T, class Elem>
Decoded<T> read_seq(Reader& r, std::string_view expected, Elem&& elem) {
  int c = r.skip_ws();
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  if (c != '[') return decode_fail(r.peek_invalid_type(expected));
  return in_container<T>(r, [&] { return elem(); }, [&] { return r.end_seq(); });
}

}  // namespace detail

template <Codable T>
struct Codec<std::vector<T>> {
  static Decoded<std::vector<T>> read(Reader& r) {
    std::vector<T> out;
    WEXO_TRY_VOID(read_into(r, out));
    return out;
  }
  // Each element is read in its place at the end of the list; the room the list gains is charged
  // as it grows, the elements' own memory by their codecs.
  static Decoded<void> read_into(Reader& r, std::vector<T>& out) {
    out.clear();
    return detail::read_seq<void>(r, "a sequence", [&]() -> Decoded<void> {
      bool first = true;
      while (WEXO_TRY(r.next_element(first))) {
        if (out.size() == out.capacity()) WEXO_TRY_VOID(r.charge(detail::growth_cost(out.capacity(), sizeof(T))));
        if constexpr (std::is_default_constructible_v<T>) {
          WEXO_TRY_VOID(json::read_into(r, out.emplace_back()));
        } else {
          out.push_back(WEXO_TRY(Codec<T>::read(r)));
        }
      }
      return {};
    });
  }
  static Decoded<std::vector<T>> from_value(const Value& v) {
    auto* a = v.as_array();
    if (!a) return decode_fail(invalid_type(Unexpected::of(v), "a sequence"));
    std::vector<T> out;
    out.reserve(a->size());
    for (const Value& e : *a) out.push_back(WEXO_TRY(Codec<T>::from_value(e)));
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static Value to_value(const std::vector<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const T& e : v) a.push_back(json::to_value(e));
    return Value(std::move(a));
  }
};

namespace detail {

// A holder of at most one value: how to fill one, and what it takes beyond the value (a block
// of its own for a pointer). Empty holders read and write as null.
template <class H>
struct Holder;
template <class T>
struct Holder<std::optional<T>> {
  using Type = T;
  static constexpr std::size_t kCost = 0;
  static std::optional<T> make(T v) { return std::optional<T>(std::move(v)); }
};
template <class T>
struct Holder<std::unique_ptr<T>> {
  using Type = T;
  static constexpr std::size_t kCost = block(sizeof(T));
  static std::unique_ptr<T> make(T v) { return std::make_unique<T>(std::move(v)); }
};
template <class T>
struct Holder<Boxed<T>> {
  using Type = T;
  static constexpr std::size_t kCost = block(sizeof(T));
  static Boxed<T> make(T v) { return Boxed<T>(std::move(v)); }
};

// Null or the held value.
template <class H>
struct NullOrCodec {
  using T = typename Holder<H>::Type;
  static Decoded<H> read(Reader& r) {
    if (WEXO_TRY(r.read_null())) return H();
    WEXO_TRY_VOID(r.charge(Holder<H>::kCost));
    return Holder<H>::make(WEXO_TRY(Codec<T>::read(r)));
  }
  static Decoded<void> read_into(Reader& r, H& out)
    requires(std::is_same_v<H, std::optional<T>> && std::is_default_constructible_v<T>)
  {
    if (WEXO_TRY(r.read_null())) {
      out.reset();
      return {};
    }
    return json::read_into(r, out.emplace());
  }
  static Decoded<H> from_value(const Value& v) {
    if (v.is_null()) return H();
    return Holder<H>::make(WEXO_TRY(Codec<T>::from_value(v)));
  }
  static void write(Writer& w, const H& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static Value to_value(const H& v) { return v ? json::to_value(*v) : Value(); }
};

}  // namespace detail

template <Codable T>
struct Codec<std::optional<T>> : detail::NullOrCodec<std::optional<T>> {};
// A boxed value (recursive records): null is the empty box.
template <Codable T>
struct Codec<std::unique_ptr<T>> : detail::NullOrCodec<std::unique_ptr<T>> {};
template <class T>
struct Codec<Boxed<T>> : detail::NullOrCodec<Boxed<T>> {};
// A value held out of line reads and writes as the value.
template <class T>
struct Codec<Indirect<T>> {
  static Decoded<Indirect<T>> read(Reader& r) {
    WEXO_TRY_VOID(r.charge(detail::block(sizeof(T))));
    return Indirect<T>(WEXO_TRY(Codec<T>::read(r)));
  }
  static Decoded<Indirect<T>> from_value(const Value& v) { return Indirect<T>(WEXO_TRY(Codec<T>::from_value(v))); }
  static void write(Writer& w, const Indirect<T>& v) { Codec<T>::write(w, *v); }
  static Value to_value(const Indirect<T>& v) { return json::to_value(*v); }
};

// Tuples and pairs: fixed-length arrays.
namespace detail {

// The elements in order, each from `element.template operator()<E>(index)`, which gives none
// once the array has ended.
template <class Tup, class Element, size_t... I>
Decoded<Tup> fill_tuple(std::string_view expected, Element&& element, std::index_sequence<I...>) {
  Tup out;
  Decoded<void> result;
  (void)(([&] {
           auto e = element.template operator()<std::tuple_element_t<I, Tup>>(I);
           if (e && !*e) e = decode_fail(invalid_length(I, expected));
           if (!e) {
             result = decode_fail(std::move(e.error()));
             return true;
           }
           std::get<I>(out) = std::move(**e);
           return false;
         }() ||
         ...));
  if (!result) return decode_fail(std::move(result.error()));
  return out;
}

template <class Tup>
struct TupleCodec {
  static constexpr size_t N = std::tuple_size_v<Tup>;
  static const std::string& expected() {
    static const std::string text = "a tuple of size " + std::to_string(N);
    return text;
  }
  static Decoded<Tup> read(Reader& r) {
    const std::string& exp = expected();
    return read_seq<Tup>(r, exp, [&] {
      bool first = true;
      return fill_tuple<Tup>(
          exp,
          [&]<class E>(size_t) -> Decoded<std::optional<E>> {
            if (!WEXO_TRY(r.next_element(first))) return std::optional<E>();
            return std::optional<E>(WEXO_TRY(Codec<E>::read(r)));
          },
          std::make_index_sequence<N>{});
    });
  }
  static Decoded<Tup> from_value(const Value& v) {
    const Array* a = v.as_array();
    if (!a) return decode_fail(invalid_type(Unexpected::of(v), expected()));
    Tup out = WEXO_TRY(fill_tuple<Tup>(
        expected(),
        [&]<class E>(size_t i) -> Decoded<std::optional<E>> {
          if (i >= a->size()) return std::optional<E>();
          return std::optional<E>(WEXO_TRY(Codec<E>::from_value((*a)[i])));
        },
        std::make_index_sequence<N>{}));
    if (a->size() > N) return decode_fail(invalid_length(a->size(), "fewer elements in array"));
    return out;
  }
  static void write(Writer& w, const Tup& t) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::remove_cvref_t<decltype(e)>>::write(w, e), ...); }, t);
    w.end_array();
  }
  static Value to_value(const Tup& t) {
    Array a;
    std::apply([&](const auto&... e) { (a.push_back(json::to_value(e)), ...); }, t);
    return Value(std::move(a));
  }
};

}  // namespace detail

template <Codable... A>
struct Codec<std::tuple<A...>> : detail::TupleCodec<std::tuple<A...>> {};
template <Codable A, Codable B>
struct Codec<std::pair<A, B>> : detail::TupleCodec<std::pair<A, B>> {};

namespace detail {

// What one more entry of a map keyed by text takes beside its value's own memory: a tree map's
// node or a hash map's, or an ordered map's place in its list and its text key.
template <class M>
struct MapEntry {
  static std::size_t cost(std::size_t key) {
    if constexpr (requires { typename M::hasher; }) {
      return hash_node_cost(sizeof(typename M::value_type)) + text_cost(key);
    } else if constexpr (requires { typename M::key_compare; }) {
      return map_node_cost(sizeof(typename M::value_type)) + text_cost(key);
    } else {
      // A list of entries, grown by doubling (counted at twice an entry), and past a few entries
      // an index that holds the key again.
      return 2 * sizeof(typename M::Entry) + hash_node_cost(sizeof(std::pair<std::string, std::size_t>)) +
             2 * text_cost(key);
    }
  }
};

// Maps keyed by text; a key given twice keeps its last value.
template <class M, class T>
struct MapCodec {
  static void put(M& m, std::string key, T value) {
    if constexpr (requires { m.insert_or_assign(std::move(key), std::move(value)); }) {
      m.insert_or_assign(std::move(key), std::move(value));
    } else {
      m.insert(std::move(key), std::move(value));
    }
  }
  static Decoded<M> read(Reader& r) {
    int c = r.skip_ws();
    if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
    if (c != '{') return decode_fail(r.peek_invalid_type("a map"));
    return in_container<M>(
        r,
        [&]() -> Decoded<M> {
          M out;
          bool first = true;
          std::string_view key;
          while (WEXO_TRY(r.next_key(first, key))) {
            WEXO_TRY_VOID(r.charge(MapEntry<M>::cost(key.size())));
            std::string k(key);
            WEXO_TRY_VOID(r.object_colon());
            put(out, std::move(k), WEXO_TRY(Codec<T>::read(r)));
          }
          return out;
        },
        [&] { return r.end_map(); });
  }
  static Decoded<M> from_value(const Value& v) {
    auto* o = v.as_object();
    if (!o) return decode_fail(invalid_type(Unexpected::of(v), "a map"));
    M out;
    for (const auto& [k, e] : *o) put(out, std::string(k), WEXO_TRY(Codec<T>::from_value(e)));
    return out;
  }
  static void write(Writer& w, const M& m) {
    w.begin_object();
    for (const auto& [k, e] : m) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static Value to_value(const M& m) {
    Object o;
    for (const auto& [k, e] : m) o.insert(k, json::to_value(e));
    return Value(std::move(o));
  }
};

}  // namespace detail

template <Codable T>
struct Codec<std::map<std::string, T>> : detail::MapCodec<std::map<std::string, T>, T> {};
template <Codable T>
struct Codec<OrderedMap<T>> : detail::MapCodec<OrderedMap<T>, T> {};

}  // namespace wexo::json

namespace wexo {

// serde_json's debug text of a Value: Null, Bool(true), Number(1), String("a"), Array [...],
// Object {...}.
template <>
struct Debug<json::Number> {
  static void fmt(DebugFormatter& f, const json::Number& n);
};
template <>
struct Debug<json::Value> {
  static void fmt(DebugFormatter& f, const json::Value& v);
};

template <Debuggable T>
struct Debug<json::OrderedMap<T>> {
  static void fmt(DebugFormatter& f, const json::OrderedMap<T>& m) {
    auto d = f.debug_map();
    for (const auto& [k, v] : m) d.entry(k, v);
    d.finish();
  }
};

}  // namespace wexo
