#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <cstring>
#include <memory>

namespace wexo::unicode {

namespace {

bool in(unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

// What a byte beyond ASCII begins: how many continuation bytes follow it in a well-formed
// sequence, and the range the first of them must lie in (later ones lie in 80..BF). The ranges
// leave out the overlong forms (E0 then below A0, F0 then below 90), the surrogates (ED then
// above 9F) and what lies past U+10FFFF (F4 then above 8F); 80..C1 and F5..FF begin nothing.
// Branches rather than a table: on text in one script they are foreseen, where a table's load
// would stand between each sequence and the next.
struct Lead {
  int need = 0;  // 0: no sequence begins with this byte
  unsigned lo = 0x80, hi = 0xBF;
};

[[gnu::always_inline]] inline Lead lead_of(unsigned char b) {
  if (in(b, 0xC2, 0xDF)) return {1};
  if (in(b, 0xE0, 0xEF)) return {2, b == 0xE0 ? 0xA0u : 0x80u, b == 0xED ? 0x9Fu : 0xBFu};
  if (in(b, 0xF0, 0xF4)) return {3, b == 0xF0 ? 0x90u : 0x80u, b == 0xF4 ? 0x8Fu : 0xBFu};
  return {};
}

std::uint64_t word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Where the well-formed text from p ends: the first byte of an ill-formed sequence, or `end`.
// On the JSON reader's path for every string with a byte beyond ASCII: sequences are checked
// without decoding their values, and runs of ASCII are passed over four words, then a word, at a
// time.
const unsigned char* well_formed_end(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  for (;;) {
    while (end - p >= 32 && ((word(p) | word(p + 8) | word(p + 16) | word(p + 24)) & kHighs) == 0) p += 32;
    while (end - p >= 8 && (word(p) & kHighs) == 0) p += 8;
    while (p < end && *p < 0x80) ++p;
    if (p == end) return end;
    // A run of sequences beyond ASCII (most of a text in another script), up to the next ASCII.
    do {
      const Lead l = lead_of(*p);
      if (l.need == 0 || end - p <= l.need || !in(p[1], l.lo, l.hi)) return p;
      for (int k = 2; k <= l.need; ++k)
        if ((p[k] & 0xC0) != 0x80) return p;
      p += l.need + 1;
    } while (p < end && *p >= 0x80);
  }
}

}  // namespace

// Hand-written rather than ICU's converter: the substitution of maximal subparts must hold
// exactly (one U+FFFD per subpart), whatever the ICU version does with ill-formed input.
Decoded decode_one(std::string_view bytes) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1};
  const Lead l = lead_of(lead);
  if (l.need == 0) return {std::nullopt, 1};
  char32_t value = lead & (0x3F >> l.need);
  std::size_t i = 1;
  for (; i <= static_cast<std::size_t>(l.need); ++i) {
    if (i >= bytes.size()) return {std::nullopt, i};
    const unsigned char c = b(i);
    if (i == 1 ? !in(c, l.lo, l.hi) : !in(c, 0x80, 0xBF)) return {std::nullopt, i};
    value = (value << 6) | (c & 0x3F);
  }
  return {value, i};
}

std::optional<std::size_t> first_invalid(std::string_view bytes) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  const auto* const bad = well_formed_end(begin, end);
  if (bad == end) return std::nullopt;
  return static_cast<std::size_t>(bad - begin);
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  return well_formed_end(begin, begin + bytes.size()) == begin + bytes.size();
}

std::string lossy(std::string_view bytes) {
  auto bad = first_invalid(bytes);
  if (!bad) return std::string(bytes);
  std::string out(bytes.substr(0, *bad));
  out.reserve(bytes.size() + 8);
  std::size_t pos = *bad;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      out.push_back(bytes[pos++]);
      continue;
    }
    Decoded d = decode_one(bytes.substr(pos));
    if (d.scalar) {
      out.append(bytes.substr(pos, d.length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += d.length;
  }
  return out;
}

std::string lossy(std::span<const std::uint8_t> bytes) {
  return lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    Decoded d = decode_one(text);
    if (!d.scalar || !is_white_space(*d.scalar)) break;
    text.remove_prefix(d.length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last scalar value.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    Decoded d = decode_one(text.substr(start));
    if (!d.scalar || start + d.length != text.size() || !is_white_space(*d.scalar)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }

  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules (Turkish dotless i and the like).
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // Full case mapping can grow the text (İ is 2 bytes, its lower case 3).
  std::string out(text.size() * 3 / 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for_each_scalar(text, [&](char32_t) { ++n; });
  return n;
}

int char_width(char32_t c) {
  if (c < 0x7F) return c >= 0x20 ? 1 : 0;
  if (c < 0xA0) return 0;  // DEL and the C1 controls
  if (c == 0xAD) return 1;  // the soft hyphen is shown
  const auto u = static_cast<UChar32>(c);
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;  // jamo joining a syllable
  const int8_t type = u_charType(u);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) return 0;
  if (u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return 0;
  const int eaw = u_getIntPropertyValue(u, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  return 1;
}

std::size_t display_width(std::string_view text) {
  std::size_t n = 0;
  for_each_scalar(text, [&](char32_t c) { n += static_cast<std::size_t>(char_width(c)); });
  return n;
}

}  // namespace wexo::unicode
