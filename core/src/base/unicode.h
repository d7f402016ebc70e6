// Unicode helpers over UTF-8 text: lossy decoding of byte strings, validation, White_Space
// trimming, full lower-casing, scalar counting and display width.
//
// "Text" in this project is a std::string holding valid UTF-8; byte strings (file names, child
// output, paths) become text through `lossy`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wexo::unicode {

inline constexpr char32_t kReplacement = U'\uFFFD';

// The result of decoding one scalar value at the start of a byte string.
struct Decoded {
  std::optional<char32_t> scalar;  // none: the first `length` bytes are one maximal ill-formed subpart
  std::size_t length = 0;          // bytes consumed, at least 1 for non-empty input
};

// Decodes the scalar value at the start of `bytes` (which must not be empty). An ill-formed
// sequence is reported with the length of its maximal subpart: the longest prefix of a
// well-formed sequence, or one byte when no well-formed sequence begins there.
Decoded decode_one(std::string_view bytes);

// Valid UTF-8 passes unchanged; each maximal ill-formed subpart becomes one U+FFFD.
std::string lossy(std::string_view bytes);
std::string lossy(std::span<const std::uint8_t> bytes);

bool is_valid_utf8(std::string_view bytes);
// The offset of the first byte that is not part of a well-formed sequence, or none.
std::optional<std::size_t> first_invalid(std::string_view bytes);

// The UTF-8 form of a scalar value: the first `size` of `bytes`.
struct Encoded {
  std::array<char, 4> bytes{};
  std::size_t size = 0;
  // Points into this Encoded: valid while it lives (not past the end of a temporary's statement).
  std::string_view view() const { return {bytes.data(), size}; }
};
constexpr Encoded encode_utf8(char32_t c) {
  const auto byte = [](char32_t v) { return static_cast<char>(v); };
  if (c < 0x80) return {{byte(c)}, 1};
  if (c < 0x800) return {{byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))}, 2};
  if (c < 0x10000) return {{byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))}, 3};
  return {{byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))},
          4};
}

// Appends the UTF-8 form of a scalar value.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    out.append(encode_utf8(c).view());
  }
}

// Calls f(char32_t) for each scalar value of valid UTF-8 text (ill-formed subparts as U+FFFD).
template <class F>
void for_each_scalar(std::string_view text, F&& f) {
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      f(static_cast<char32_t>(c));
      text.remove_prefix(1);
      continue;
    }
    Decoded d = decode_one(text);
    f(d.scalar.value_or(kReplacement));
    text.remove_prefix(d.length);
  }
}

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Alphabetic, or a Number general category (Nd, Nl, No), in any script.
bool is_alphanumeric(char32_t c);

// Removes characters with the White_Space property from both ends / one end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full lower-case mapping, context-free except for the final-sigma rule ("ΟΔΟΣ" -> "οδος";
// "İ" -> "i̇"). The text must be valid UTF-8.
std::string to_lower(std::string_view text);

// The number of Unicode scalar values (ill-formed subparts count as one each).
std::size_t char_count(std::string_view text);

// Columns a character takes in a terminal: 2 for East Asian Wide and Fullwidth, 0 for combining
// marks, default-ignorable and control characters, medial and final Hangul jamo, else 1.
int char_width(char32_t c);
// The sum of the characters' widths.
std::size_t display_width(std::string_view text);

}  // namespace wexo::unicode
