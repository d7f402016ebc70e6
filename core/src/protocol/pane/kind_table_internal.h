// A protocol direction's messages as one table of {kind, alternative}: each row gives a frame
// kind, the alternative of the message's variant that travels in it, the alternative's name in
// debug text, and the parts of the alternative that make up the payload. Encoding, decoding and
// debug text are read off the table, so that a kind number is written once, in its row.
//
//   constexpr auto kKinds = kinds::table<DaemonMsg>("DaemonMsg",
//       kinds::decimal(1, "Spawned", kinds::field<&DaemonMsg::Spawned::pane_id>("pane_id")),
//       kinds::raw(3, "Output", kinds::value<&DaemonMsg::Output::bytes>()),
//       kinds::tuple(5, "Prompt", kinds::field<&Prompt::active>("active"), ...));
//
// Payload forms of a row:
//   empty<Alt>   no payload bytes
//   raw          the part's bytes as they are
//   decimal      the part, an unsigned 64-bit number, as its decimal digits (a JSON number too)
//   json         the part as one JSON value
//   record<Alt>  the alternative itself as one JSON value (a declared record)
//   tuple        the parts as one JSON array, in order; read back as "a tuple of size N"
// A part is a member of the alternative, or a function of it that gives a reference to the part's
// place within it (`value<&place>()`): either way it is read in place. `byte_list<&Alt::bytes>()`
// is a std::string member that travels as the JSON list of its bytes' numbers. Fields show the
// alternative in debug text as `Name { field: value, ... }`, a value as `Name(value)`; raw bytes
// show as the list of their numbers.
//
// Several rows may carry one alternative: it is written in the first of them whose `when<pred>()`
// predicate accepts it, and a row without a predicate accepts every message. The message type is
// a struct whose member `msg` is of a class derived from the FlatVariant of the alternatives.
//
// How it is built: table() turns the rows into plain data at compile time (the rows, and one
// entry per part holding the few functions of the part's type), and the loops that encode,
// decode and print a message over that data are compiled once, in kind_table.cc. A family's file
// thus compiles only its table and the functions of its parts' types, which it shares with the
// record engine (json::detail::MemberOps), where templates per row and per part used to cost it
// seconds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/debug.h"
#include "base/error.h"
#include "base/flat_variant.h"
#include "json/record.h"
#include "protocol/frame.h"

namespace wexo::protocol::kinds {

enum class Form : std::uint8_t { Empty, Raw, Decimal, Json, Record, Tuple };

// One part of a payload as the loops see it. `at` gives the part's place in the alternative (for
// a record row, the alternative itself), and the functions read, write and print the value at
// that place.
struct PartOps {
  std::string_view name;  // the field's name in debug text, empty for a value
  const void* (*at)(const void* alt) = nullptr;
  json::Decoded<void> (*read)(json::Reader& r, void* place) = nullptr;
  void (*write)(json::Writer& w, const void* place) = nullptr;
  void (*print)(DebugFormatter& f, const void* place) = nullptr;  // null: the family has no debug text
};

// One row as the loops see it: its parts are parts[first, first + count) of its table.
struct RowOps {
  std::uint8_t kind = 0;
  Form form = Form::Empty;
  std::uint8_t alt = 0;  // the alternative's index in the variant
  std::uint8_t first = 0;
  std::uint8_t count = 0;
  std::string_view name;
  bool (*accepts)(const void* alt) = nullptr;  // null: every message
  void (*make)(void* at) = nullptr;             // makes the value-initialised alternative
};

namespace detail {

template <class>
struct owner_of;
template <class C, class M>
struct owner_of<M C::*> {
  using type = C;
};
template <class R, class C>
struct owner_of<R (*)(const C&)> {
  using type = C;
};

// The place of a record row's part: the alternative itself.
const void* whole(const void* alt);

// The functions of a byte list's place, a std::string.
json::Decoded<void> read_byte_list(json::Reader& r, void* place);
void write_byte_list(json::Writer& w, const void* place);
void print_byte_list(DebugFormatter& f, const void* place);

template <class Alt, auto Pred>
bool accepts(const void* alt) {
  return Pred(*static_cast<const Alt*>(alt));
}

}  // namespace detail

// One part of a payload: a member of the alternative, or a function that gives a reference to
// the part's place in the alternative. `name` is the field's name in debug text, empty for a
// value.
template <auto Get>
struct Part {
  using Owner = typename detail::owner_of<decltype(Get)>::type;
  using Got = std::invoke_result_t<decltype(Get), const Owner&>;
  using Type = std::remove_cvref_t<Got>;
  static_assert(std::is_lvalue_reference_v<Got>, "a part is read in place: its function gives a reference");
  using Ops = json::detail::MemberOps<Type>;

