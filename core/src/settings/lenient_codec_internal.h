// The codec of leniently read enumerations (settings/lenient.h), for the .cc files that define
// them. One compiled reader serves every such enumeration: it sees the choices as numbers. The
// written form and the debug text are the engine's strict ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "json/record.h"
#include "settings/lenient.h"

namespace wexo::settings {

using Choices = std::span<const json::Choice<uint8_t>>;

// The choices of the enumeration E, declared with json::enumeration, with their values as numbers.
template <class E>
inline constexpr auto kChoices = [] {
  static_assert(std::is_same_v<std::underlying_type_t<E>, uint8_t>, "a lenient enumeration is stored in a byte");
  constexpr const auto& declared = json::schema<E>.choices;
  std::array<json::Choice<uint8_t>, declared.size()> out{};
  for (size_t i = 0; i < declared.size(); ++i)
    out[i] = json::Choice<uint8_t>{static_cast<uint8_t>(declared[i].value), declared[i].names, declared[i].debug};
  return out;
}();

// The choice at the reader, or none (with the warning) for a value that names none. Fails only
// on malformed JSON.
json::Decoded<std::optional<uint8_t>> read_choice(json::Reader& r, Choices choices);
// The choice that a value names, or none with the warning.
std::optional<uint8_t> checked_choice(const json::Value& v, Choices choices);

// The enumeration E read leniently: the choice named, or none with the warning.
template <class E>
json::Decoded<std::optional<E>> read_lenient(json::Reader& r) {
  auto c = WEXO_TRY(read_choice(r, kChoices<E>));
  return c ? std::optional<E>(static_cast<E>(*c)) : std::nullopt;
}
template <class E>
std::optional<E> lenient_from_value(const json::Value& v) {
  auto c = checked_choice(v, kChoices<E>);
  return c ? std::optional<E>(static_cast<E>(*c)) : std::nullopt;
}

}  // namespace wexo::settings

// Defines the codec of an enumeration declared with WEXO_LENIENT_ENUM_DECLARE, once, in one .cc
// file.
#define WEXO_LENIENT_ENUM_DEFINE(...)                                                                 \
  namespace wexo::json {                                                                              \
  Decoded<__VA_ARGS__> Codec<__VA_ARGS__>::read(Reader& r) {                                          \
    return WEXO_TRY(settings::read_lenient<__VA_ARGS__>(r)).value_or(settings::lenient_fallback<__VA_ARGS__>); \
  }                                                                                                   \
  Decoded<__VA_ARGS__> Codec<__VA_ARGS__>::from_value(const Value& v) {                               \
    return settings::lenient_from_value<__VA_ARGS__>(v).value_or(settings::lenient_fallback<__VA_ARGS__>); \
  }                                                                                                   \
  void Codec<__VA_ARGS__>::write(Writer& w, const __VA_ARGS__& v) { EnumCodec<__VA_ARGS__>::write(w, v); } \
  Value Codec<__VA_ARGS__>::to_value(const __VA_ARGS__& v) { return EnumCodec<__VA_ARGS__>::to_value(v); } \
  }                                                                                                   \
  namespace wexo {                                                                                    \
  void Debug<__VA_ARGS__>::fmt(DebugFormatter& f, const __VA_ARGS__& v) {                             \
    json::EnumCodec<__VA_ARGS__>::debug(f, v);                                                        \
  }                                                                                                   \
  }                                                                                                   \
  WEXO_JSON_DEFINE_MEMBER(__VA_ARGS__)
