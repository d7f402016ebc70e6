/*
 * Converts 128-bit ids between text and 16 bytes, makes random ones and hashes them. Parsing runs
 * in two passes: the text's length picks one form and a strict digit reader fills the bytes, and
 * only a refused text is scanned again to word the error. That second pass relies on the first
 * having failed, since it ends in an error whatever it finds. No state is shared between calls.
 */
#include "base/uuid.h"

#include <cstring>
#include <functional>

#include "base/posix.h"
#include "base/unicode.h"

namespace wexo {

namespace {

// Gives -1 for a character that is no hexadecimal digit, which both the digit reader and `is_hex`
// test for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex(char c) { return hex_value(c) >= 0; }

constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Reads 32 hexadecimal digits from `digits` (skipping hyphens at the given positions).
bool read_digits(std::string_view s, bool hyphenated, Uuid& out) {
  // Counts digits, not characters, so k / 2 is the byte being filled. Callers pass 32 characters,
  // or 36 with four hyphens, so k never passes 32 and the writes stay inside the 16 bytes.
  std::size_t k = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return false;
      continue;
    }
    const int hi = hex_value(s[i]);
    if (hi < 0) return false;
    if (k % 2 == 0) {
      // The high digit assigns and so clears the low half for the |= that follows: "a7" gives
      // 0xA0, then 0xA7.
      out.bytes[k / 2] = static_cast<std::uint8_t>(hi << 4);
    } else {
      out.bytes[k / 2] |= static_cast<std::uint8_t>(hi);
    }
    ++k;
  }
  return k == 32;
}

// Works out why a text that is not a UUID was refused: the first character that cannot occur,
// else a wrong length of the plain form, a wrong number of groups, or the first group of the
// wrong length.
Error diagnose(std::string_view input) {
  const auto error = [](std::string message) { return Error(ErrorKind::InvalidInput, std::move(message)); };
  if (!unicode::is_valid_utf8(input)) return error("non-UTF8 input");

  std::string_view s = input;
  std::size_t offset = 0;
  bool simple = true;
  // The size test keeps front() and back() off an empty text.
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, s.size() - 2);
    offset = 1;
    simple = false;
  } else if (s.starts_with(kUrnPrefix)) {
    s.remove_prefix(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    simple = false;
  }

  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < s.size();) {
    const unicode::Decoded d = unicode::decode_one(s.substr(i));
    const char32_t c = d.scalar.value_or(unicode::kReplacement);
    if (c == U'-') {
      // Further hyphens are counted for the message but not stored, as `bounds` holds four.
      if (hyphens < 4) bounds[hyphens] = i;
      // The range test comes before the cast, which would otherwise cut U+0141 down to 0x41, 'A',
      // and let it pass.
      ++hyphens;
    } else if (c >= 0x80 || !is_hex(static_cast<char>(c))) {
      std::string shown;
      unicode::append_utf8(shown, c);
      // Positions are bytes counted from 1 in the whole input: in "{g}" the g has i = 0 and offset
      // 1, so it is reported at 2.
      return error(fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{}` at {}",
          shown, i + offset + 1));
    }
    i += d.length;
  }

  if (hyphens == 0 && simple)
    return error(fmt::format("invalid length: expected length 32 for simple format, found {}", input.size()));
  // Braces around 32 bare digits end here too, with "found 1".
  if (hyphens != 4) return error(fmt::format("invalid group count: expected 5, found {}", hyphens + 1));

  constexpr std::size_t kStarts[5] = {0, 9, 14, 19, 24};
  constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  // A group's length is its closing hyphen's position less its start: with the second hyphen at
  // 12, group 1 has 12 - 9 = 3 digits.
  for (std::size_t g = 0; g < 4; ++g) {
    // Earlier groups have their exact lengths here, so bounds[g] >= kStarts[g].
    if (bounds[g] != kStarts[g + 1] - 1)
      return error(fmt::format("invalid group length in group {}: expected {}, found {}", g, kLengths[g],
                               bounds[g] - kStarts[g]));
  }
  // The last group is measured without the braces or prefix around it.
  return error(fmt::format("invalid group length in group 4: expected 12, found {}", s.size() - kStarts[4]));
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
  Uuid u;
  bool ok = false;
  switch (text.size()) {
    case 32: ok = read_digits(text, false, u); break;
    case 36: ok = read_digits(text, true, u); break;
    case 38: ok = text.front() == '{' && text.back() == '}' && read_digits(text.substr(1, 36), true, u); break;
    case 45: ok = text.starts_with(kUrnPrefix) && read_digits(text.substr(kUrnPrefix.size()), true, u); break;
    default: break;
  }
  if (ok) return u;
  return std::unexpected(diagnose(text));
}

// Writes exactly 36 characters and no terminating zero.
void Uuid::write_hyphenated(char* out) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t j = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[j++] = '-';
    out[j++] = kDigits[bytes[i] >> 4];
    out[j++] = kDigits[bytes[i] & 0x0F];
  }
}

std::string Uuid::to_string() const {
  std::string s(36, '\0');
  write_hyphenated(s.data());
  return s;
}

Uuid Uuid::new_v4() {
  Uuid u;
  fill_random(u.bytes);
  // Keeps the random low half and sets the version digit to 4: 0xAB becomes 0x4B.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  // Fixes the top two bits to 10, so this byte's first digit prints as 8, 9, a or b.
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::string parse_failed(const Error& reason) { return "UUID parsing failed: " + reason.to_string(); }

}  // namespace wexo

std::size_t std::hash<wexo::Uuid>::operator()(const wexo::Uuid& u) const noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, u.bytes.data(), 8);
  std::memcpy(&b, u.bytes.data() + 8, 8);
  // Multiplying one half keeps ids with equal halves from all cancelling to zero under the xor.
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}