  std::string_view name;

  static const void* at(const void* alt) {
    const Owner& m = *static_cast<const Owner*>(alt);
    if constexpr (std::is_member_object_pointer_v<decltype(Get)>) {
      return &(m.*Get);
    } else {
      return &Get(m);
    }
  }

  // Only a family with debug text asks its parts' types for theirs.
  template <bool Debug>
  constexpr PartOps ops() const {
    PartOps p{name, &at, &Ops::read, &Ops::write};
    if constexpr (Debug) p.print = &Ops::print;
    return p;
  }
};

// A std::string member written and read as a JSON list of its bytes' numbers (0 to 255), and
// shown as that list in debug text. Its functions are compiled once, in kind_table.cc.
template <auto Member>
struct ByteList {
  using Owner = typename detail::owner_of<decltype(Member)>::type;
  using Type = std::string;
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(std::declval<Owner>().*Member)>, std::string>,
                "a byte list is a std::string member");

  std::string_view name;

  template <bool Debug>
  constexpr PartOps ops() const {
    PartOps p{name, &Part<Member>::at, &detail::read_byte_list, &detail::write_byte_list};
    if constexpr (Debug) p.print = &detail::print_byte_list;
    return p;
  }
};

template <auto Get>
constexpr Part<Get> field(std::string_view name) {
  return Part<Get>{name};
}
template <auto Get>
constexpr Part<Get> value() {
  return Part<Get>{};
}
template <auto Member>
constexpr ByteList<Member> byte_list() {
  return ByteList<Member>{};
}

template <class Alt, Form F, class... P>
struct Row {
  using Alternative = Alt;
  static constexpr Form form = F;
  // A record row reads and writes the whole alternative as its one part.
  static constexpr std::size_t kParts = F == Form::Record ? 1 : sizeof...(P);

  std::uint8_t kind = 0;
  std::string_view name;
  std::array<std::string_view, sizeof...(P)> names{};
  bool (*accepts)(const void*) = nullptr;  // none: every message

  template <auto Pred>
  constexpr Row when() const {
    Row r = *this;
    r.accepts = &detail::accepts<Alt, Pred>;
    return r;
  }

  template <bool Debug>
  constexpr std::array<PartOps, kParts> parts() const {
    if constexpr (F == Form::Record) {
      // Its debug text is its name alone: the whole record is never printed.
      using Ops = json::detail::MemberOps<Alt>;
      return {PartOps{{}, &detail::whole, &Ops::read, &Ops::write, nullptr}};
    } else {
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<PartOps, kParts>{P{names[I]}.template ops<Debug>()...};
      }(std::index_sequence_for<P...>{});
    }
  }
};

template <class Alt>
constexpr Row<Alt, Form::Empty> empty(std::uint8_t kind, std::string_view name) {
  return {kind, name};
}
template <class P>
constexpr Row<typename P::Owner, Form::Raw, P> raw(std::uint8_t kind, std::string_view name, P part) {
  static_assert(std::is_same_v<typename P::Type, std::string>, "raw bytes are held in a std::string");
  return {kind, name, {part.name}};
}
template <class P>
constexpr Row<typename P::Owner, Form::Decimal, P> decimal(std::uint8_t kind, std::string_view name, P part) {
  static_assert(std::is_same_v<typename P::Type, std::uint64_t>, "a decimal payload is an unsigned 64-bit number");
  return {kind, name, {part.name}};
}
template <class P>
constexpr Row<typename P::Owner, Form::Json, P> json(std::uint8_t kind, std::string_view name, P part) {
  return {kind, name, {part.name}};
}
template <class Alt>
constexpr Row<Alt, Form::Record> record(std::uint8_t kind, std::string_view name) {
  return {kind, name};
}
template <class P, class... More>
constexpr Row<typename P::Owner, Form::Tuple, P, More...> tuple(std::uint8_t kind, std::string_view name, P part,
                                                                 More... more) {
  static_assert((std::is_same_v<typename P::Owner, typename More::Owner> && ...),
                "every part of a row belongs to one alternative");
  return {kind, name, {part.name, more.name...}};
}

// A message type's kinds as data: its rows, and the parts of all of them.
template <class Msg, std::size_t R, std::size_t P>
struct Table {
  using Message = Msg;
  std::string_view name;  // the message type's name, for unknown kinds
  std::array<RowOps, R> rows{};
  std::array<PartOps, P> parts{};
};

