// The codec engine of records, enumerations and tagged variants declared with json/schema.h.
//
// A header declares a type's schema and then WEXO_JSON_DECLARE(Type) (json/declare.h): users of
// the type see only the codec's declarations. One .cc file of the family includes this engine and
// says WEXO_JSON_DEFINE(Type) once, so the engine is instantiated for the type in that file only.
// A type declared without WEXO_JSON_DECLARE (a test's own record, say) gets its codec from the
// partial specialisations at the end of this file wherever it is used.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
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
#include "base/flat_variant.h"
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

// The engine works on records and tagged variants through tables of small functions: the loops
// that read, write and print them (record.cc) are compiled once. A field's table entry holds
// functions of its member's type, shared by every field of that type, and the loops find the
// member at its offset in the record; only a field with its own default, skip test or debug text
// has functions of its own.

// One field of a record. Reading, writing and printing have a table each, so that a type is only
// asked for what its users do with it. `member` is the address of the field's member.
struct FieldReadOps {
  Names names;
  Presence presence;
  Decoded<void> (*read)(Reader& r, void* member);
  Decoded<void> (*from_value)(const Value& v, void* member);
  void (*make_default)(void* member);
};
struct FieldWriteOps {
  std::string_view name;
  bool (*skipped)(const void* member);  // null: always written
  void (*write)(Writer& w, const void* member);
  Value (*to_value)(const void* member);
};
struct FieldDebugOps {
  std::string_view name;
  void (*debug)(DebugStruct& d, std::string_view name, const void* member);
};

// A record's table, built at compile time. The members' offsets are not constants (a pointer to
// data member does not convert to one), so the table holds the function that gives them.
template <class Ops>
struct FieldTable {
  const Ops* fields;
  const std::ptrdiff_t* (*offsets)();  // of each field's member in the record
  size_t count;
  bool distinct_names = false;  // reading: no key is accepted by two fields
};

// Whether no key is accepted by two of the fields.
template <size_t N>
constexpr bool names_distinct(const std::array<FieldReadOps, N>& fields) {
  for (size_t i = 0; i < N; ++i) {
    const Names& n = fields[i].names;
    for (size_t j = i + 1; j < N; ++j) {
      const Names& m = fields[j].names;
      if (m.matches(n.name)) return false;
      for (uint8_t a = 0; a < n.alias_count; ++a)
        if (m.matches(n.aliases[a])) return false;
    }
  }
  return true;
}

// `out` is a value-initialised record; the fields read are stored into it, the absent ones take
// their defaults.
Decoded<void> read_record(Reader& r, const FieldTable<FieldReadOps>& ops, const RecordLabel& label, void* out);
Decoded<void> record_from_value(const Value& v, const FieldTable<FieldReadOps>& ops, const RecordLabel& label,
                                void* out);
void write_record(Writer& w, const FieldTable<FieldWriteOps>& ops, const void* record);
Value record_to_value(const FieldTable<FieldWriteOps>& ops, const void* record);
void debug_record(DebugFormatter& f, std::string_view name, const FieldTable<FieldDebugOps>& ops, const void* record);

// The operations on a member of type M, shared by every field of that type.
template <class M>
struct MemberOpsOf {
  static M& at(void* m) { return *static_cast<M*>(m); }
  static const M& at(const void* m) { return *static_cast<const M*>(m); }

  static Decoded<void> read(Reader& r, void* m) { return json::read_into(r, at(m)); }
  static Decoded<void> from_value(const Value& v, void* m) {
    auto d = Codec<M>::from_value(v);
    if (!d) return decode_fail(std::move(d.error()));
    at(m) = std::move(*d);
    return {};
  }
  static void value_init(void* m) { at(m) = M{}; }
  static bool empty(const void* m) { return is_empty_value(at(m)); }
  static void write(Writer& w, const void* m) { Codec<M>::write(w, at(m)); }
  static Value to_value(const void* m) { return json::to_value(at(m)); }
  static void debug(DebugStruct& d, std::string_view name, const void* m) { d.field(name, at(m)); }
  static void print(DebugFormatter& f, const void* m) { f.value(at(m)); }
};

}  // namespace detail
}  // namespace wexo::json

