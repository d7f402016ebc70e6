// The JSON form of UUIDs: read only from a string in any form `Uuid::parse` accepts, written as
// the 36-character lower-case hyphenated text.
#pragma once

#include "base/uuid.h"
#include "json/codec.h"

namespace wexo::json {

template <>
struct Codec<Uuid> {
  static constexpr std::string_view kExpected = "a formatted UUID string";

  static Decoded<Uuid> read(Reader& r) {
    const std::string_view text = WEXO_TRY(r.read_str(kExpected));
    auto u = Uuid::parse(text);
    if (!u) return decode_fail(r.fix(DecodeError{parse_failed(u.error())}));
    return *u;
  }
  static Decoded<Uuid> from_value(const Value& v) {
    const std::optional<std::string_view> text = v.as_string();
    if (!text) return decode_fail(invalid_type(Unexpected::of(v), kExpected));
    auto u = Uuid::parse(*text);
    if (!u) return decode_fail(parse_failed(u.error()));
    return *u;
  }
  static void write(Writer& w, const Uuid& u) {
    char buf[36];
    u.write_hyphenated(buf);
    w.string(std::string_view(buf, sizeof buf));
  }
  static Value to_value(const Uuid& u) { return Value(u.to_string()); }
};

}  // namespace wexo::json
