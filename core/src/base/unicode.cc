#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <cstring>
#include <memory>

namespace wexo::unicode {

namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

// Hand-written rather than ICU's converter: the substitution of maximal subparts must hold
// exactly (one U+FFFD per subpart), whatever the ICU version does with ill-formed input.
Decoded decode_one(std::string_view bytes) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1};

  // The well-formed ranges of the second byte for each lead byte; later bytes are 80..BF.
  int need;  // continuation bytes after the lead
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  if (in(lead, 0xC2, 0xDF)) {
    need = 1;
    value = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {std::nullopt, 1};  // 80..C1 or F5..FF never begin a sequence
  }

  std::size_t i = 1;
  for (; i <= static_cast<std::size_t>(need); ++i) {
    if (i >= bytes.size()) return {std::nullopt, i};
    const unsigned char c = b(i);
    if (i == 1 ? !in(c, lo, hi) : !in(c, 0x80, 0xBF)) return {std::nullopt, i};
    value = (value << 6) | (c & 0x3F);
  }
  return {value, i};
}

std::optional<std::size_t> first_invalid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII, the bulk of most text, go 32 bytes at a time.
    while (bytes.size() - pos >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, bytes.data() + pos, sizeof w);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u) != 0) break;
      pos += 32;
    }
    if (pos >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Decoded d = decode_one(bytes.substr(pos));
    if (!d.scalar) return pos;
    pos += d.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_invalid(bytes).has_value(); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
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
