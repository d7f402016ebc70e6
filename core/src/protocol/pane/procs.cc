/*
 * Reads, writes and prints the outcome of a port check, and instantiates the JSON codecs of the
 * process report's other records. Input comes from a text reader or from a parsed Value. Both
 * paths take an object or a two-element array, turn the state's name into a ProbeState, and let
 * that state decide what the detail may hold. Writing produces the object form alone. The writer
 * and the debug printer go by the variant's index, so the order of its alternatives matters to
 * both.
 */
#include "protocol/pane/procs.h"

#include <string_view>

#include "json/record.h"
#include "protocol/pane/procs_schema_internal.h"

namespace wexo::protocol {
namespace {
// The names that a port probe's "state" holds.
enum class ProbeState : uint8_t { Ok, Restricted, Unavailable };
}  // namespace
}  // namespace wexo::protocol

namespace wexo::json {

// The decoders take the state's name from this table, while Codec<PortProbe>::write spells the
// same names itself, so a renamed state must change in both places.
template <>
inline constexpr auto schema<protocol::ProbeState> = enumeration<protocol::ProbeState>(
    "PortProbe",
    choice(protocol::ProbeState::Ok, "ok", "Ok"),
    choice(protocol::ProbeState::Restricted, "restricted", "Restricted"),
    choice(protocol::ProbeState::Unavailable, "unavailable", "Unavailable"));

namespace {

using protocol::PortProbe;
using protocol::ProbeState;

constexpr std::string_view kExpected = "adjacently tagged enum PortProbe";

// Must not be called with Unavailable, which would come out as Restricted; each caller has
// returned or failed for that state before it gets here.
PortProbe unit_probe(ProbeState s) {
  if (s == ProbeState::Ok) return protocol::port_probe::Ok{};
  return protocol::port_probe::Restricted{};
}

// What a state without data expects in place of a detail other than null.
std::string_view unit_expected(ProbeState s) {
  return s == ProbeState::Ok ? "unit variant PortProbe::Ok" : "unit variant PortProbe::Restricted";
}

// The detail at the reader, by the rules of the state: the reason of `Unavailable`, else null.
Decoded<PortProbe> read_detail(Reader& r, ProbeState s) {
  if (s == ProbeState::Unavailable) return protocol::port_probe::Unavailable{WEXO_TRY(Codec<std::string>::read(r))};
  WEXO_TRY_VOID(r.read_unit(unit_expected(s)));
  return unit_probe(s);
}

// The counterpart of read_detail for a detail already parsed into a Value; read_map also uses it
// for a detail that it had to keep.
Decoded<PortProbe> detail_from_value(const Value& v, ProbeState s) {
  if (s == ProbeState::Unavailable) return protocol::port_probe::Unavailable{WEXO_TRY(Codec<std::string>::from_value(v))};
  if (!v.is_null()) return decode_fail(invalid_type(Unexpected::of(v), unit_expected(s)));
  return unit_probe(s);
}

// Settles an object that lacks the state, the detail or both. A missing state is reported first;
// then "ok" and "restricted" pass without a detail, while "unavailable" fails, since its reason
// has no default.
Decoded<PortProbe> finish(std::optional<ProbeState> state, bool have_detail) {
  if (!state) return decode_fail(missing_field("state"));
  if (*state == ProbeState::Unavailable && !have_detail) return decode_fail(missing_field("detail"));
  return unit_probe(*state);
}

// The object form; a detail that comes before the state is kept until the state is known.
Decoded<PortProbe> read_map(Reader& r) {
  std::optional<ProbeState> state;
  std::optional<PortProbe> with_detail;
  std::optional<Value> early_detail;
  bool have_detail = false;
  bool first = true;
  std::string_view key;
  while (WEXO_TRY(r.next_key(first, key))) {
    if (key == "state") {
      if (state) return decode_fail(duplicate_field("state"));
      WEXO_TRY_VOID(r.object_colon());
      state = WEXO_TRY(Codec<ProbeState>::read(r));
      // For {"detail":"x","state":"unavailable"} the kept "x" becomes the reason here; with "ok"
      // as the state the same "x" is a type error.
      if (early_detail) with_detail = WEXO_TRY(detail_from_value(*early_detail, *state));
    } else if (key == "detail") {
      if (have_detail) return decode_fail(duplicate_field("detail"));
      // Kept apart from with_detail, which stays empty while a detail waits for its state, so that
      // a second detail is still caught as a duplicate.
      have_detail = true;
      WEXO_TRY_VOID(r.object_colon());
      if (state) {
        with_detail = WEXO_TRY(read_detail(r, *state));
      } else {
        early_detail = WEXO_TRY(r.read_value());
      }
    } else {
      WEXO_TRY_VOID(r.object_colon());
      WEXO_TRY_VOID(r.ignore_value());
    }
  }
  // Set only once both keys have been seen, in either order.
  if (with_detail) return std::move(*with_detail);
  return finish(state, have_detail);
}

// The array form: exactly the state, as a string, then the detail.
Decoded<PortProbe> read_seq(Reader& r) {
  bool first = true;
  if (!WEXO_TRY(r.next_element(first))) return decode_fail(invalid_length(0, kExpected));
  size_t idx = WEXO_TRY(detail::read_variant_name(r, schema<ProbeState>.choices));
  // Unlike the object form, the array needs its detail even for a state without data: ["ok",null]
  // decodes, ["ok"] fails with length 1.
  if (!WEXO_TRY(r.next_element(first))) return decode_fail(invalid_length(1, kExpected));
  return read_detail(r, schema<ProbeState>.choices[idx].value);
}

}  // namespace

Decoded<PortProbe> Codec<PortProbe>::read(Reader& r) {
  int c = r.skip_ws();
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  if (c == '{') return detail::in_container<PortProbe>(r, [&] { return read_map(r); }, [&] { return r.end_map(); });
  if (c == '[') return detail::in_container<PortProbe>(r, [&] { return read_seq(r); }, [&] { return r.end_seq(); });
  return decode_fail(r.peek_invalid_type(kExpected));
}

Decoded<PortProbe> Codec<PortProbe>::from_value(const Value& v) {
  if (const Object* o = v.as_object()) {
    std::optional<ProbeState> state;
    if (const Value* s = o->find("state")) state = WEXO_TRY(Codec<ProbeState>::from_value(*s));
    const Value* d = o->find("detail");
    // A detail that is present is checked even when null: null suits "ok" and "restricted", but is
    // no reason for "unavailable".
    if (state && d) return detail_from_value(*d, *state);
    return finish(state, d != nullptr);
  }
  if (const Array* a = v.as_array()) {
    if (a->empty()) return decode_fail(invalid_length(0, kExpected));
    const std::optional<std::string_view> name = (*a)[0].as_string();
    if (!name) return decode_fail(invalid_type(Unexpected::of((*a)[0]), "variant identifier"));
    // The name is decoded before the length is checked, so an array with both an unknown state and
    // a wrong length reports the state.
    ProbeState state = WEXO_TRY(Codec<ProbeState>::from_value((*a)[0]));
    if (a->size() < 2) return decode_fail(invalid_length(1, kExpected));
    if (a->size() > 2) return decode_fail(invalid_length(a->size(), "fewer elements in array"));
    return detail_from_value((*a)[1], state);
  }
  return decode_fail(invalid_type(Unexpected::of(v), kExpected));
}

void Codec<PortProbe>::write(Writer& w, const PortProbe& v) {
  w.begin_object();
  w.key("state");
  // Cases 0 and 1 write no detail key, which finish accepts on the way back.
  switch (v.index()) {
    case 0: w.string("ok"); break;
    case 1: w.string("restricted"); break;
    default:
      w.string("unavailable");
      w.key("detail");
      w.string(get<protocol::port_probe::Unavailable>(v).reason);
      break;
  }
  w.end_object();
}

}  // namespace wexo::json

namespace wexo {

void Debug<protocol::PortProbe>::fmt(DebugFormatter& f, const protocol::PortProbe& p) {
  switch (p.index()) {
    case 0: f.write("Ok"); break;
    case 1: f.write("Restricted"); break;
    default: f.debug_tuple("Unavailable").field(get<protocol::port_probe::Unavailable>(p).reason).finish(); break;
  }
}

}  // namespace wexo

// The macros instantiate codecs from the schemas in procs_schema_internal.h, so a record added to
// the header needs its schema there and its line here.
WEXO_JSON_DEFINE(protocol::RemoteKind);
WEXO_JSON_DEFINE(protocol::RemoteContext);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::protocol::RemoteContext>);
WEXO_JSON_DEFINE(protocol::ProcEntry);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::protocol::ProcEntry>);
WEXO_JSON_DEFINE(protocol::PortEntry);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::protocol::PortEntry>);
WEXO_JSON_DEFINE(protocol::PaneContext);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::protocol::PaneContext>);
WEXO_JSON_DEFINE(protocol::PaneProcs);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(wexo::protocol::PaneProcs);
