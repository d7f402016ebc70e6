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
// A part is a member of the alternative, or a function of it that gives the value to write
// together with a function that stores a value read back (`value<&get, &put>()`). Fields show
// the alternative in debug text as `Name { field: value, ... }`, a value as `Name(value)`; raw
// bytes show as the list of their numbers.
//
// Several rows may carry one alternative: it is written in the first of them whose `when`
// predicate accepts it, and a row without a predicate accepts every message. The message type is
// a struct whose member `msg` is of a class derived from the variant of the alternatives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/error.h"
#include "base/flat_variant.h"
#include "json/codec.h"
#include "protocol/frame.h"

namespace wexo::protocol::kinds {

enum class Form : std::uint8_t { Empty, Raw, Decimal, Json, Tuple };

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

}  // namespace detail

// One part of a payload: a member of the alternative, or a function of the alternative that
// gives the value to write with a function `Put` that stores a value read back into the
// alternative. `name` is the field's name in debug text, empty for a value.
template <auto Get, auto Put = nullptr>
struct Part {
  using Owner = typename detail::owner_of<decltype(Get)>::type;
  using Type = std::remove_cvref_t<std::invoke_result_t<decltype(Get), const Owner&>>;

  std::string_view name;

  static decltype(auto) get(const Owner& m) { return std::invoke(Get, m); }
  static void put(Owner& m, Type v) {
    if constexpr (std::is_member_object_pointer_v<decltype(Get)>) {
      std::invoke(Get, m) = std::move(v);
    } else {
      static_assert(!std::is_same_v<decltype(Put), std::nullptr_t>, "a computed part needs a function to read it back");
      Put(m, std::move(v));
    }
  }
};

template <auto Get>
constexpr Part<Get> field(std::string_view name) {
  return Part<Get>{name};
}
template <auto Get, auto Put = nullptr>
constexpr Part<Get, Put> value() {
  return Part<Get, Put>{};
}

template <class Alt, Form F, class... P>
struct Row {
  using Alternative = Alt;
  static constexpr Form form = F;
  static constexpr std::size_t arity = sizeof...(P);

  std::uint8_t kind = 0;
  std::string_view name;
  std::tuple<P...> parts;
  bool (*accepts)(const Alt&) = nullptr;  // none: every message

  constexpr Row when(bool (*pred)(const Alt&)) const {
    Row r = *this;
    r.accepts = pred;
    return r;
  }
};

template <class Alt>
constexpr Row<Alt, Form::Empty> empty(std::uint8_t kind, std::string_view name) {
  return {kind, name, {}};
}
template <class P>
constexpr Row<typename P::Owner, Form::Raw, P> raw(std::uint8_t kind, std::string_view name, P part) {
  static_assert(std::is_same_v<typename P::Type, std::string>, "raw bytes are held in a std::string");
  return {kind, name, {part}};
}
template <class P>
constexpr Row<typename P::Owner, Form::Decimal, P> decimal(std::uint8_t kind, std::string_view name, P part) {
  static_assert(std::is_same_v<typename P::Type, std::uint64_t>, "a decimal payload is an unsigned 64-bit number");
  return {kind, name, {part}};
}
template <class P>
constexpr Row<typename P::Owner, Form::Json, P> json(std::uint8_t kind, std::string_view name, P part) {
  return {kind, name, {part}};
}
template <class Alt>
constexpr Row<Alt, Form::Json> record(std::uint8_t kind, std::string_view name) {
  return {kind, name, {}};
}
template <class P, class... More>
constexpr Row<typename P::Owner, Form::Tuple, P, More...> tuple(std::uint8_t kind, std::string_view name, P part,
                                                                 More... more) {
  static_assert((std::is_same_v<typename P::Owner, typename More::Owner> && ...),
                "every part of a row belongs to one alternative");
  return {kind, name, {part, more...}};
}

template <class Msg, class... R>
struct Table {
  std::string_view name;  // the message type's name, for unknown kinds
  std::tuple<R...> rows;
};

