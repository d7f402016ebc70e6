#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "base/debug.h"
#include "json/scan.h"
#include "json/writer.h"

namespace wexo::json {

// ---- errors ----

std::string DecodeError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

wexo::Error DecodeError::to_error() const { return wexo::Error(ErrorKind::InvalidData, to_string()); }

Unexpected Unexpected::of(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::U64: return unsigned_(n.raw_u64());
    case Number::Kind::I64: return signed_(n.raw_i64());
    case Number::Kind::F64: return float_(n.raw_f64());
  }
  return float_(n.as_f64());
}

Unexpected Unexpected::of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return boolean(*v.as_bool());
    case Value::Kind::Number: return of(*v.as_number());
    case Value::Kind::String: return str(*v.as_string());
    case Value::Kind::Array: return seq();
    case Value::Kind::Object: return map();
  }
  return null();
}

std::string Unexpected::to_string() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", b);
    case Kind::Unsigned: return fmt::format("integer `{}`", u);
    case Kind::Signed: return fmt::format("integer `{}`", i);
    case Kind::Float: {
      std::string out = "floating point `";
      if (std::isnan(f)) {
        out += "NaN";
      } else if (std::isinf(f)) {
        out += f < 0 ? "-inf" : "inf";
      } else {
        append_f64(out, f);
      }
      out += '`';
      return out;
    }
    case Kind::Str: return "string " + rust_debug_str(text);
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
    case Kind::UnitVariant: return "unit variant";
    case Kind::NewtypeVariant: return "newtype variant";
    case Kind::TupleVariant: return "tuple variant";
    case Kind::StructVariant: return "struct variant";
    case Kind::Other: return std::string(text);
  }
  return {};
}

DecodeError invalid_type(const Unexpected& unexp, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexp.to_string(), expected)};
}
DecodeError invalid_value(const Unexpected& unexp, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", unexp.to_string(), expected)};
}
DecodeError invalid_length(size_t len, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", len, expected)};
}
DecodeError missing_field(std::string_view field) { return {fmt::format("missing field `{}`", field)}; }
DecodeError duplicate_field(std::string_view field) { return {fmt::format("duplicate field `{}`", field)}; }

DecodeError unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) return {fmt::format("unknown variant `{}`, there are no variants", variant)};
  std::string out = fmt::format("unknown variant `{}`, expected ", variant);
  if (expected.size() == 1) {
    out += fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    out += fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    out += "one of ";
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) out += ", ";
      out += fmt::format("`{}`", expected[i]);
    }
  }
  return {std::move(out)};
}

// ---- UTF-8 ----

bool valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    int len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
      return false;
    }
    if (end - p < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k < len; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += len;
  }
  return true;
}

namespace {

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- Reader ----

DecodeError Reader::at(size_t index, std::string_view message) const {
  std::string_view before = text_.substr(0, index);
  size_t nl = before.rfind('\n');
  size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  size_t line = 1;
  for (size_t i = 0; i < start_of_line; ++i)
    if (text_[i] == '\n') ++line;
  return DecodeError{std::string(message), line, index - start_of_line};
}

DecodeError Reader::fix(DecodeError e) const {
  if (e.line != 0) return e;
  DecodeError p = error(e.message);
  e.line = p.line;
  e.column = p.column;
  return e;
}

Decoded<void> Reader::end() {
  if (skip_ws() >= 0) return decode_fail(peek_error(msg::kTrailingCharacters));
  return {};
}

Decoded<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return decode_fail(error(msg::kEofValue));
    char c = text_[pos_++];
    if (c != expected) return decode_fail(error(msg::kExpectedIdent));
  }
  return {};
}

