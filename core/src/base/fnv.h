// 64-bit FNV-1a: a small, stable hash for names derived from paths.
#pragma once

#include <cstdint>
#include <string_view>

namespace wexo {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// For each byte: XOR it into the hash, then multiply by the prime (mod 2^64).
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = kFnvOffsetBasis) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

}  // namespace wexo