namespace detail {

// The rows that carry A: the position of the first and their number (they stand together).
template <class A, class... R>
constexpr std::pair<std::size_t, std::size_t> rows_of() {
  constexpr bool same[] = {std::is_same_v<A, typename R::Alternative>...};
  std::size_t first = 0;
  while (first < sizeof...(R) && !same[first]) ++first;
  std::size_t n = 0;
  while (first + n < sizeof...(R) && same[first + n]) ++n;
  return {first, n};
}

template <class Row, class Alt>
std::string payload(const Row& row, const Alt& m) {
  return std::apply(
      [&](const auto&... part) -> std::string {
        if constexpr (Row::form == Form::Empty) {
          return {};
        } else if constexpr (Row::form == Form::Raw) {
          return (std::string(part.get(m)), ...);
        } else if constexpr (Row::form == Form::Decimal) {
          return (std::to_string(part.get(m)), ...);
        } else if constexpr (Row::form == Form::Json && Row::arity == 0) {
          return json::to_string(m);
        } else if constexpr (Row::form == Form::Json) {
          return (json::to_string(part.get(m)), ...);
        } else {
          std::string out;
          json::Writer w(out);
          w.begin_array();
          (json::Codec<typename std::remove_cvref_t<decltype(part)>::Type>::write(w, part.get(m)), ...);
          w.end_array();
          return out;
        }
      },
      row.parts);
}

// Reads one part of a tuple payload at the reader and stores it into the alternative `alt`.
using PartReader = json::Decoded<void> (*)(json::Reader& r, void* alt);

template <class Alt, class P>
json::Decoded<void> read_part(json::Reader& r, void* alt) {
  auto v = json::Codec<typename P::Type>::read(r);
  if (!v) return json::decode_fail(std::move(v.error()));
  P::put(*static_cast<Alt*>(alt), std::move(*v));
  return {};
}

// A tuple payload read part by part straight into the alternative, failing as a std::tuple of
// the parts' types would: one loop (kind_table.cc) in place of a tuple codec per row.
Result<void> read_tuple(std::string_view payload, const PartReader* parts, std::size_t count, void* alt);

// A payload of one JSON value read by `read` into the alternative, failing as json::from_str
// would: one function (kind_table.cc) in place of json::from_str's chain per part type.
Result<void> read_json(std::string_view payload, PartReader read, void* alt);

// Reads the whole alternative at the reader into `alt`.
template <class Alt>
json::Decoded<void> read_whole(json::Reader& r, void* alt) {
  return json::detail::move_into(json::Codec<Alt>::read(r), *static_cast<Alt*>(alt));
}

// Reads each part with read.template operator()<Part>() and puts it into m, stopping at the
// first error (a fold over a pack cannot return from inside a statement expression).
template <class... P, class Alt, class Read>
Result<void> put_each(Alt& m, Read&& read) {
  Result<void> status{};
  ([&] {
    auto v = read.template operator()<P>();
    if (!v) {
      status = std::unexpected(std::move(v).error());
      return false;
    }
    P::put(m, std::move(*v));
    return true;
  }() && ...);
  return status;
}

// Reads a row's payload into `m`, a value-initialised alternative.
template <class Row>
Result<void> decode_into(const Row& row, std::string& payload, typename Row::Alternative& m) {
  using Alt = typename Row::Alternative;
  return std::apply(
      [&]<class... P>(const P&...) -> Result<void> {
        if constexpr (Row::form == Form::Empty) {
          // Nothing to read: whatever bytes came along mean nothing.
        } else if constexpr (Row::form == Form::Raw) {
          (P::put(m, std::move(payload)), ...);
        } else if constexpr (Row::form == Form::Decimal) {
          WEXO_TRY_VOID(put_each<P...>(m, [&]<class Q>() { return from_json(payload); }));
        } else if constexpr (Row::form == Form::Json && Row::arity == 0) {
          WEXO_TRY_VOID(read_json(payload, &read_whole<Alt>, &m));
        } else if constexpr (Row::form == Form::Json) {
          for (PartReader part : {&read_part<Alt, P>...}) WEXO_TRY_VOID(read_json(payload, part, &m));
        } else {
          static constexpr PartReader parts[] = {&read_part<Alt, P>...};
          WEXO_TRY_VOID(read_tuple(payload, parts, sizeof...(P), &m));
        }
        return {};
      },
      row.parts);
}

template <class Row, class Alt>
void debug(const Row& row, DebugFormatter& f, const Alt& m) {
  std::apply(
      [&](const auto&... part) {
        if constexpr (Row::form == Form::Empty) {
          f.write(row.name);
        } else if constexpr (Row::form == Form::Raw) {
          const std::string& bytes = (part.get(m), ...);
          f.debug_tuple(row.name)
              .field_with([&](DebugFormatter& f) {
                auto list = f.debug_list();
                for (char c : bytes) list.entry(static_cast<unsigned>(static_cast<unsigned char>(c)));
                list.finish();
              })
              .finish();
        } else if (((!part.name.empty()) && ...)) {
          auto s = f.debug_struct(row.name);
          (s.field(part.name, part.get(m)), ...);
          s.finish();
        } else {
          auto t = f.debug_tuple(row.name);
          (t.field(part.get(m)), ...);
          t.finish();
        }
      },
      row.parts);
}

}  // namespace detail

// The table of a message type's kinds. Refused at compile time: a kind given twice, an
// alternative without a row, rows of one alternative apart from each other, and the rows of one
// alternative unless every one but the last has a predicate and the last has none (it takes
// whatever the others leave).
template <class Msg, class... R>
consteval Table<Msg, R...> table(std::string_view name, R... rows) {
  using V = flat_variant::Base<decltype(Msg::msg)>;
  constexpr std::size_t alternatives = V::kSize;
  constexpr std::size_t n = sizeof...(R);
  const std::size_t alt[] = {V::template kIndexOf<typename R::Alternative>...};
  const bool predicate[] = {(rows.accepts != nullptr)...};
  const std::uint8_t kind[] = {rows.kind...};
  bool covered[alternatives] = {};
  for (std::size_t i = 0; i < n; ++i) {
    if (alt[i] == alternatives) throw "a row carries no alternative of the message";
    if (covered[alt[i]] && alt[i - 1] != alt[i]) throw "the rows of an alternative stand together";
    covered[alt[i]] = true;
    bool followed = false;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (kind[j] == kind[i]) throw "a kind is given to two rows";
      followed = followed || alt[j] == alt[i];
    }
    if (predicate[i] != followed) throw "only the last row of an alternative accepts every message";
  }
  for (bool c : covered)
    if (!c) throw "an alternative has no row";
  return Table<Msg, R...>{name, {rows...}};
}