// The member types that most records hold, given to X one by one: their operations are declared
// here and compiled once, in record.cc.
#define WEXO_JSON_COMMON_MEMBERS(X)   \
  X(bool);                            \
  X(std::uint16_t);                   \
  X(std::uint32_t);                   \
  X(std::uint64_t);                   \
  X(float);                           \
  X(std::string);                     \
  X(std::optional<bool>);             \
  X(std::optional<std::int32_t>);     \
  X(std::optional<std::uint32_t>);    \
  X(std::optional<std::uint64_t>);    \
  X(std::optional<std::string>);      \
  X(std::vector<std::string>);        \
  X(std::vector<std::uint64_t>)
WEXO_JSON_COMMON_MEMBERS(WEXO_JSON_DECLARE_MEMBER);

namespace wexo::json {
namespace detail {

// A member type's operations: compiled elsewhere where its header says so, here otherwise.
template <class M>
struct MemberOps : std::conditional_t<kCompiledMember<M>, CompiledMemberOps<M>, MemberOpsOf<M>> {
  static M& at(void* m) { return *static_cast<M*>(m); }
  static const M& at(const void* m) { return *static_cast<const M*>(m); }
};

// Whether the record engine can tell that a member of type M is empty (a field skipped when empty).
template <class M>
concept EmptyTestable = is_optional_like<M> || std::is_same_v<M, bool> || requires(const M& m) { m.empty(); } ||
                        (std::equality_comparable<M> && std::is_default_constructible_v<M>);

// The functions of field I of record T that has its own default, skip test or debug text. Each
// takes a copy of its part of the declaration, so that the schema itself is not emitted.
template <class T, size_t I>
struct FieldHooks {
  static constexpr const auto& F = field_at<I>(schema<T>.fields);
  using Fd = std::remove_cvref_t<decltype(F)>;
  using M = typename Fd::Type;

  static void make_default(void* m) {
    constexpr auto gen = F.def;
    MemberOps<M>::at(m) = M(gen());
  }
  static bool skipped(const void* m) {
    constexpr auto pred = F.skip;
    return pred(MemberOps<M>::at(m));
  }
  static void debug(DebugStruct& d, std::string_view name, const void* m) {
    constexpr auto fn = F.dbg;
    const M& v = MemberOps<M>::at(m);
    d.field_with(name, [&](DebugFormatter& f) { fn(f, v); });
  }
};

// The table entry of field I of record T.
template <class Ops, class T, size_t I, class Fd>
constexpr Ops field_ops(const Fd& f) {
  using M = typename Fd::Type;
  if constexpr (std::is_same_v<Ops, FieldReadOps>) {
    using D = typename Fd::Default;
    void (*make_default)(void*) = nullptr;
    if constexpr (std::is_same_v<D, ValueInit> || std::is_same_v<D, NoDefault>) {
      static_assert(std::is_default_constructible_v<M>,
                    "a field without a default of its own needs a type that has one");
      make_default = &MemberOps<M>::value_init;
    } else {
      make_default = &FieldHooks<T, I>::make_default;
    }
    return {f.names, f.presence, &MemberOps<M>::read, &MemberOps<M>::from_value, make_default};
  } else if constexpr (std::is_same_v<Ops, FieldWriteOps>) {
    using S = typename Fd::Skip;
    bool (*skipped)(const void*) = nullptr;
    if constexpr (std::is_same_v<S, SkipEmpty>) {
      static_assert(EmptyTestable<M>, "a field skipped when empty needs a type whose emptiness shows");
      skipped = &MemberOps<M>::empty;
    } else if constexpr (!std::is_same_v<S, NoSkip>) {
      skipped = &FieldHooks<T, I>::skipped;
    }
    return {f.names.name, skipped, &MemberOps<M>::write, &MemberOps<M>::to_value};
  } else if constexpr (std::is_same_v<typename Fd::Debugger, NoDebug>) {
    return {f.names.name, &MemberOps<M>::debug};
  } else {
    return {f.names.name, &FieldHooks<T, I>::debug};
  }
}

// A data member's offset in its class: the representation of a pointer to data member in the
// Itanium C++ ABI, which g++ and clang follow on every target we build for.
template <class C, class M>
std::ptrdiff_t member_offset(M C::*member) {
  static_assert(sizeof(member) == sizeof(std::ptrdiff_t));
  return std::bit_cast<std::ptrdiff_t>(member);
}

// The offsets of the members of a record's fields, in declaration order.
template <size_t... I, class... F>
std::array<std::ptrdiff_t, sizeof...(F)> member_offsets(const FieldPack<std::index_sequence<I...>, F...>*) {
  return {member_offset(F::member)...};
}

template <class Ops, class T, size_t... I, class... F>
constexpr std::array<Ops, sizeof...(F)> field_entries(const FieldPack<std::index_sequence<I...>, F...>& p) {
  return {field_ops<Ops, T, I>(static_cast<const FieldSlot<I, F>&>(p).field)...};
}

// A record's tables: data built at compile time, each only where it is used, so that the only
// function a record costs is the one that gives its members' offsets. A tagged variant reads,
// writes and prints its struct variants straight from these.
template <class T>
struct RecordTables {
  static constexpr size_t N = schema_t<T>::size;
  using Pack = decltype(schema<T>.fields);

