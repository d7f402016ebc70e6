// Identifiers of tabs and pinned tab groups: UUIDs written as 36 lower-case hyphenated characters.
#pragma once

#include <optional>
#include <string>

#include "base/uuid.h"
#include "json/declare.h"
#include "json/uuid_codec.h"

namespace wexo::records {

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

}  // namespace wexo::records

namespace wexo::json {

// Read from a JSON string in any UUID form, written as the 36-character text.
template <class Id>
  requires std::is_same_v<Id, records::TabId> || std::is_same_v<Id, records::GroupId>
struct Codec<Id> {
  static Decoded<Id> read(Reader& r) { return Id{WEXO_TRY(Codec<Uuid>::read(r))}; }
  static Decoded<Id> from_value(const Value& v) { return Id{WEXO_TRY(Codec<Uuid>::from_value(v))}; }
  static void write(Writer& w, const Id& id) { Codec<Uuid>::write(w, id.value); }
  static Value to_value(const Id& id) { return Codec<Uuid>::to_value(id.value); }
};

}  // namespace wexo::json

namespace wexo {

// `TabId(67e55044-10b1-426f-9247-bb680e5fe0c8)`, `GroupId(…)`.
template <>
struct Debug<records::TabId> {
  static void fmt(DebugFormatter& f, const records::TabId& id) { f.debug_tuple("TabId").field(id.value).finish(); }
};
template <>
struct Debug<records::GroupId> {
  static void fmt(DebugFormatter& f, const records::GroupId& id) { f.debug_tuple("GroupId").field(id.value).finish(); }
};

}  // namespace wexo

// Compiled in records/workspace_id.cc.
WEXO_JSON_DECLARE_MEMBER(wexo::records::TabId);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::records::TabId>);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::records::GroupId>);
