#include "host/content_search/count_internal.h"

#include <emmintrin.h>

#include <algorithm>

#include "base/unicode.h"

namespace wexo::host::content_search {

// Sixteen bytes at a time, each byte of the accumulator counting up to 255 lines before the
// bytes are summed.
std::uint64_t count_lf(std::string_view text) {
  const char* s = text.data();
  const std::size_t n = text.size();
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (n - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    for (std::size_t b = 0; b < blocks; ++b, i += 16)
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), lf));
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) + static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  }
  for (; i < n; ++i) total += s[i] == '\n';
  return total;
}

// Decoded only when some byte is not ASCII.
std::size_t chars(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::char_count(text);
  return text.size();
}

}  // namespace wexo::host::content_search