  static const std::ptrdiff_t* offsets() {
    static const std::array<std::ptrdiff_t, N> at = member_offsets(static_cast<const Pack*>(nullptr));
    return at.data();
  }

  static constexpr std::array<FieldReadOps, N> kReadFields = field_entries<FieldReadOps, T>(schema<T>.fields);
  static constexpr std::array<FieldWriteOps, N> kWriteFields = field_entries<FieldWriteOps, T>(schema<T>.fields);
  static constexpr std::array<FieldDebugOps, N> kDebugFields = field_entries<FieldDebugOps, T>(schema<T>.fields);
  static constexpr FieldTable<FieldReadOps> kRead{kReadFields.data(), &offsets, N, names_distinct(kReadFields)};
  static constexpr FieldTable<FieldWriteOps> kWrite{kWriteFields.data(), &offsets, N};
  static constexpr FieldTable<FieldDebugOps> kDebug{kDebugFields.data(), &offsets, N};
};

}  // namespace detail

template <RecordType T>
struct RecordCodec {
  static constexpr const auto& S = schema<T>;
  static constexpr size_t N = detail::schema_t<T>::size;
  using Tables = detail::RecordTables<T>;

  static RecordLabel label() { return RecordLabel{{}, S.name, N}; }

  static const detail::FieldTable<detail::FieldReadOps>& read_ops() { return Tables::kRead; }
  static const detail::FieldTable<detail::FieldWriteOps>& write_ops() { return Tables::kWrite; }
  static const detail::FieldTable<detail::FieldDebugOps>& debug_ops() { return Tables::kDebug; }

  static Decoded<T> read(Reader& r, const RecordLabel& label) {
    T out{};
    WEXO_TRY_VOID(detail::read_record(r, read_ops(), label, &out));
    return out;
  }
  static Decoded<void> read_into(Reader& r, T& out, const RecordLabel& label) {
    return detail::read_record(r, read_ops(), label, &out);
  }

  static Decoded<T> from_value(const Value& v, const RecordLabel& label) {
    T out{};
    WEXO_TRY_VOID(detail::record_from_value(v, read_ops(), label, &out));
    return out;
  }