Decoded<Number> Reader::parse_number() {
  const size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    eat();
  }
  if (pos_ >= text_.size()) return decode_fail(error(msg::kEofValue));
  char first = text_[pos_++];
  uint64_t significand = 0;
  bool overflow = false;   // the integer part does not fit 64 bits
  bool nonzero = first != '0';
  if (first == '0') {
    if (is_digit(peek())) return decode_fail(peek_error(msg::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    // Nineteen digits always fit 64 bits; only the digits past them are checked.
    const char* p = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    const char* const unchecked = p + std::min<std::ptrdiff_t>(18, end - p);
    for (; p < unchecked && is_digit(*p); ++p) significand = significand * 10 + static_cast<uint64_t>(*p - '0');
    for (; p < end && is_digit(*p); ++p) {
      auto digit = static_cast<uint64_t>(*p - '0');
      if (!overflow) {
        if (significand > (UINT64_MAX - digit) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
    }
    pos_ = static_cast<size_t>(p - text_.data());
  } else {
    return decode_fail(error(msg::kInvalidNumber));
  }
  bool is_float = false;
  size_t int_end = pos_;
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) {
      return decode_fail(peek() >= 0 ? peek_error(msg::kInvalidNumber) : peek_error(msg::kEofValue));
    }
    while (is_digit(peek())) {
      nonzero |= text_[pos_] != '0';
      eat();
    }
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    bool positive_exp = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      positive_exp = false;
      eat();
    }
    if (pos_ >= text_.size()) return decode_fail(error(msg::kEofValue));
    char c = text_[pos_++];
    if (!is_digit(c)) return decode_fail(error(msg::kInvalidNumber));
    int32_t exp = c - '0';
    bool exp_overflow = false;
    while (is_digit(peek())) {
      int digit = text_[pos_] - '0';
      eat();
      if (!exp_overflow && (exp > (INT32_MAX - digit) / 10)) {
        // An exponent beyond 32 bits: infinite unless the value is zero or shrinks.
        if (nonzero && positive_exp) return decode_fail(error(msg::kNumberOutOfRange));
        exp_overflow = true;
      }
      if (!exp_overflow) exp = exp * 10 + digit;
    }
    if (exp_overflow) return Number::from_f64(negative ? -0.0 : 0.0);
    is_float = true;
  }
  (void)int_end;
  if (!is_float && !overflow) {
    if (!negative) return Number::from_u64(significand);
    if (significand == 0) return Number::from_f64(-0.0);
    if (significand <= static_cast<uint64_t>(INT64_MAX) + 1) {
      return Number::from_i64(static_cast<int64_t>(0 - significand));
    }
  }
  // Floats, and integers beyond 64 bits, are read correctly rounded from the whole lexeme.
  std::string_view lexeme = text_.substr(start, pos_ - start);
  double value = 0;
  auto res = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the magnitude of the leading digit.
    size_t i = negative ? 1 : 0;
    long mag = 0;
    bool found = false;
    size_t int_digits = 0;
    while (i < lexeme.size() && is_digit(lexeme[i])) {
      ++int_digits;
      ++i;
    }
    for (size_t k = negative ? 1 : 0; k < (negative ? 1 : 0) + int_digits; ++k) {
      if (lexeme[k] != '0') {
        mag = static_cast<long>((negative ? 1 : 0) + int_digits - k - 1);
        found = true;
        break;
      }
    }
    if (i < lexeme.size() && lexeme[i] == '.') {
      ++i;
      long frac = 0;
      while (i < lexeme.size() && is_digit(lexeme[i])) {
        --frac;
        if (!found && lexeme[i] != '0') {
          mag = frac;
          found = true;
        }
        ++i;
      }
    }
    long exp = 0;
    if (i < lexeme.size() && (lexeme[i] == 'e' || lexeme[i] == 'E')) {
      ++i;
      bool neg_exp = false;
      if (lexeme[i] == '+' || lexeme[i] == '-') neg_exp = lexeme[i++] == '-';
      while (i < lexeme.size() && is_digit(lexeme[i])) {
        if (exp < 100000000) exp = exp * 10 + (lexeme[i] - '0');
        ++i;
      }
      if (neg_exp) exp = -exp;
    }
    if (mag + exp >= 0) return decode_fail(error(msg::kNumberOutOfRange));
    value = negative ? -0.0 : 0.0;
  } else if (std::isinf(value)) {
    return decode_fail(error(msg::kNumberOutOfRange));
  }
  return Number::from_f64(value);
}

