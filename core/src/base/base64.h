// Base64 with the standard alphabet (RFC 4648 section 4) and canonical "=" padding, as used for
// byte fields inside JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wexo::base64 {

// Padded standard-alphabet text of the bytes.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Decodes padded standard-alphabet text. Refused, with kind InvalidData and one of these
// messages: "Invalid symbol {byte}, offset {n}." (a byte outside the alphabet, or "=" where
// padding cannot stand), "Invalid input length: {n}" (a last group of a single symbol),
// "Invalid last symbol {byte}, offset {n}." (unused low bits of the last symbol not zero) and
// "Invalid padding" (padding missing or not canonical). No white space is accepted.
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace wexo::base64
