// 128-bit UUIDs: parsing of the standard text forms, lower-case hyphenated printing, random
// version-4 values.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "base/debug.h"
#include "base/error.h"

namespace wexo {

struct Uuid {
  // The bytes in the order their hexadecimal digits are written.
  std::array<std::uint8_t, 16> bytes{};

  static constexpr Uuid nil() { return Uuid{}; }
  // A random version-4 value from the operating system's random source.
  static Uuid new_v4();

  // Accepts, by length: 32 hexadecimal digits; the hyphenated 8-4-4-4-12 form (36); that form
  // in braces (38); or behind "urn:uuid:" (45); digits of either case, nothing around them.
  // A failure has kind InvalidInput and a message naming the first problem, such as
  // "invalid group count: expected 5, found 3". Readers of UUID fields report it as
  // "UUID parsing failed: {message}" (see `parse_failed`).
  static Result<Uuid> parse(std::string_view text);

  // The 36-character lower-case hyphenated form.
  std::string to_string() const;
  // Writes the hyphenated form into out[0..36).
  void write_hyphenated(char* out) const;

  bool is_nil() const { return *this == Uuid{}; }
  std::uint8_t version() const { return bytes[6] >> 4; }

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
};

// The message of a UUID field that did not parse: "UUID parsing failed: {reason}".
std::string parse_failed(const Error& reason);

// Debug text: the 36-character form without quotes, as in `TabId(67e55044-...)`.
template <>
struct Debug<Uuid> {
  static void fmt(DebugFormatter& f, const Uuid& u) { f.write(u.to_string()); }
};

}  // namespace wexo

template <>
struct std::hash<wexo::Uuid> {
  std::size_t operator()(const wexo::Uuid& u) const noexcept;
};

// Prints the 36-character form. Width, fill and alignment are accepted and ignored: the output
// is always exactly those 36 characters.
template <>
struct fmt::formatter<wexo::Uuid> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class Ctx>
  auto format(const wexo::Uuid& u, Ctx& ctx) const {
    char buf[36];
    u.write_hyphenated(buf);
    return std::copy(buf, buf + 36, ctx.out());
  }
};
