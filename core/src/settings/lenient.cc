#include "settings/lenient.h"

#include "base/log.h"
#include "settings/config_dir.h"

namespace wexo::core {

std::string compact_json(const json::Value& value) {
  std::string out;
  json::Writer(out).value(value);
  return out;
}

void warn_invalid_value(const json::Value& value, const json::DecodeError& reason) {
  log::warn(kConfigLogTarget, "ignoring invalid config value {}: {}; using default", compact_json(value),
            reason.message);
}

}  // namespace wexo::core
