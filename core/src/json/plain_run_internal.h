// Runs of plain bytes inside a JSON string: every byte but the quote, the backslash and the
// control characters, which end a run when reading and are the bytes that writing escapes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wexo::json::detail {

struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int i = 0x20; i < 256; ++i) plain[i] = true;
    plain[static_cast<unsigned char>('"')] = false;
    plain[static_cast<unsigned char>('\\')] = false;
  }
};
inline constexpr PlainTable kPlain;

// The offset of the first byte of s[i, n) that is not plain, or n. `high` gathers the high bits
// of the bytes passed: it is non-zero once a byte beyond ASCII was passed.
inline size_t plain_run_end(const char* s, size_t i, size_t n, uint64_t& high) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: the stops are the quote, the backslash and, compared as signed
  // bytes after flipping the sign bit, everything below 0x20.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmplt_epi8(_mm_xor_si128(v, flip), below));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stops) {
      const int k = std::countr_zero(stops);
      high |= highs & ((1u << k) - 1);
      return i + static_cast<size_t>(k);
    }
    high |= highs;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    for (; n - i >= 8; i += 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      // The high bit of each byte that is a quote, a backslash or below 0x20: exact up to the
      // first such byte, which is all that is used.
      auto zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
      uint64_t stops = zero(w ^ (kOnes * '"')) | zero(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs);
      if (stops) {
        const int bits = std::countr_zero(stops) & ~7;  // the stop's first bit
        high |= w & kHighs & ((uint64_t{1} << bits) - 1);
        return i + static_cast<size_t>(bits / 8);
      }
      high |= w & kHighs;
    }
  }
  for (; i < n && kPlain.plain[static_cast<unsigned char>(s[i])]; ++i) high |= static_cast<unsigned char>(s[i]) & 0x80;
  return i;
}

}  // namespace wexo::json::detail