  static void write(Writer& w, const T& v) { detail::write_record(w, write_ops(), &v); }
  static Value to_value(const T& v) { return detail::record_to_value(write_ops(), &v); }
  static void debug(DebugFormatter& fm, const T& v) { detail::debug_record(fm, S.name, debug_ops(), &v); }
};


// ---- externally tagged enumerations ----

namespace detail {

// The accepted names of a list of declarations (choices or variants), whatever their type.
struct NameList {
  const void* decls;
  size_t count;
  const Names& (*at)(const void* decls, size_t i);
  const Names& operator[](size_t i) const { return at(decls, i); }
};

template <class Decls>
constexpr NameList name_list(const Decls& decls) {
  return NameList{&decls, decls.size(), [](const void* d, size_t i) -> const Names& {
                    return (*static_cast<const Decls*>(d))[i].names;
                  }};
}

std::vector<std::string_view> all_names(const NameList& names);
int find_variant(const NameList& names, std::string_view name);
Decoded<size_t> read_variant_name(Reader& r, const NameList& names);

// Every accepted name, in declaration order, aliases after the name they stand for.
template <class Decls>
std::vector<std::string_view> all_names(const Decls& decls) {
  return all_names(name_list(decls));
}

template <class Decls>
int find_variant(const Decls& decls, std::string_view name) {
  return find_variant(name_list(decls), name);
}

// The variant named by a string at the reader.
template <class Decls>
Decoded<size_t> read_variant_name(Reader& r, const Decls& decls) {
  return read_variant_name(r, name_list(decls));
}

// serde_json's reading of an externally tagged enum, in two steps around the variant's data:
// open_tagged reads the name (alone, or as the key of the object form, up to its colon), and
// close_tagged the closing brace after the data.
struct TagOpened {
  size_t idx;
  bool bare;  // the name alone: no data follows
};
Decoded<TagOpened> open_tagged(Reader& r, const NameList& names, EofBeforeTag before_tag);
Decoded<void> close_tagged(Reader& r);

// The same from a Value: a string, or an object of exactly one member.
struct TagFound {
  size_t idx;
  const Value* data;  // null for the name alone
};
Decoded<TagFound> open_tagged_value(const Value& v, const NameList& names);

// `bare(i)` makes the value of a variant given by its name alone; `content(i)` reads the data
// after "name": in the object form; `before_tag` words the end of input right after the opening
// brace.
template <class T, class Decls, class Bare, class Content>
Decoded<T> read_tagged(Reader& r, const Decls& decls, Bare&& bare, Content&& content,
                       EofBeforeTag before_tag = EofBeforeTag::Value) {
  TagOpened t = WEXO_TRY(open_tagged(r, name_list(decls), before_tag));
  if (t.bare) return bare(t.idx);
  T value = WEXO_TRY(content(t.idx));
  WEXO_TRY_VOID(close_tagged(r));
  return value;
}

template <class T, class Decls, class Bare, class Content>
Decoded<T> tagged_from_value(const Value& v, const Decls& decls, Bare&& bare, Content&& content) {
  TagFound t = WEXO_TRY(open_tagged_value(v, name_list(decls)));
  if (!t.data) return bare(t.idx);
  return content(t.idx, *t.data);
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

// The alternatives of a tagged type, a std::variant or a FlatVariant (or a type derived from one):
// their number, their types, and the one held.
template <class V>
struct Alternatives {
  using Var = std::remove_cvref_t<decltype(as_variant(std::declval<const V&>()))>;
  static constexpr size_t N = std::variant_size_v<Var>;
  template <size_t I>
  using Alt = std::variant_alternative_t<I, Var>;
  template <size_t I>
  static const Alt<I>& get(const V& v) {
    return *std::get_if<I>(&static_cast<const Var&>(v));
  }
  template <size_t I>
  static Alt<I>& get(V& v) {
    return *std::get_if<I>(&static_cast<Var&>(v));
  }
};
template <flat_variant::Flat V>
struct Alternatives<V> {
  using Var = flat_variant::Base<V>;
  static constexpr size_t N = Var::kSize;
  template <size_t I>
  using Alt = typename Var::template Alternative<I>;
  template <size_t I>
  static const Alt<I>& get(const V& v) {
    return static_cast<const Var&>(v).template unchecked<I>();
  }
  template <size_t I>
  static Alt<I>& get(V& v) {
    return static_cast<Var&>(v).template unchecked<I>();
  }
};

// Calls fn(std::integral_constant<size_t, I>) for a runtime index I, through a table of one
// function per index.
template <size_t N, class Fn>
auto with_index(size_t idx, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  using R = decltype(fn(std::integral_constant<size_t, 0>{}));
  return [&]<size_t... I>(std::index_sequence<I...>) -> R {
    static constexpr R (*table[])(F&) = {[](F& f) -> R { return f(std::integral_constant<size_t, I>{}); }...};
    return table[idx](fn);
  }(std::make_index_sequence<N>{});
}

// One alternative of a tagged variant. `out` is a std::optional of the variant to fill; `v` the
// variant holding this alternative; `alt` where the alternative lies in it.
// Reading, writing and printing have a table each. An entry is data built at compile time, and
// points wherever it can at functions shared by type (MemberOps<A>, a record's tables) that
// record.cc's loops call: a function of its own for each alternative of a family of fifty costs
// the compiler far more than the table does.
struct AltReadOps {
  VariantKind kind;
  size_t index;  // of the alternative
  // Makes the alternative value-initialised in `out` and gives its address; null when it has no
  // default.
  void* (*emplace)(void* out, const AltReadOps& self);
  // What emplace builds the alternative with in a FlatVariant's storage (flat_variant::Raw).
  void (*make)(void* at);
  // A struct variant of a record type is read in place: its record's fields and label. Null for
  // the other variants.
  const FieldTable<FieldReadOps>* fields;
  RecordLabel label;
  // A newtype variant with a default is read into its place, once emplaced.
  Decoded<void> (*read_in_place)(Reader& r, void* alt);
  Decoded<void> (*from_value_in_place)(const Value& data, void* alt);
  // Otherwise, but for a unit variant: reads the alternative's data and stores it in `out`.
  Decoded<void> (*read)(Reader& r, void* out);
  Decoded<void> (*from_value)(const Value& data, void* out);
};
struct AltWriteOps {
  VariantKind kind;
  std::string_view name;  // the wire name
  const void* (*get)(const void* v);
  // A struct variant whose record is coded by this engine is written from its record's fields;
  // other data by its type's functions. Both null for a unit variant.
  const FieldTable<FieldWriteOps>* fields;
  void (*write)(Writer& w, const void* alt);
  Value (*to_value)(const void* alt);
};
struct AltDebugOps {
  VariantKind kind;
  std::string_view name;  // the debug name; a struct variant's is its record's
  const void* (*get)(const void* v);
  // As for writing; both null when the data has no debug text.
  const FieldTable<FieldDebugOps>* fields;
  void (*debug)(DebugFormatter& f, const void* alt);
};

struct TaggedOps {
  NameList names;
  EofBeforeTag before_tag;
  const size_t* alt_of_decl;  // the alternative of each declared variant
  const AltReadOps* alts;
};

Decoded<void> read_tagged(Reader& r, const TaggedOps& ops, void* out);
Decoded<void> tagged_from_value(const Value& v, const TaggedOps& ops, void* out);
// The alternative of a variant given by its name alone.
Decoded<void> read_bare(const AltReadOps& alt, void* out);
void write_tagged(Writer& w, const AltWriteOps& alt, const void* v);
Value tagged_to_value(const AltWriteOps& alt, const void* v);
void debug_tagged(DebugFormatter& f, const AltDebugOps& alt, const void* v);

// Whether a type's codec, or its debug text, is this engine's own from its schema, as opposed to
// one of its own (declared with WEXO_JSON_DECLARE, or written by hand): only then may a tagged
// variant code it from its record's tables instead of calling it.
template <class A>
concept SchemaCodec = requires { requires Codec<A>::kFromSchema; };
template <class A>
concept SchemaDebug = requires { requires Debug<A>::kFromSchema; };

}  // namespace detail

template <TaggedType V>
struct TaggedCodec {
  static constexpr const auto& S = schema<V>;
  using Alts = detail::Alternatives<V>;
  static constexpr size_t N = Alts::N;
  static_assert(N == S.variants.size(), "declare one variant per alternative");