namespace detail {

// What the functions below know of a table: they are templates of the table itself (a reference
// to it), whose name is short, and not of its type, whose name spells out every row, so that the
// compiler's and the debugger's names of them do not grow with the square of the rows.
template <class>
struct TableOf;
template <class Msg, class... R>
struct TableOf<Table<Msg, R...>> {
  using Message = Msg;
  static constexpr std::size_t rows = sizeof...(R);
  template <class A>
  static constexpr std::pair<std::size_t, std::size_t> rows_of_alt = rows_of<A, R...>();
};
template <const auto& K>
using Of = TableOf<std::remove_cvref_t<decltype(K)>>;
template <const auto& K>
using MessageOf = typename Of<K>::Message;
template <const auto& K>
inline constexpr std::size_t alternatives = flat_variant::Base<decltype(MessageOf<K>::msg)>::kSize;

// The frame of a message holding alternative I: the kind and payload of its first row that
// accepts it.
template <const auto& K, std::size_t I>
Frame encode_alt(const MessageOf<K>& msg) {
  const auto& m = *get_if<I>(&msg.msg);
  constexpr auto rows = Of<K>::template rows_of_alt<std::remove_cvref_t<decltype(m)>>;
  return [&]<std::size_t... J>(std::index_sequence<J...>) {
    Frame out;
    (void)(([&](const auto& row) {
             if (row.accepts && !row.accepts(m)) return false;
             out = Frame{row.kind, payload(row, m)};
             return true;
           }(std::get<rows.first + J>(K.rows)) ||
           ...));
    return out;
  }(std::make_index_sequence<rows.second>{});
}

// Stores the message of row I's frame into `out`. The message itself is built, moved and
// destroyed only in decode(): each of those steps goes through every alternative.
template <const auto& K, std::size_t I>
Result<void> decode_row(std::string payload, std::optional<MessageOf<K>>& out) {
  const auto& row = std::get<I>(K.rows);
  using Alt = typename std::remove_cvref_t<decltype(row)>::Alternative;
  using Variant = decltype(MessageOf<K>::msg);
  using Base = flat_variant::Base<Variant>;
  constexpr std::size_t kAlt = Base::template kIndexOf<Alt>;
  // Made through the variant's constructor that every row shares, then read in place: a
  // constructor or a decoded value of its own per alternative would cost the compiler a chain of
  // instantiations each.
  MessageOf<K>& msg = out.emplace(Variant(flat_variant::Raw{}, kAlt, &flat_variant::make_default<Alt>));
  return decode_into(row, payload, static_cast<Base&>(msg.msg).template unchecked<kAlt>());
}

// The debug text of a message holding alternative I, by its first row.
template <const auto& K, std::size_t I>
void debug_alt(DebugFormatter& f, const MessageOf<K>& msg) {
  const auto& m = *get_if<I>(&msg.msg);
  debug(std::get<Of<K>::template rows_of_alt<std::remove_cvref_t<decltype(m)>>.first>(K.rows), f, m);
}

}  // namespace detail

// The frame of a message of table K: the kind and payload of the first row that accepts it.
template <const auto& K>
Frame encode(const detail::MessageOf<K>& msg) {
  static constexpr auto alts = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array{&detail::encode_alt<K, I>...};
  }(std::make_index_sequence<detail::alternatives<K>>{});
  return alts[msg.msg.index()](msg);
}

// The message of a frame by table K; an unknown kind or a payload that does not fit its kind
// fails with invalid data. The payload is taken over, and a raw alternative keeps it without a
// copy.
template <const auto& K>
Result<detail::MessageOf<K>> decode(std::uint8_t kind, std::string payload) {
  constexpr auto row_seq = std::make_index_sequence<detail::Of<K>::rows>{};
  static constexpr auto rows = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array{&detail::decode_row<K, I>...};
  }(row_seq);
  static constexpr auto kinds = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array{std::get<I>(K.rows).kind...};
  }(row_seq);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kinds[i] != kind) continue;
    std::optional<detail::MessageOf<K>> out;
    WEXO_TRY_VOID(rows[i](std::move(payload), out));
    return std::move(*out);
  }
  return fail(ErrorKind::InvalidData, fmt::format("unknown {} kind {}", K.name, kind));
}

// The debug text of a message: its alternative's name and content, by its first row.
template <const auto& K>
void debug(DebugFormatter& f, const detail::MessageOf<K>& msg) {
  static constexpr auto alts = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array{&detail::debug_alt<K, I>...};
  }(std::make_index_sequence<detail::alternatives<K>>{});
  alts[msg.msg.index()](f, msg);
}

}  // namespace wexo::protocol::kinds
