// The settings record of "config.json" on any text, with its lenient decoding: the record property
// of record_roundtrip.h; and the repaired settings (as a load leaves them) written and read back
// are unchanged by another repair.

#include "fuzz_target.h"
#include "record_roundtrip.h"
#include "settings/config.h"

WEXO_FUZZ_TARGET(settings_json)(const uint8_t* data, size_t size) {
  using namespace wexo::settings;
  auto config = wexo::fuzz::check_record<Config>(wexo::fuzz::text_of(data, size));
  if (!config) return 0;
  normalize(*config);
  auto reloaded = decode_config(wexo::json::to_string_pretty(*config));
  WEXO_FUZZ_CHECK(reloaded.has_value());
  normalize(*reloaded);
  WEXO_FUZZ_CHECK(*reloaded == *config);
  return 0;
}
