#include "host/content_search/finder_internal.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace wexo::host::content_search {

namespace {

// How often a byte turns up in source code and prose, higher for more common; only the order
// matters. Used to pick the bytes of a needle that are least likely to match by chance.
int commonness(unsigned char c) {
  constexpr std::string_view kByFrequency =
      " etaoinsrlcdhupmf_()g.,;=\"ybwvk/x-:0>1<2*{}[]#'&jq\\z345!%+6789|$@^~?`";
  if (const std::size_t at = kByFrequency.find(static_cast<char>(c)); at != std::string_view::npos)
    return 300 - static_cast<int>(at);
  if (c >= 'A' && c <= 'Z') return 200;
  if (c == '\n' || c == '\t') return 250;
  if (c >= 0x80) return 150;
  return 100;
}

}  // namespace

Finder::Finder(std::string_view needle, const std::vector<bool>& fold) : value_(needle), mask_(needle.size(), '\xff') {
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (!fold[i]) continue;
    value_[i] = static_cast<char>(value_[i] & 0xDF);
    mask_[i] = static_cast<char>(0xDF);
    folds_ = true;
  }
  auto rank = [&](std::size_t i) {
    const auto c = static_cast<unsigned char>(needle[i]);
    if (!fold[i]) return commonness(c);
    return std::max(commonness(c | 0x20), commonness(c & 0xDF)) + 1;
  };
  for (std::size_t i = 1; i < needle.size(); ++i)
    if (rank(i) < rank(first_)) first_ = i;
  second_ = first_ == 0 ? std::min<std::size_t>(1, needle.size() - 1) : 0;
  for (std::size_t i = 0; i < needle.size(); ++i)
    if (i != first_ && rank(i) < rank(second_)) second_ = i;
}

std::size_t Finder::find(std::string_view text, std::size_t pos) const {
  const std::size_t n = value_.size();
  if (pos > text.size() || text.size() - pos < n) return std::string_view::npos;
  const char* s = text.data();
  const std::size_t last = text.size() - n;  // the last place the needle can start
  std::size_t p = pos;
  const __m128i v1 = _mm_set1_epi8(value_[first_]), m1 = _mm_set1_epi8(mask_[first_]);
  const __m128i v2 = _mm_set1_epi8(value_[second_]), m2 = _mm_set1_epi8(mask_[second_]);
  // Both sixteen-byte loads stay inside the text while p + 15 <= last.
  for (; last >= 15 && p <= last - 15; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + first_));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + second_));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(a, m1), v1), _mm_cmpeq_epi8(_mm_and_si128(b, m2), v2))));
    while (bits != 0) {
      const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(bits));
      if (at_match(s + at)) return at;
      bits &= bits - 1;
    }
  }
  for (; p <= last; ++p)
    if (at_match(s + p)) return p;
  return std::string_view::npos;
}

bool Finder::at_match(const char* s) const {
  if (!folds_) return std::memcmp(s, value_.data(), value_.size()) == 0;
  for (std::size_t i = 0; i < value_.size(); ++i)
    if ((s[i] & mask_[i]) != value_[i]) return false;
  return true;
}

}  // namespace wexo::host::content_search