  template <size_t I>
  using Alt = typename Alts::template Alt<I>;

  // The declaration of each alternative: a variant declared with a type by its type, the others
  // in order.
  static constexpr std::array<size_t, N> kDeclOfAlt = [] {
    std::array<std::string_view, N> tags = []<size_t... I>(std::index_sequence<I...>) {
      return std::array<std::string_view, N>{detail::type_tag<Alt<I>>()...};
    }(std::make_index_sequence<N>{});
    std::array<size_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
      out[i] = N;
      for (size_t d = 0; d < N; ++d)
        if (!S.variants[d].type.empty() && S.variants[d].type == tags[i]) out[i] = d;
    }
    size_t next = 0;
    for (size_t i = 0; i < N; ++i) {
      if (out[i] != N) continue;
      while (next < N && !S.variants[next].type.empty()) ++next;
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
      "every variant declared with a type names one alternative, and the variants declared "
      "without one are as many as the remaining alternatives");

  static constexpr const VariantDecl& decl(size_t alt) { return S.variants[kDeclOfAlt[alt]]; }

  template <size_t I>
  static constexpr RecordLabel label() {
    return RecordLabel{S.name, schema<Alt<I>>.name, RecordCodec<Alt<I>>::N};
  }

  static Decoded<V> bare(size_t idx) {
    std::optional<V> out;
    WEXO_TRY_VOID(detail::read_bare(read_ops().alts[kAltOfDecl[idx]], &out));
    return std::move(*out);
  }

