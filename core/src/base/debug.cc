#include "base/debug.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/unicode.h"

namespace wexo {

namespace {

// Reads a number in scientific form in place: `buf` then starts with its significant digits (no
// trailing zeros, but at least one), whose count is returned with the sign and the position of
// the decimal point (value = 0.d1d2d3... x 10^point).
int digits_in_place(char* buf, const char* end, bool& negative, int& point) {
  const char* p = buf;
  negative = p < end && *p == '-';
  if (negative) ++p;
  int n = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') buf[n++] = *p;
  int exp = 0;
  if (p < end) {
    ++p;  // 'e'
    std::from_chars(*p == '+' ? p + 1 : p, end, exp);
  }
  while (n > 1 && buf[n - 1] == '0') --n;
  point = exp + 1;
  return n;
}

template <class F>
ShortestDecimal shortest_of(F value) {
  ShortestDecimal d;
  char buf[64];
  // Scientific form without a precision is the shortest text that reads back to the same value;
  // of two such texts equally near the value, the even one.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  d.length = digits_in_place(buf, res.ptr, d.negative, d.point);
  std::copy_n(buf, d.length, d.digits);
  return d;
}

// Of two shortest texts equally near the value, Rust's formatter takes the one farther from zero,
// not the even one. They are equally near when the value is exactly their common digits and a
// digit 5; the digits here are those of the magnitude.
template <class F>
void round_tie_up(ShortestDecimal& d, F value) {
  char buf[800];  // a double has at most 767 significant digits
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::scientific, 767);
  bool negative = false;
  int point = 0;
  int n = digits_in_place(buf, res.ptr, negative, point);
  const int k = d.length;
  if (k < 1 || n != k + 1 || buf[k] != '5' || point != d.point || !std::equal(d.digits, d.digits + k, buf)) return;
  // The upper text ending in 0 would be shorter still, so it cannot read back to the value.
  if (buf[k - 1] == '9') return;
  ++buf[k - 1];
  // Taken only if it reads back to the value too.
  buf[k] = 'e';
  res = std::to_chars(buf + k + 1, buf + sizeof buf, point - k);
  F back = 0;
  std::from_chars(buf, res.ptr, back);
  if (back == std::fabs(value)) ++d.digits[k - 1];
}

template <class F>
std::string debug_float_text(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  ShortestDecimal d = shortest_decimal(value);
  round_tie_up(d, value);
  std::string out;
  if (d.negative) out += '-';
  std::string_view digits(d.digits, d.length);
  F abs = std::fabs(value);
  if (abs != 0 && (abs < F(1e-4) || abs >= F(1e16))) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(d.point - 1);
    return out;
  }
  int n = d.length;
  if (d.point <= 0) {
    out += "0.";
    out.append(-d.point, '0');
    out += digits;
  } else if (d.point >= n) {
    out += digits;
    out.append(d.point - n, '0');
    out += ".0";
  } else {
    out += digits.substr(0, d.point);
    out += '.';
    out += digits.substr(d.point);
  }
  return out;
}

// The character at text[i], moving i past it; a byte that begins no well-formed sequence stands
// alone for U+FFFD.
char32_t decode_utf8(std::string_view text, size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const unicode::Decoded d = unicode::decode_one(text.substr(i));
  i += d.scalar ? d.length : 1;
  return d.scalar.value_or(unicode::kReplacement);
}

bool printable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  if (c < 0xA0) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace


ShortestDecimal shortest_decimal(double value) { return shortest_of(value); }
ShortestDecimal shortest_decimal(float value) { return shortest_of(value); }

