// The identifier of a workspace: a UUID, written as 36 lower-case hyphenated characters and
// parsed from any standard UUID form.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "base/uuid.h"

namespace wexo::core {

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

}  // namespace wexo::core

namespace wexo {
using core::WorkspaceId;
}  // namespace wexo

template <>
struct std::hash<wexo::core::WorkspaceId> {
  std::size_t operator()(const wexo::core::WorkspaceId& id) const noexcept { return std::hash<wexo::Uuid>{}(id.value); }
};

// Always exactly the 36 characters: width, fill and alignment in the format are ignored.
template <>
struct fmt::formatter<wexo::core::WorkspaceId> : fmt::formatter<wexo::Uuid> {
  template <class Ctx>
  auto format(const wexo::core::WorkspaceId& id, Ctx& ctx) const {
    return fmt::formatter<wexo::Uuid>::format(id.value, ctx);
  }
};