Decoded<uint16_t> Reader::hex_escape() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return decode_fail(error(msg::kEofString));
  }
  int a = hex_val(text_[pos_]), b = hex_val(text_[pos_ + 1]), c = hex_val(text_[pos_ + 2]),
      d = hex_val(text_[pos_ + 3]);
  pos_ += 4;
  if (a < 0 || b < 0 || c < 0 || d < 0) return decode_fail(error(msg::kInvalidEscape));
  return static_cast<uint16_t>((a << 12) | (b << 8) | (c << 4) | d);
}

Decoded<void> Reader::parse_escape() {
  if (pos_ >= text_.size()) return decode_fail(error(msg::kEofString));
  char c = text_[pos_++];
  switch (c) {
    case '"': scratch_ += '"'; return {};
    case '\\': scratch_ += '\\'; return {};
    case '/': scratch_ += '/'; return {};
    case 'b': scratch_ += '\b'; return {};
    case 'f': scratch_ += '\f'; return {};
    case 'n': scratch_ += '\n'; return {};
    case 'r': scratch_ += '\r'; return {};
    case 't': scratch_ += '\t'; return {};
    case 'u': break;
    default: return decode_fail(error(msg::kInvalidEscape));
  }
  uint16_t n = WEXO_TRY(hex_escape());
  if (n >= 0xDC00 && n <= 0xDFFF) return decode_fail(error(msg::kLoneLeadingSurrogate));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch_, n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char want : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return decode_fail(error(msg::kEofString));
    if (text_[pos_++] != want) return decode_fail(error(msg::kUnexpectedEndOfHexEscape));
  }
  uint16_t n2 = WEXO_TRY(hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return decode_fail(error(msg::kLoneLeadingSurrogate));
  append_utf8(scratch_, ((static_cast<uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Decoded<std::string_view> Reader::parse_string() {
  const size_t len = text_.size();
  const char* data = text_.data();
  size_t i = pos_;
  size_t start = i;
  bool copied = false;
  uint64_t high_bits = 0;  // non-zero once a byte beyond ASCII was passed
  for (;;) {
    i = detail::plain_run_end(data, i, len, high_bits);
    if (i == len) {
      pos_ = i;
      return decode_fail(error(msg::kEofString));
    }
    char c = data[i];
    if (c == '"') {
      std::string_view out;
      if (copied) {
        scratch_.append(data + start, i - start);
        out = scratch_;
      } else {
        out = text_.substr(start, i - start);
      }
      pos_ = i + 1;
      // Escapes always yield valid UTF-8, so only raw bytes beyond ASCII need a check.
      if (high_bits && !valid_utf8(out)) return decode_fail(error(msg::kInvalidCodePoint));
      return out;
    }
    pos_ = i + 1;
    if (c != '\\') return decode_fail(error(msg::kControlCharacter));
    if (!copied) {
      scratch_.clear();
      copied = true;
    }
    scratch_.append(data + start, i - start);
    WEXO_TRY_VOID(parse_escape());
    i = start = pos_;
  }
}

Decoded<void> Reader::ignore_string() {
  const size_t len = text_.size();
  for (;;) {
    uint64_t high_bits = 0;
    pos_ = detail::plain_run_end(text_.data(), pos_, len, high_bits);
    if (pos_ == len) return decode_fail(error(msg::kEofString));
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') return decode_fail(error(msg::kControlCharacter));
    ++pos_;
    if (pos_ >= len) return decode_fail(error(msg::kEofString));
    char e = text_[pos_++];
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': WEXO_TRY(hex_escape()); break;
      default: return decode_fail(error(msg::kInvalidEscape));
    }
  }
}

Decoded<void> Reader::ignore_number() {
  // The sign, if any, was eaten.
  int c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
  if (c == '0') {
    if (is_digit(peek())) return decode_fail(peek_error(msg::kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return decode_fail(error(msg::kInvalidNumber));
  }
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) return decode_fail(peek_error(msg::kInvalidNumber));
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    int d = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
    if (!is_digit(d)) return decode_fail(error(msg::kInvalidNumber));
    while (is_digit(peek())) eat();
  }
  return {};
}

Decoded<void> Reader::ignore_value() {
  // Iterative, with the open containers on a stack of their opening bytes.
  std::string frames;
  char enclosing = 0;
  for (;;) {
    int c = skip_ws();
    if (c < 0) return decode_fail(peek_error(msg::kEofValue));
    char frame = 0;
    switch (c) {
      case 'n': eat(); WEXO_TRY_VOID(parse_ident("ull")); break;
      case 't': eat(); WEXO_TRY_VOID(parse_ident("rue")); break;
      case 'f': eat(); WEXO_TRY_VOID(parse_ident("alse")); break;
      case '-': eat(); WEXO_TRY_VOID(ignore_number()); break;
      case '"': eat(); WEXO_TRY_VOID(ignore_string()); break;
      case '[':
      case '{':
        if (enclosing) frames += enclosing;
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (is_digit(c)) {
          WEXO_TRY_VOID(ignore_number());
          break;
        }
        return decode_fail(peek_error(msg::kExpectedValue));
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames.empty()) {
      frame = frames.back();
      frames.pop_back();
      accept_comma = true;
    } else {
      return {};
    }
    for (;;) {
      int n = skip_ws();
      if (n == ',' && accept_comma) {
        eat();
        break;
      }
      bool closes = (n == ']' && frame == '[') || (n == '}' && frame == '{');
      if (!closes) {
        if (n < 0) return decode_fail(peek_error(frame == '[' ? msg::kEofList : msg::kEofObject));
        if (accept_comma) {
          return decode_fail(
              peek_error(frame == '[' ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd));
        }
        break;
      }
      eat();
      if (frames.empty()) return {};
      frame = frames.back();
      frames.pop_back();
      accept_comma = true;
    }
    if (frame == '{') {
      int k = skip_ws();
      if (k < 0) return decode_fail(peek_error(msg::kEofObject));
      if (k != '"') return decode_fail(peek_error(msg::kKeyMustBeString));
      eat();
      WEXO_TRY_VOID(ignore_string());
      int colon = skip_ws();
      if (colon < 0) return decode_fail(peek_error(msg::kEofObject));
      if (colon != ':') return decode_fail(peek_error(msg::kExpectedColon));
      eat();
    }
    if (enclosing) frames += enclosing;
    enclosing = frame;
  }
}

DecodeError Reader::peek_invalid_type(std::string_view expected) {
  int c = peek();
  DecodeError err;
  switch (c) {
    case 'n': {
      eat();
      if (auto r = parse_ident("ull"); !r) return r.error();
      err = invalid_type(Unexpected::null(), expected);
      break;
    }
    case 't': {
      eat();
      if (auto r = parse_ident("rue"); !r) return r.error();
      err = invalid_type(Unexpected::boolean(true), expected);
      break;
    }
    case 'f': {
      eat();
      if (auto r = parse_ident("alse"); !r) return r.error();
      err = invalid_type(Unexpected::boolean(false), expected);
      break;
    }
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return s.error();
      err = invalid_type(Unexpected::str(*s), expected);
      break;
    }
    case '[': err = invalid_type(Unexpected::seq(), expected); break;
    case '{': err = invalid_type(Unexpected::map(), expected); break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return n.error();
        err = invalid_type(Unexpected::of(*n), expected);
        break;
      }
      return peek_error(msg::kExpectedValue);
  }
  return fix(std::move(err));
}

Decoded<bool> Reader::read_bool(std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return decode_fail(peek_error(msg::kEofValue));
  if (c == 't') {
    eat();
    WEXO_TRY_VOID(parse_ident("rue"));
    return true;
  }
  if (c == 'f') {
    eat();
    WEXO_TRY_VOID(parse_ident("alse"));
    return false;
  }
  return decode_fail(peek_invalid_type(expected));
}

Decoded<Number> Reader::read_number(std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return decode_fail(peek_error(msg::kEofValue));
  if (c == '-' || is_digit(c)) return parse_number();
  return decode_fail(peek_invalid_type(expected));
}

Decoded<std::string_view> Reader::read_str(std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return decode_fail(peek_error(msg::kEofValue));
  if (c == '"') {
    eat();
    return parse_string();
  }
  return decode_fail(peek_invalid_type(expected));
}

Decoded<void> Reader::read_unit(std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return decode_fail(peek_error(msg::kEofValue));
  if (c == 'n') {
    eat();
    return parse_ident("ull");
  }
  return decode_fail(peek_invalid_type(expected));
}

Decoded<bool> Reader::read_null() {
  if (skip_ws() != 'n') return false;
  eat();
  WEXO_TRY_VOID(parse_ident("ull"));
  return true;
}

Decoded<void> Reader::enter() {
  if (--depth_ == 0) return decode_fail(peek_error(msg::kRecursionLimit));
  eat();
  return {};
}

Decoded<bool> Reader::next_element(bool& first) {
  int c = skip_ws();
  if (c < 0) return decode_fail(peek_error(msg::kEofList));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return decode_fail(peek_error(msg::kExpectedListCommaOrEnd));
  eat();
  int n = skip_ws();
  if (n == ']') return decode_fail(peek_error(msg::kTrailingComma));
  if (n < 0) return decode_fail(peek_error(msg::kEofValue));
  return true;
}

Decoded<void> Reader::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (skip_ws() == ']') return decode_fail(peek_error(msg::kTrailingComma));
    return decode_fail(peek_error(msg::kTrailingCharacters));
  }
  if (c < 0) return decode_fail(peek_error(msg::kEofList));
  return decode_fail(peek_error(msg::kTrailingCharacters));
}

