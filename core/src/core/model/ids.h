// Identifiers of tabs and pinned tab groups: UUIDs written as 36 lower-case hyphenated characters.
#pragma once

#include <string>

#include "base/uuid.h"

namespace wexo::model {

struct TabId {
  Uuid value;

  static TabId fresh() { return TabId{Uuid::new_v4()}; }
  std::string to_string() const { return value.to_string(); }
  friend bool operator==(const TabId&, const TabId&) = default;
};

struct GroupId {
  Uuid value;

  std::string to_string() const { return value.to_string(); }
  friend bool operator==(const GroupId&, const GroupId&) = default;
};

}  // namespace wexo::model