std::string debug_float(double value) { return debug_float_text(value); }
std::string debug_float(float value) { return debug_float_text(value); }

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void append_unicode_escape(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

// The length of the escape that starts `text`, as the debug form writes them: "\u{1b}", or a
// backslash and one printable ASCII character ("\n", "\\", "\""); 0 where none starts.
std::size_t escape_length(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\') return 0;
  if (text.starts_with("\\u{")) {
    // The longest escape, "\u{10ffff}", closes by its tenth byte: no need to look past it.
    const std::size_t close = text.substr(0, 10).find('}', 3);
    if (close != std::string_view::npos && close > 3 && close <= 9 &&
        text.substr(3, close - 3).find_first_not_of("0123456789abcdef") == std::string_view::npos)
      return close + 1;
  }
  return text[1] > 0x20 && text[1] < 0x7F ? 2 : 0;
}

}  // namespace

std::string quote_line(std::string_view text, std::size_t limit) {
  std::string out, piece;
  size_t i = 0;
  while (i < text.size()) {
    piece.clear();
    if (const std::size_t n = escape_length(text.substr(i)); n > 0) {
      piece = text.substr(i, n);
      i += n;
    } else if (const char32_t c = decode_utf8(text, i); is_control(c)) {
      append_unicode_escape(piece, c);
    } else {
      unicode::append_utf8(piece, c);
    }
    if (out.size() + piece.size() > limit) return out + "…";
    out += piece;
  }
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char32_t c = decode_utf8(text, i);
    if (is_control(c)) {
      append_unicode_escape(out, c);
    } else {
      unicode::append_utf8(out, c);
    }
  }
  return out;
}

std::string debug_str(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = decode_utf8(text, i);
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    bool escape = !printable(c) ||
                  (c >= 0x300 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND));
    if (escape) {
      append_unicode_escape(out, c);
    } else {
      unicode::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string debug_bytes(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    const auto bad = unicode::first_invalid(bytes);
    const std::string quoted = debug_str(bytes.substr(0, bad.value_or(bytes.size())));
    out.append(quoted, 1, quoted.size() - 2);
    if (!bad) break;
    const std::size_t n = unicode::decode_one(bytes.substr(*bad)).length;
    for (std::size_t i = 0; i < n; ++i) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[*bad + i]));
    bytes.remove_prefix(*bad + n);
  }
  out += '"';
  return out;
}

void DebugFormatter::write(std::string_view text) {
  if (depth_ == 0) {
    out_ += text;
    return;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
    if (on_newline_) out_.append(static_cast<size_t>(depth_) * 4, ' ');
    on_newline_ = text[stop - 1] == '\n';
    out_.append(text.substr(start, stop - start));
    start = stop;
  }
}

void DebugStruct::begin(std::string_view name) {
  if (f_.alternate()) {
    if (!has_fields_) f_.write(" {\n");
    f_.push();
    f_.write(name);
    f_.write(": ");
  } else {
    f_.write(has_fields_ ? ", " : " { ");
    f_.write(name);
    f_.write(": ");
  }
  has_fields_ = true;
}

void DebugStruct::end() {
  if (f_.alternate()) {
    f_.write(",\n");
    f_.pop();
  }
}

void DebugStruct::finish() {
  if (has_fields_) f_.write(f_.alternate() ? "}" : " }");
}

void DebugTuple::begin() {
  if (f_.alternate()) {
    if (fields_ == 0) f_.write("(\n");
    f_.push();
  } else {
    f_.write(fields_ == 0 ? "(" : ", ");
  }
  ++fields_;
}

void DebugTuple::end() {
  if (f_.alternate()) {
    f_.write(",\n");
    f_.pop();
  }
}

void DebugTuple::finish() {
  if (fields_ == 0) return;
  if (fields_ == 1 && empty_name_ && !f_.alternate()) f_.write(",");
  f_.write(")");
}

void DebugEntries::begin() {
  if (f_.alternate()) {
    if (!has_fields_) f_.write("\n");
    f_.push();
  } else if (has_fields_) {
    f_.write(", ");
  }
  has_fields_ = true;
}

void DebugEntries::end() {
  if (f_.alternate()) {
    f_.write(",\n");
    f_.pop();
  }
}

}  // namespace wexo
