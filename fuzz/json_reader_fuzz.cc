// The strict JSON reader on any bytes: a refusal is an error value, and whatever it accepts is
// written back (compact and indented) into text that reads back to the same value, with its
// members in the same order (so the texts are compared, as value equality ignores that order).

#include "fuzz_target.h"
#include "json/codec.h"

WEXO_FUZZ_TARGET(json_reader)(const uint8_t* data, size_t size) {
  using namespace wexo::json;
  const auto value = parse_decoded(wexo::fuzz::text_of(data, size));
  if (!value) {
    WEXO_FUZZ_CHECK(!value.error().message.empty());
    return 0;
  }
  const std::string text = to_string(*value);
  const auto compact = parse_decoded(text);
  WEXO_FUZZ_CHECK(compact && *compact == *value && to_string(*compact) == text);
  const auto indented = parse_decoded(to_string_pretty(*value));
  WEXO_FUZZ_CHECK(indented && to_string(*indented) == text);
  return 0;
}
