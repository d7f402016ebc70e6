// Lenient reading of enumerated values in the settings and saved-hosts files: a value that is
// well-formed JSON but names no variant is replaced by a fallback with a warning, so that one
// mistyped choice never costs the user the whole file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "json/record.h"

namespace wexo::core {

// A value as compact JSON, for warnings.
std::string compact_json(const json::Value& value);

// Logs "ignoring invalid config value {value}: {reason}; using default".
void warn_invalid_value(const json::Value& value, const json::DecodeError& reason);

// The codec of an enumeration declared with json::enumeration whose invalid values become
// `Fallback`. Specialise json::Codec<E> by deriving from it.
template <class E, E Fallback>
struct LenientEnumCodec {
  static constexpr const auto& S = json::schema<E>;

  // The variant, or none (with the warning) for a value that names none. Fails only on
  // malformed JSON.
  static json::Decoded<std::optional<E>> read_or_none(json::Reader& r) {
    if (r.skip_ws() == '"') {
      // The common case without building a value: a known name.
      r.eat();
      std::string_view s = WEXO_TRY(r.parse_string());
      if (int i = json::detail::find_variant(S.choices, s); i >= 0) return S.choices[static_cast<size_t>(i)].value;
      return checked(json::Value(std::string(s)));
    }
    json::Value v = WEXO_TRY(r.read_value());
    return checked(v);
  }

  static std::optional<E> checked(const json::Value& v) {
    auto strict = json::detail::tagged_from_value<E>(
        v, S.choices, [](size_t i) -> json::Decoded<E> { return S.choices[i].value; },
        [](size_t i, const json::Value& data) -> json::Decoded<E> {
          if (!data.is_null()) return json::decode_fail(json::invalid_type(json::Unexpected::of(data), "unit"));
          return S.choices[i].value;
        });
    if (strict) return *strict;
    warn_invalid_value(v, strict.error());
    return std::nullopt;
  }

  static json::Decoded<E> read(json::Reader& r) {
    auto v = WEXO_TRY(read_or_none(r));
    return v.value_or(Fallback);
  }
  static json::Decoded<E> from_value(const json::Value& v) { return checked(v).value_or(Fallback); }

  static std::string_view name_of(E v) {
    for (const auto& c : S.choices)
      if (c.value == v) return c.names.name;
    return {};
  }
  static void write(json::Writer& w, E v) { w.string(name_of(v)); }
  static json::Value to_value(E v) { return json::Value(name_of(v)); }
  static void debug(DebugFormatter& f, E v) {
    for (const auto& c : S.choices)
      if (c.value == v) return f.write(c.debug);
  }
};

}  // namespace wexo::core
