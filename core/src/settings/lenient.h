// Lenient reading of enumerated values in the settings and saved-hosts files: a value that is
// well-formed JSON but names no variant is replaced by a fallback with a warning, so that one
// mistyped choice never costs the user the whole file.
//
// A header declares such an enumeration with its schema and its fallback,
//   WEXO_LENIENT_ENUM_DECLARE(settings::AuthMode, settings::AuthMode::Auto);
// (at global scope, names as seen from namespace wexo), and one .cc file of the family
// instantiates its codec with WEXO_LENIENT_ENUM_DEFINE(settings::AuthMode) (settings/lenient_codec.h).
#pragma once

#include <string>

#include "json/declare.h"
#include "json/schema.h"

namespace wexo::settings {

// A value as compact JSON, for warnings.
std::string compact_json(const json::Value& value);

// Logs "ignoring invalid config value {value}: {reason}; using default".
void warn_invalid_value(const json::Value& value, const json::DecodeError& reason);

struct NoFallback {};
// The value that an invalid choice of a leniently read enumeration becomes.
template <class E>
inline constexpr auto lenient_fallback = NoFallback{};

}  // namespace wexo::settings

#define WEXO_LENIENT_ENUM_DECLARE(E, FALLBACK)                      \
  namespace wexo {                                                  \
  template <>                                                       \
  inline constexpr auto settings::lenient_fallback<E> = E(FALLBACK); \
  }                                                                 \
  WEXO_JSON_DECLARE(E)
