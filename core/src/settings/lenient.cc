/*
 * Turns a JSON value into the number of the choice it names, or into none after logging a warning.
 * A string that matches a name is settled straight from the reader; everything else is built into
 * a value and passed to checked_choice, which decides strictly and keeps the reason for the log.
 * Malformed JSON is still returned as an error.
 */
#include "settings/lenient.h"

#include "base/log.h"
#include "json/record.h"
#include "settings/config_dir.h"
#include "settings/lenient_codec_internal.h"

namespace wexo::settings {

std::string compact_json(const json::Value& value) {
  std::string out;
  json::Writer(out).value(value);
  return out;
}

void warn_invalid_value(const json::Value& value, const json::DecodeError& reason) {
  config_log(log::Level::Warn, "ignoring invalid config value {}: {}; using default", compact_json(value),
             reason.message);
}

json::Decoded<std::optional<uint8_t>> read_choice(json::Reader& r, Choices choices) {
  if (r.skip_ws() == '"') {
    // The common case without building a value: a known name.
    r.eat();
    std::string_view s = WEXO_TRY(r.parse_string());
    if (int i = json::detail::find_variant(choices, s); i >= 0) return choices[static_cast<size_t>(i)].value;
    // An unknown name is wrapped as a value again so that it gets the same warning as other bad
    // values.
    return checked_choice(json::Value(std::string(s)), choices);
  }
  json::Value v = WEXO_TRY(r.read_value());
  return checked_choice(v, choices);
}

std::optional<uint8_t> checked_choice(const json::Value& v, Choices choices) {
  // The strict reading of an externally tagged enumeration; its failure is the warning's reason.
  auto strict = json::detail::tagged_from_value<uint8_t>(
      v, choices, [&](size_t i) -> json::Decoded<uint8_t> { return choices[i].value; },
      [&](size_t i, const json::Value& data) -> json::Decoded<uint8_t> {
        // The object form may carry only null: {"password": null} names a choice, {"password": 1}
        // is warned about.
        if (!data.is_null()) return json::decode_fail(json::invalid_type(json::Unexpected::of(data), "unit"));
        return choices[i].value;
      });
  if (strict) return *strict;
  warn_invalid_value(v, strict.error());
  return std::nullopt;
}

}  // namespace wexo::settings
