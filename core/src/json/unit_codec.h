// The alternative of a tagged enumeration that carries no data. Deriving a named empty type from
// it lets code say `std::holds_alternative<ssh_phase::Connected>(phase)`; on the wire such a
// variant is only its name (see json::unit_variant), and as a value on its own it reads and
// writes like unit: null.
#pragma once

#include <type_traits>

#include "json/codec.h"

namespace wexo::json {

struct UnitVariant {
  friend bool operator==(const UnitVariant&, const UnitVariant&) = default;
};

template <class T>
  requires std::is_base_of_v<json::UnitVariant, T>
struct Codec<T> {
  static Decoded<T> read(Reader& r) {
    WEXO_TRY_VOID(r.read_unit());
    return T{};
  }
  static Decoded<T> from_value(const Value& v) {
    if (v.is_null()) return T{};
    return decode_fail(invalid_type(Unexpected::of(v), "unit"));
  }
  static void write(Writer& w, const T&) { w.null(); }
  static Value to_value(const T&) { return Value(); }
};

}  // namespace wexo::json