  static Decoded<V> read(Reader& r) {
    std::optional<V> out;
    WEXO_TRY_VOID(detail::read_tagged(r, read_ops(), &out));
    return std::move(*out);
  }

  static Decoded<V> from_value(const Value& v) {
    std::optional<V> out;
    WEXO_TRY_VOID(detail::tagged_from_value(v, read_ops(), &out));
    return std::move(*out);
  }

  static void write(Writer& w, const V& v) { detail::write_tagged(w, write_ops()[v.index()], &v); }
  static Value to_value(const V& v) { return detail::tagged_to_value(write_ops()[v.index()], &v); }
  static void debug(DebugFormatter& f, const V& v) { detail::debug_tagged(f, debug_ops()[v.index()], &v); }

 private:
  static std::optional<V>& slot(void* o) { return *static_cast<std::optional<V>*>(o); }

  // A FlatVariant keeps every alternative at the start of its storage, and builds any of them
  // through one constructor: one function each for the whole family, not one per alternative.
  static constexpr bool kFlat =
      flat_variant::Flat<V> && std::is_constructible_v<V, flat_variant::Raw, size_t, void (*)(void*)>;
  static const void* held(const void* v) {
    return static_cast<const typename Alts::Var&>(*static_cast<const V*>(v)).storage();
  }
  static void* emplace_flat(void* o, const detail::AltReadOps& alt) {
    V& v = slot(o).emplace(flat_variant::Raw{}, alt.index, alt.make);
    return static_cast<typename Alts::Var&>(v).storage();
  }

  // The functions of alternative I that its entries need beyond those shared by type; its kind is
  // known here, so each has only its own branch.
  template <size_t I>
  struct AltThunks {
    using A = Alt<I>;
    static constexpr VariantKind kKind = S.variants[kDeclOfAlt[I]].kind;
    static constexpr bool kDefault = std::is_default_constructible_v<A>;
    // A record's schema may live in a header of its own: the engine must see it.
    static_assert(kKind != VariantKind::Struct || RecordType<A>,
                  "a struct variant's record schema is not visible where the engine is instantiated");
    static constexpr const VariantDecl& d() { return decl(I); }

    static const void* get(const void* v) { return &Alts::template get<I>(*static_cast<const V*>(v)); }

    static Decoded<void> store(Decoded<A>&& v, void* o) {
      if (!v) return decode_fail(std::move(v.error()));
      slot(o).emplace(std::in_place_index<I>, std::move(*v));
      return {};
    }

    static void* emplace(void* o, const detail::AltReadOps&) {
      return &Alts::template get<I>(slot(o).emplace(std::in_place_index<I>));
    }

    // A variant that cannot be read in place: a newtype or struct variant without a default.
    static Decoded<void> read(Reader& r, void* o) {
      if constexpr (kKind == VariantKind::Newtype) {
        return store(Codec<A>::read(r), o);
      } else if constexpr (RecordType<A>) {
        return store(RecordCodec<A>::read(r, label<I>()), o);
      } else {
        return decode_fail(std::string("variant declared with the wrong kind"));
      }
    }

    static Decoded<void> from_value(const Value& data, void* o) {
      if constexpr (kKind == VariantKind::Newtype) {
        return store(Codec<A>::from_value(data), o);
      } else if constexpr (RecordType<A>) {
        if (!data.is_object()) return decode_fail(invalid_type(Unexpected::of(data), "struct variant"));
        return store(RecordCodec<A>::from_value(data, label<I>()), o);
      } else {
        return decode_fail(std::string("variant declared with the wrong kind"));
      }
    }

    static constexpr const void* (*getter())(const void*) {
      if constexpr (kFlat) {
        return &held;
      } else {
        return &get;
      }
    }