Decoded<bool> Reader::next_key(bool& first, std::string_view& key) {
  int c = skip_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c < 0) {
    return decode_fail(peek_error(msg::kEofObject));
  } else if (first) {
    first = false;
  } else {
    return decode_fail(peek_error(msg::kExpectedObjectCommaOrEnd));
  }
  if (c == '"') {
    eat();
    key = WEXO_TRY(parse_string());
    return true;
  }
  if (c == '}') return decode_fail(peek_error(msg::kTrailingComma));
  if (c < 0) return decode_fail(peek_error(msg::kEofValue));
  return decode_fail(peek_error(msg::kKeyMustBeString));
}

Decoded<void> Reader::object_colon() {
  int c = skip_ws();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return decode_fail(peek_error(msg::kEofObject));
  return decode_fail(peek_error(msg::kExpectedColon));
}

Decoded<void> Reader::end_map() {
  int c = skip_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return decode_fail(peek_error(msg::kTrailingComma));
  if (c < 0) return decode_fail(peek_error(msg::kEofObject));
  return decode_fail(peek_error(msg::kTrailingCharacters));
}

Decoded<Value> Reader::read_value() {
  int c = skip_ws();
  if (c < 0) return decode_fail(peek_error(msg::kEofValue));
  return value_at(c);
}