// The table of a message type's kinds. Refused at compile time: a kind given twice, an
// alternative without a row, rows of one alternative apart from each other, and the rows of one
// alternative unless every one but the last has a predicate and the last has none (it takes
// whatever the others leave). The parts get printers only when the message has debug text, that
// is when its Debug<Msg> is declared before the table.
template <class Msg, class... R>
consteval auto table(std::string_view name, R... rows) {
  using V = flat_variant::Base<decltype(Msg::msg)>;
  constexpr std::size_t alternatives = V::kSize;
  constexpr std::size_t n = sizeof...(R);
  constexpr bool debug = Debuggable<Msg>;
  Table<Msg, n, (R::kParts + ... + 0)> t{name};
  std::size_t alt[] = {V::template kIndexOf<typename R::Alternative>...};
  std::size_t r = 0;
  std::size_t p = 0;
  (
      [&] {
        const auto parts = rows.template parts<debug>();
        t.rows[r] = RowOps{rows.kind,
                           R::form,
                           static_cast<std::uint8_t>(alt[r]),
                           static_cast<std::uint8_t>(p),
                           static_cast<std::uint8_t>(parts.size()),
                           rows.name,
                           rows.accepts,
                           &flat_variant::make_default<typename R::Alternative>};
        for (const PartOps& part : parts) t.parts[p++] = part;
        ++r;
      }(),
      ...);
  // A row's first part and its count are kept in a byte each.
  if (p > 255) throw "a table holds at most 255 parts";
  bool covered[alternatives] = {};
  for (std::size_t i = 0; i < n; ++i) {
    if (alt[i] == alternatives) throw "a row carries no alternative of the message";
    if (covered[alt[i]] && alt[i - 1] != alt[i]) throw "the rows of an alternative stand together";
    covered[alt[i]] = true;
    bool followed = false;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (t.rows[j].kind == t.rows[i].kind) throw "a kind is given to two rows";
      followed = followed || alt[j] == alt[i];
    }
    if ((t.rows[i].accepts != nullptr) != followed) throw "only the last row of an alternative accepts every message";
  }
  for (bool c : covered)
    if (!c) throw "an alternative has no row";
  return t;
}

namespace detail {

// A table whatever its size, for the loops in kind_table.cc.
struct Kinds {
  std::string_view name;
  const RowOps* rows;
  std::size_t count;
  const PartOps* parts;
};
template <const auto& K>
inline constexpr Kinds kinds_of{K.name, K.rows.data(), K.rows.size(), K.parts.data()};
template <const auto& K>
using MessageOf = typename std::remove_cvref_t<decltype(K)>::Message;

// Makes the message of alternative `alt` by `make` in `out`, a std::optional of the message, and
// gives the alternative's place. One per family: the message is built through the variant's
// constructor that every alternative shares.
using Emplace = void* (*)(void* out, std::size_t alt, void (*make)(void*));
template <class Msg>
void* emplace(void* out, std::size_t alt, void (*make)(void*)) {
  Msg& m = static_cast<std::optional<Msg>*>(out)->emplace(decltype(Msg::msg)(flat_variant::Raw{}, alt, make));
  return m.msg.storage();
}

Frame encode(const Kinds& k, std::size_t alt, const void* m);
Result<void> decode(const Kinds& k, std::uint8_t kind, std::string payload, void* out, Emplace emplace);
void debug(const Kinds& k, DebugFormatter& f, std::size_t alt, const void* m);

// A tuple payload read part by part straight into the alternative, failing as a std::tuple of
// the parts' types would.
Result<void> read_tuple(std::string_view payload, const PartOps* parts, std::size_t count, void* alt);

// A payload of one JSON value read by `read` into its place, failing as json::from_str would.
Result<void> read_json(std::string_view payload, json::Decoded<void> (*read)(json::Reader&, void*), void* place);

}  // namespace detail

// The frame of a message of table K: the kind and payload of the first row that accepts it.
template <const auto& K>
Frame encode(const detail::MessageOf<K>& msg) {
  return detail::encode(detail::kinds_of<K>, msg.msg.index(), msg.msg.storage());
}

// The message of a frame by table K; an unknown kind or a payload that does not fit its kind
// fails with invalid data. The payload is taken over, and a raw alternative keeps it without a
// copy.
template <const auto& K>
Result<detail::MessageOf<K>> decode(std::uint8_t kind, std::string payload) {
  using Msg = detail::MessageOf<K>;
  std::optional<Msg> out;
  WEXO_TRY_VOID(detail::decode(detail::kinds_of<K>, kind, std::move(payload), &out, &detail::emplace<Msg>));
  return std::move(*out);
}

// The debug text of a message: its alternative's name and content, by its first row.
template <const auto& K>
void debug(DebugFormatter& f, const detail::MessageOf<K>& msg) {
  static_assert(Debuggable<detail::MessageOf<K>>, "the table was built without debug text");
  detail::debug(detail::kinds_of<K>, f, msg.msg.index(), msg.msg.storage());
}

}  // namespace wexo::protocol::kinds
