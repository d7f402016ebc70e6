#include "json/record.h"

#include <fmt/format.h>

namespace wexo::json {

std::string RecordLabel::expecting() const {
  if (enum_name.empty()) return fmt::format("struct {}", name);
  return fmt::format("struct variant {}::{}", enum_name, name);
}

std::string RecordLabel::with_length() const {
  return fmt::format("{} with {} element{}", expecting(), fields, fields == 1 ? "" : "s");
}

}  // namespace wexo::json
