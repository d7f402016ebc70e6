#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <new>
#include <optional>

#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/unicode.h"
#include "json/arena_internal.h"
#include "json/memory_cost.h"
#include "json/plain_run_internal.h"
#include "json/writer.h"

namespace wexo::json {

// ---- errors ----

std::string DecodeError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// The project's error is shown on one line of its own ("wexo: …"), and the text may quote what a
// peer sent (an unknown variant or field is quoted as it came): its controls, a line feed above all,
// are shown escaped, so that no peer can start a line of ours, and a long one is cut, so that none
// makes that line megabytes long. The place stays.
wexo::Error DecodeError::to_error() const {
  std::string text = quote_line(message);
  if (line != 0) text += fmt::format(" at line {} column {}", line, column);
  return wexo::Error(ErrorKind::InvalidData, std::move(text));
}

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
    case Kind::Str: return "string " + debug_str(text);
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
DecodeError memory_exceeded(size_t limit) {
  std::string amount;
  if (limit % (size_t{1} << 20) == 0) {
    amount = fmt::format("{} MiB", limit >> 20);
  } else if (limit % (size_t{1} << 10) == 0) {
    amount = fmt::format("{} KiB", limit >> 10);
  } else {
    amount = fmt::format("{} bytes", limit);
  }
  return {fmt::format("{}: it would take more than {} of memory", msg::kTooLargeToDecode, amount)};
}

bool is_memory_exceeded(const wexo::Error& e) {
  return e.kind() == ErrorKind::InvalidData && e.root_message().starts_with(msg::kTooLargeToDecode);
}

bool is_too_deep(const wexo::Error& e) {
  return e.kind() == ErrorKind::InvalidData && e.root_message().starts_with(msg::kRecursionLimit);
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
    unicode::append_utf8(scratch_, n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char want : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return decode_fail(error(msg::kEofString));
    if (text_[pos_++] != want) return decode_fail(error(msg::kUnexpectedEndOfHexEscape));
  }
  uint16_t n2 = WEXO_TRY(hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return decode_fail(error(msg::kLoneLeadingSurrogate));
  unicode::append_utf8(scratch_, ((static_cast<uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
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
      if (high_bits && !unicode::is_valid_utf8(out)) return decode_fail(error(msg::kInvalidCodePoint));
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
  // Iterative, with the open containers on a stack of their opening bytes. Each container takes
  // the nesting budget as one that is read does: what a text may nest does not depend on which of
  // its values a decoder happens to want.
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
        WEXO_TRY_VOID(enter());
        if (enclosing) frames += enclosing;
        enclosing = 0;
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
      leave();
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

Reader::NestedRefusal Reader::enter_nested(const NestedBounds& b) {
  if (nested_depth_ == 0) nested_allowed_ = std::min(b.max_levels, (text_.size() - pos_) / b.min_bytes + 1);
  if (nested_depth_ >= nested_allowed_)
    return nested_allowed_ == b.max_levels ? NestedRefusal::PastMax : NestedRefusal::PastText;
  ++nested_depth_;
  depth_ += b.budget_levels;
  return NestedRefusal::None;
}

void Reader::leave_nested(const NestedBounds& b) {
  --nested_depth_;
  depth_ -= b.budget_levels;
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

namespace detail {

// Builds a document as the reader walks the text. The values of the open arrays and the members of
// the open objects wait on one stack, innermost last; a container is made once it closes, in the
// document's arena at its final size, its values moved there by copying their bytes. Texts go to
// the arena as they are read.
class TreeBuilder {
 public:
  TreeBuilder(Reader& r, size_t first_chunk) : r_(r), first_chunk_(first_chunk) {
    // The stack of the thread, which keeps its memory from one document to the next.
    swap_stacks(stack_, thread_stack());
  }
  ~TreeBuilder() {
    if (doc_ != nullptr) Document::destroy(doc_);
    // Nothing on the stack owns memory: forgotten, not destroyed. A stack grown by an unusually
    // large document is not kept.
    constexpr size_t kKeep = 4096;
    stack_.size = 0;
    if (stack_.cap <= kKeep) swap_stacks(stack_, thread_stack());
  }

  // The value whose first byte is `c` (white space skipped).
  Decoded<Value> read(int c) {
    WEXO_TRY_VOID(push(c));
    // What is left to count lies in the arena, which the destructor frees on a failure.
    WEXO_TRY_VOID(r_.charge(std::exchange(uncounted_, 0)));
    Value out;
    Value::relocate(&out, top());
    if (doc_ == nullptr) return out;
    // The value holds memory of the arena: the document holds it.
    Value::relocate(&doc_->root, out);
    out.d_.doc = std::exchange(doc_, nullptr);
    out.set_tag(Value::kDocument);
    return out;
  }

 private:
  // Values' bytes, and of an open object its keys' views, each key in a value's room as a member
  // is laid out: an object's members on the stack are its entries as they will be.
  static_assert(sizeof(Object::Entry) == 2 * sizeof(Value) && sizeof(std::string_view) == sizeof(Value));
  struct Stack {
    Value* data = nullptr;
    size_t size = 0;
    size_t cap = 0;
    Stack() = default;
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    ~Stack() { std::free(data); }
  };
  static void swap_stacks(Stack& a, Stack& b) {
    std::swap(a.data, b.data);
    std::swap(a.size, b.size);
    std::swap(a.cap, b.cap);
  }
  static Stack& thread_stack() {
    thread_local Stack stack;
    return stack;
  }

  Value& top() { return stack_.data[stack_.size - 1]; }
  // What the document and its making take, counted to the reader as values are pushed: the
  // places on the stack beyond the most that this document has used so far (a closing container
  // gives its places back as it copies its values out, but they were held), and the bytes asked
  // of the arena. Both are counted some at a time, which keeps the count off the path of each
  // value: a text, a key or a container's copy adds to the bytes not counted yet.
  Decoded<void> room_for_one() {
    if (stack_.size < places_ && uncounted_ < kCountEvery) [[likely]]
      return {};
    return count();
  }
  Decoded<void> count() {
    size_t bytes = std::exchange(uncounted_, 0);
    if (stack_.size >= places_) {
      places_ += kPlaces;
      bytes += kPlaces * sizeof(Value);
    }
    return r_.charge(bytes);
  }
  // Room for one more value on the stack, uninitialized. The stack grows by realloc, which
  // moves a large one by remapping its pages rather than copying them.
  Value* push_slot() {
    if (stack_.size == stack_.cap) {
      const size_t cap = std::max<size_t>(64, 2 * stack_.cap);
      void* data = std::realloc(static_cast<void*>(stack_.data), cap * sizeof(Value));
      if (data == nullptr) throw std::bad_alloc();
      stack_.data = static_cast<Value*>(data);
      stack_.cap = cap;
    }
    return stack_.data + stack_.size++;
  }
  Value& push_null() {
    Value* v = push_slot();
    v->set_tag(Value::kNull);
    return *v;
  }

  void* allocate(size_t n, size_t align) {
    uncounted_ += n;
    if (doc_ == nullptr) doc_ = Document::create(first_chunk_);
    return doc_->arena.allocate(n, align);
  }

  std::string_view arena_text(std::string_view s) {
    if (s.empty()) return std::string_view("");
    auto* p = static_cast<char*>(allocate(text_room(s.size()), kTextAlign));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  // Reads the value whose first byte is `c` (white space skipped) onto the stack.
  Decoded<void> push(int c) {
    WEXO_TRY_VOID(room_for_one());
    switch (c) {
      case 'n': r_.eat(); WEXO_TRY_VOID(r_.parse_ident("ull")); push_null(); return {};
      case 't': r_.eat(); WEXO_TRY_VOID(r_.parse_ident("rue")); push_bool(true); return {};
      case 'f': r_.eat(); WEXO_TRY_VOID(r_.parse_ident("alse")); push_bool(false); return {};
      case '"': {
        r_.eat();
        std::string_view s = WEXO_TRY(r_.parse_string());
        if (open_ == 0) {
          // A text alone is not a document: it owns its text.
          WEXO_TRY_VOID(r_.charge(text_cost(s.size())));
          new (push_slot()) Value(s);
        } else {
          push_slot()->set_text(arena_text(s), false);
        }
        return {};
      }
      case '[': return array();
      case '{': return object();
      default:
        if (c == '-' || is_digit(c)) {
          Number n = WEXO_TRY(r_.parse_number());
          Value* v = push_slot();
          new (&v->n_) Number(n);
          v->set_tag(Value::kNumber);
          return {};
        }
        return decode_fail(r_.peek_error(msg::kExpectedValue));
    }
  }

  void push_bool(bool b) {
    Value* v = push_slot();
    v->b_.value = b;
    v->set_tag(Value::kBool);
  }

  // In place of the values stacked from `base` on, the container of kind `tag` whose `n`
  // elements (or members) the arena holds at `data`.
  template <class C, class E>
  void push_container(size_t base, uint8_t tag, C Value::*member, E* data, size_t n) {
    stack_.size = base;
    Value* v = push_slot();
    C& c = *new (&(v->*member)) C();
    c.data_ = data;
    c.size_ = static_cast<uint32_t>(n);
    v->set_tag(tag);
  }

  // The next value, white space skipped, as the reader's read_value reads it.
  Decoded<void> push_next() {
    int c = r_.skip_ws();
    if (c < 0) return decode_fail(r_.peek_error(msg::kEofValue));
    return push(c);
  }

  // Gives the system back the pages of the stack whose values a closing container has copied
  // out, as it goes: the values of a large container are then held once, not on the stack and in
  // the arena at the same time.
  class Release {
   public:
    explicit Release(const void* from)
        : page_(static_cast<uintptr_t>(::getpagesize())), from_(page_up(reinterpret_cast<uintptr_t>(from))) {}
    // Everything below `upto` has been copied.
    void copied(const void* upto) {
      // Whole pages of the system's own size only: a length the kernel rounds up to its page
      // would reach values not yet copied.
      const uintptr_t to = reinterpret_cast<uintptr_t>(upto) & ~(page_ - 1);
      if (to >= from_ + kStep) {
        ::madvise(reinterpret_cast<void*>(from_), to - from_, MADV_DONTNEED);
        from_ = to;
      }
    }

   private:
    static constexpr uintptr_t kStep = uintptr_t{1} << 20;
    uintptr_t page_up(uintptr_t p) const { return (p + page_ - 1) & ~(page_ - 1); }
    uintptr_t page_;
    uintptr_t from_;
  };

  Decoded<void> array() {
    WEXO_TRY_VOID(r_.enter());
    ++open_;
    const size_t base = stack_.size;
    bool first = true;
    while (WEXO_TRY(r_.next_element(first))) WEXO_TRY_VOID(push_next());
    r_.leave();
    --open_;
    WEXO_TRY_VOID(r_.end_seq());
    const size_t n = stack_.size - base;
    Value* items = nullptr;
    if (n != 0) {
      items = static_cast<Value*>(allocate(n * sizeof(Value), alignof(Value)));
      const Value* from = stack_.data + base;
      Release release(from);
      constexpr size_t kPiece = (size_t{1} << 20) / sizeof(Value);
      for (size_t done = 0; done < n;) {
        const size_t k = std::min(kPiece, n - done);
        std::memcpy(static_cast<void*>(items + done), from + done, k * sizeof(Value));
        done += k;
        release.copied(from + done);
      }
    }
    push_container(base, Value::kArray, &Value::a_, items, n);
    return {};
  }

  // A key given twice keeps its first place and takes its last value: the members are taken
  // from the stack in order, each key looked for among those taken before.
  Decoded<void> object() {
    WEXO_TRY_VOID(r_.enter());
    ++open_;
    const size_t base = stack_.size;  // key and value of each member in turn
    bool first = true;
    std::string_view key;
    while (WEXO_TRY(r_.next_key(first, key))) {
      WEXO_TRY_VOID(room_for_one());
      new (push_slot()) std::string_view(arena_text(key));
      WEXO_TRY_VOID(r_.object_colon());
      WEXO_TRY_VOID(push_next());
    }
    r_.leave();
    --open_;
    WEXO_TRY_VOID(r_.end_map());
    const size_t n = (stack_.size - base) / 2;
    Object::Entry* entries = nullptr;
    size_t kept = 0;
    if (n != 0) {
      const size_t slots = Object::index_slots(n);
      entries = static_cast<Object::Entry*>(
          allocate(n * sizeof(Object::Entry) + slots * sizeof(uint32_t), alignof(Object::Entry)));
      const auto* from = reinterpret_cast<const Object::Entry*>(stack_.data + base);
      kept = slots == 0 ? take_small(entries, from, n) : take_large(entries, from, n, slots);
      // Repeats leave members and index slots unused: the object keeps only the room it needs.
      if (kept != n) {
        doc_->arena.trim_last(entries, n * sizeof(Object::Entry) + slots * sizeof(uint32_t),
                              kept * sizeof(Object::Entry) + Object::index_slots(kept) * sizeof(uint32_t));
      }
    }
    push_container(base, Value::kObject, &Value::o_, entries, kept);
    return {};
  }

  // A member's bytes to `to`; a repeated key's value over the first one's (which owns nothing).
  static void put(Object::Entry* to, const Object::Entry& from) {
    std::memcpy(static_cast<void*>(to), &from, sizeof(Object::Entry));
  }
  static void put_value(Object::Entry& to, const Object::Entry& from) {
    std::memcpy(static_cast<void*>(&to.second), &from.second, sizeof(Value));
  }

  // The members of a small object, found again by a scan; returns how many differ.
  static size_t take_small(Object::Entry* to, const Object::Entry* from, size_t n) {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      size_t m = 0;
      while (m < kept && to[m].first != from[i].first) ++m;
      if (m < kept) {
        put_value(to[m], from[i]);
      } else {
        put(to + kept++, from[i]);
      }
    }
    return kept;
  }

  // The members of a large object, found again through its index, which is made on the way.
  static size_t take_large(Object::Entry* to, const Object::Entry* from, size_t n, size_t slot_count) {
    auto* slots = reinterpret_cast<uint32_t*>(to + n);
    std::memset(slots, 0, slot_count * sizeof(uint32_t));
    const size_t mask = slot_count - 1;
    Release release(from);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      size_t h = Object::hash(from[i].first) & mask;
      while (slots[h] != 0 && to[slots[h] - 1].first != from[i].first) h = (h + 1) & mask;
      if (slots[h] != 0) {
        put_value(to[slots[h] - 1], from[i]);
      } else {
        put(to + kept, from[i]);
        slots[h] = static_cast<uint32_t>(++kept);
      }
      release.copied(from + i + 1);
    }
    // With repeats the object is smaller than its room, and its index goes where its size puts it.
    if (kept != n && kept >= Object::kIndexFrom) {
      Object::fill_index(to, kept, reinterpret_cast<uint32_t*>(to + kept), Object::index_slots(kept));
    }
    return kept;
  }

  Reader& r_;
  size_t first_chunk_;
  Document* doc_ = nullptr;  // made at the first allocation
  int open_ = 0;             // containers open
  static constexpr size_t kPlaces = 64;           // places of the stack counted at once
  static constexpr size_t kCountEvery = 64 << 10;  // bytes of the arena left uncounted at most
  size_t places_ = 0;                              // places of the stack counted
  size_t uncounted_ = 0;                           // bytes of the arena not counted yet
  Stack stack_;
};

}  // namespace detail

namespace {

// The first chunk of a document read from `remaining` bytes of text: enough for a small text at
// once, and no more than a value that is part of a larger text may need.
size_t first_chunk(size_t remaining) { return std::clamp<size_t>(remaining, 256, 64 * 1024); }

}  // namespace

Decoded<Value> Reader::value_at(int c) {
  return detail::TreeBuilder(*this, 256).read(c);
}

Decoded<Value> parse_decoded(std::string_view text, size_t memory_limit) {
  Reader r(text, memory_limit);
  int c = r.skip_ws();
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  return r.whole(detail::TreeBuilder(r, first_chunk(text.size())).read(c));
}

wexo::Result<Value> parse(std::string_view text, size_t memory_limit) {
  auto v = parse_decoded(text, memory_limit);
  if (!v) return fail(v.error().to_error());
  return std::move(*v);
}

}  // namespace wexo::json