namespace {

// Builds a tree as the reader walks the text. The members of every open object wait on two
// stacks, innermost last, and each object is made once it closes, at its final size: one
// allocation for it and no regrowth of it. The stacks hold a handful of members per level of
// nesting; arrays, which can be long, grow on their own.
class TreeBuilder {
 public:
  explicit TreeBuilder(Reader& r) : r_(r) {}

  // Reads the value whose first byte is `c` (white space skipped) onto the end of `into`: the
  // elements of the array being read, or the stack of values.
  Decoded<void> push(int c, std::vector<Value>& into) {
    switch (c) {
      case 'n': r_.eat(); WEXO_TRY_VOID(r_.parse_ident("ull")); into.emplace_back(); return {};
      case 't': r_.eat(); WEXO_TRY_VOID(r_.parse_ident("rue")); into.emplace_back(true); return {};
      case 'f': r_.eat(); WEXO_TRY_VOID(r_.parse_ident("alse")); into.emplace_back(false); return {};
      case '"': {
        r_.eat();
        std::string_view s = WEXO_TRY(r_.parse_string());
        into.emplace_back(std::string(s));
        return {};
      }
      case '[': return array(into);
      case '{': return object(into);
      default:
        if (c == '-' || is_digit(c)) {
          into.emplace_back(WEXO_TRY(r_.parse_number()));
          return {};
        }
        return decode_fail(r_.peek_error(msg::kExpectedValue));
    }
  }