    static constexpr detail::AltReadOps read_ops() {
      detail::AltReadOps ops{kKind, I, nullptr, nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr};
      if constexpr (kDefault && kFlat) {
        ops.emplace = &emplace_flat;
        ops.make = &flat_variant::make_default<A>;
      } else if constexpr (kDefault) {
        ops.emplace = &emplace;
      }
      if constexpr (kKind == VariantKind::Struct && RecordType<A> && kDefault) {
        ops.fields = &detail::RecordTables<A>::kRead;
        ops.label = label<I>();
      } else if constexpr (kKind == VariantKind::Newtype && kDefault) {
        // Reading into a value-initialised alternative is reading it and moving it there.
        ops.read_in_place = &detail::MemberOps<A>::read;
        ops.from_value_in_place = &detail::MemberOps<A>::from_value;
      } else if constexpr (kKind != VariantKind::Unit) {
        ops.read = &read;
        ops.from_value = &from_value;
      }
      return ops;
    }

    static constexpr detail::AltWriteOps write_ops() {
      detail::AltWriteOps ops{kKind, d().names.name, getter(), nullptr, nullptr, nullptr};
      if constexpr (kKind == VariantKind::Struct && detail::SchemaCodec<A>) {
        ops.fields = &detail::RecordTables<A>::kWrite;
      } else if constexpr (kKind != VariantKind::Unit) {
        ops.write = &detail::MemberOps<A>::write;
        ops.to_value = &detail::MemberOps<A>::to_value;
      }
      return ops;
    }

    static constexpr detail::AltDebugOps debug_ops() {
      detail::AltDebugOps ops{kKind, d().debug, getter(), nullptr, nullptr};
      if constexpr (kKind == VariantKind::Struct && detail::SchemaDebug<A>) {
        ops.name = schema<A>.name;
        ops.fields = &detail::RecordTables<A>::kDebug;
      } else if constexpr (kKind != VariantKind::Unit && Debuggable<A>) {
        ops.debug = &detail::MemberOps<A>::print;
      }
      return ops;
    }
  };

