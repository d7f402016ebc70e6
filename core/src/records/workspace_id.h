// The identifier of a workspace: a UUID, written as 36 lower-case hyphenated characters and
// parsed from any standard UUID form.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "base/debug.h"
#include "base/error.h"
#include "base/uuid.h"
#include "json/declare.h"
#include "json/uuid_codec.h"

namespace wexo::records {

struct WorkspaceId {
  Uuid value;

  // Any standard form (32 digits, hyphenated, braced, "urn:uuid:"), digits of either case; no
  // white space around it. The error is the UUID parser's (see `Uuid::parse`).
  static Result<WorkspaceId> from_str(std::string_view text);
  static Result<WorkspaceId> parse(std::string_view text) { return from_str(text); }

  // The 36-character lower-case hyphenated form, the only one ever written.
  std::string to_string() const { return value.to_string(); }

  friend constexpr bool operator==(const WorkspaceId&, const WorkspaceId&) = default;
  friend constexpr auto operator<=>(const WorkspaceId&, const WorkspaceId&) = default;
};

}  // namespace wexo::records

namespace wexo {

// `WorkspaceId(67e55044-10b1-426f-9247-bb680e5fe0c8)`; the alternate form puts the text on its
// own line.
template <>
struct Debug<records::WorkspaceId> {
  static void fmt(DebugFormatter& f, const records::WorkspaceId& id) { f.debug_tuple("WorkspaceId").field(id.value).finish(); }
};

}  // namespace wexo

// A JSON string of the 36-character form; read from a string in any UUID form.
template <>
struct wexo::json::Codec<wexo::records::WorkspaceId> {
  static Decoded<records::WorkspaceId> read(Reader& r) { return records::WorkspaceId{WEXO_TRY(Codec<Uuid>::read(r))}; }
  static Decoded<records::WorkspaceId> from_value(const Value& v) { return records::WorkspaceId{WEXO_TRY(Codec<Uuid>::from_value(v))}; }
  static void write(Writer& w, const records::WorkspaceId& id) { Codec<Uuid>::write(w, id.value); }
  static Value to_value(const records::WorkspaceId& id) { return Codec<Uuid>::to_value(id.value); }
};

template <>
struct std::hash<wexo::records::WorkspaceId> {
  std::size_t operator()(const wexo::records::WorkspaceId& id) const noexcept { return std::hash<wexo::Uuid>{}(id.value); }
};

// Compiled in records/workspace_id.cc, so that the many records holding an identifier do not
// each compile its reading and writing again.
WEXO_JSON_DECLARE_MEMBER(wexo::records::WorkspaceId);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::records::WorkspaceId>);

// Always exactly the 36 characters: width, fill and alignment in the format are ignored.
template <>
struct fmt::formatter<wexo::records::WorkspaceId> : fmt::formatter<wexo::Uuid> {
  template <class Ctx>
  auto format(const wexo::records::WorkspaceId& id, Ctx& ctx) const {
    return fmt::formatter<wexo::Uuid>::format(id.value, ctx);
  }
};