  // The value of a whole text.
  Decoded<Value> read(int c) {
    WEXO_TRY_VOID(push(c, values_));
    return pop();
  }

 private:
  Value pop() {
    Value v = std::move(values_.back());
    values_.pop_back();
    return v;
  }

  // The next value, white space skipped, as the reader's read_value reads it.
  Decoded<void> push_next(std::vector<Value>& into) {
    int c = r_.skip_ws();
    if (c < 0) return decode_fail(r_.peek_error(msg::kEofValue));
    return push(c, into);
  }

  Decoded<void> array(std::vector<Value>& into) {
    WEXO_TRY_VOID(r_.enter());
    Array items;
    bool first = true;
    while (WEXO_TRY(r_.next_element(first))) WEXO_TRY_VOID(push_next(items));
    r_.leave();
    WEXO_TRY_VOID(r_.end_seq());
    into.emplace_back(std::move(items));
    return {};
  }

  // A key given twice keeps its first place and takes its last value. Past a handful of members
  // the object goes on in the map itself, whose index finds repeated keys quickly.
  Decoded<void> object(std::vector<Value>& into) {
    static constexpr size_t kStacked = 16;
    WEXO_TRY_VOID(r_.enter());
    const size_t base = values_.size();
    const size_t key_base = keys_.size();
    std::optional<Object> large;
    bool first = true;
    std::string_view key;
    while (WEXO_TRY(r_.next_key(first, key))) {
      if (!large && keys_.size() - key_base == kStacked) large = Object::from_distinct(take_members(base, key_base));
      if (large) {
        std::string k(key);
        WEXO_TRY_VOID(r_.object_colon());
        WEXO_TRY_VOID(push_next(values_));
        large->insert(std::move(k), pop());
        continue;
      }
      size_t same = key_base;
      while (same < keys_.size() && keys_[same] != key) ++same;
      const bool repeated = same < keys_.size();
      if (!repeated) keys_.emplace_back(key);
      WEXO_TRY_VOID(r_.object_colon());
      WEXO_TRY_VOID(push_next(values_));
      if (repeated) values_[base + (same - key_base)] = pop();
    }
    r_.leave();
    WEXO_TRY_VOID(r_.end_map());
    into.emplace_back(large ? std::move(*large) : Object::from_distinct(take_members(base, key_base)));
    return {};
  }

  // The members stacked from the given depths on, taken off the stacks.
  std::vector<Object::Entry> take_members(size_t base, size_t key_base) {
    std::vector<Object::Entry> members;
    members.reserve(keys_.size() - key_base);
    for (size_t i = key_base; i < keys_.size(); ++i) {
      members.emplace_back(std::move(keys_[i]), std::move(values_[base + (i - key_base)]));
    }
    keys_.resize(key_base);
    values_.resize(base);
    return members;
  }

  Reader& r_;
  std::vector<Value> values_;
  std::vector<std::string> keys_;
};

}  // namespace

Decoded<Value> Reader::value_at(int c) {
  return TreeBuilder(*this).read(c);
}

Decoded<Value> parse_decoded(std::string_view text) {
  Reader r(text);
  Value v = WEXO_TRY(r.read_value());
  WEXO_TRY_VOID(r.end());
  return v;
}

wexo::Result<Value> parse(std::string_view text) {
  auto v = parse_decoded(text);
  if (!v) return fail(v.error().to_error());
  return std::move(*v);
}

}  // namespace wexo::json