  static const detail::TaggedOps& read_ops() {
    static constexpr auto alts = []<size_t... I>(std::index_sequence<I...>) {
      return std::array<detail::AltReadOps, N>{AltThunks<I>::read_ops()...};
    }(std::make_index_sequence<N>{});
    static constexpr detail::TaggedOps table{detail::name_list(S.variants), S.before_tag, kAltOfDecl.data(),
                                             alts.data()};
    return table;
  }
  static const detail::AltWriteOps* write_ops() {
    static constexpr auto alts = []<size_t... I>(std::index_sequence<I...>) {
      return std::array<detail::AltWriteOps, N>{AltThunks<I>::write_ops()...};
    }(std::make_index_sequence<N>{});
    return alts.data();
  }
  static const detail::AltDebugOps* debug_ops() {
    static constexpr auto alts = []<size_t... I>(std::index_sequence<I...>) {
      return std::array<detail::AltDebugOps, N>{AltThunks<I>::debug_ops()...};
    }(std::make_index_sequence<N>{});
    return alts.data();
  }
};

namespace detail {

// The engine's codec of a declared type, whichever kind its schema is.
template <class T>
struct Impl;
template <RecordType T>
struct Impl<T> {
  static Decoded<T> read(Reader& r) { return RecordCodec<T>::read(r, RecordCodec<T>::label()); }
  static Decoded<void> read_into(Reader& r, T& out) { return RecordCodec<T>::read_into(r, out, RecordCodec<T>::label()); }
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
  static constexpr bool kFromSchema = true;
  static Decoded<T> read(Reader& r) { return detail::Impl<T>::read(r); }
  static Decoded<void> read_into(Reader& r, T& out)
    requires RecordType<T>
  {
    return detail::Impl<T>::read_into(r, out);
  }
  static Decoded<T> from_value(const Value& v) { return detail::Impl<T>::from_value(v); }
  static void write(Writer& w, const T& v) { detail::Impl<T>::write(w, v); }
  static Value to_value(const T& v) { return detail::Impl<T>::to_value(v); }
};

}  // namespace wexo::json

namespace wexo {

template <json::detail::Declared T>
struct Debug<T> {
  static constexpr bool kFromSchema = true;
  static void fmt(DebugFormatter& f, const T& v) { json::detail::Impl<T>::debug(f, v); }
};

}  // namespace wexo

// Instantiates the engine for a type declared with WEXO_JSON_DECLARE, once, in one .cc file.
// Say it at global scope with the type's name as seen from namespace wexo::json.
#define WEXO_JSON_DEFINE(...)           \
  WEXO_JSON_DEFINE_READ(__VA_ARGS__);   \
  WEXO_JSON_DEFINE_WRITE(__VA_ARGS__);  \
  WEXO_JSON_DEFINE_MEMBER(__VA_ARGS__)

// Compiles the engine's operations on members of type M that WEXO_JSON_DECLARE_MEMBER declared
// (json/declare.h). Say it at global scope in one .cc file. A type without a default value or an
// emptiness test compiles stand-ins for those two, which no field reaches: field_ops() refuses a
// field that would need them at compile time.
#define WEXO_JSON_DEFINE_MEMBER(...)                                                              \
  namespace wexo::json::detail {                                                                  \
  Decoded<void> CompiledMemberOps<__VA_ARGS__>::read(Reader& r, void* m) {                        \
    return MemberOpsOf<__VA_ARGS__>::read(r, m);                                                  \
  }                                                                                               \
  Decoded<void> CompiledMemberOps<__VA_ARGS__>::from_value(const Value& v, void* m) {             \
    return MemberOpsOf<__VA_ARGS__>::from_value(v, m);                                            \
  }                                                                                               \
  void CompiledMemberOps<__VA_ARGS__>::value_init(void* m) {                                      \
    if constexpr (std::is_default_constructible_v<__VA_ARGS__>) MemberOpsOf<__VA_ARGS__>::value_init(m); \
  }                                                                                               \
  bool CompiledMemberOps<__VA_ARGS__>::empty(const void* m) {                                     \
    if constexpr (EmptyTestable<__VA_ARGS__>) {                                                   \
      return MemberOpsOf<__VA_ARGS__>::empty(m);                                                  \
    } else {                                                                                      \
      return false;                                                                               \
    }                                                                                             \
  }                                                                                               \
  void CompiledMemberOps<__VA_ARGS__>::write(Writer& w, const void* m) {                          \
    MemberOpsOf<__VA_ARGS__>::write(w, m);                                                        \
  }                                                                                               \
  Value CompiledMemberOps<__VA_ARGS__>::to_value(const void* m) { return MemberOpsOf<__VA_ARGS__>::to_value(m); } \
  void CompiledMemberOps<__VA_ARGS__>::debug(DebugStruct& d, std::string_view name, const void* m) { \
    MemberOpsOf<__VA_ARGS__>::debug(d, name, m);                                                  \
  }                                                                                               \
  void CompiledMemberOps<__VA_ARGS__>::print(DebugFormatter& f, const void* m) {                  \
    MemberOpsOf<__VA_ARGS__>::print(f, m);                                                        \
  }                                                                                               \
  }                                                                                               \
  static_assert(true)

// The two halves of WEXO_JSON_DEFINE, for a type whose engine is heavy enough to be spread over
// two files: reading (from text and from a Value) in one, writing and debug text in the other.
// Each half instantiates only the engine's functions that it needs; one of the two files also
// says WEXO_JSON_DEFINE_MEMBER for the type, which WEXO_JSON_DECLARE declared.
#define WEXO_JSON_DEFINE_READ(...)                                                                 \
  namespace wexo::json {                                                                           \
  Decoded<__VA_ARGS__> Codec<__VA_ARGS__>::read(Reader& r) { return detail::Impl<__VA_ARGS__>::read(r); } \
  Decoded<__VA_ARGS__> Codec<__VA_ARGS__>::from_value(const Value& v) {                          \
    return detail::Impl<__VA_ARGS__>::from_value(v);                                             \
  }                                                                                              \
  }                                                                                              \
  static_assert(true)

#define WEXO_JSON_DEFINE_WRITE(...)                                                                \
  namespace wexo::json {                                                                           \
  void Codec<__VA_ARGS__>::write(Writer& w, const __VA_ARGS__& v) { detail::Impl<__VA_ARGS__>::write(w, v); } \
  Value Codec<__VA_ARGS__>::to_value(const __VA_ARGS__& v) { return detail::Impl<__VA_ARGS__>::to_value(v); } \
  }                                                                                              \
  namespace wexo {                                                                               \
  void Debug<__VA_ARGS__>::fmt(DebugFormatter& f, const __VA_ARGS__& v) {                          \
    json::detail::Impl<__VA_ARGS__>::debug(f, v);                                                \
  }                                                                                              \
  }                                                                                              \
  static_assert(true)
