#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/debug.h"
#include "json/plain_run_internal.h"

namespace wexo::json {

namespace {

// The most bytes a float text takes: a sign and either "0.", four zeros and 17 digits, or 17
// digits with a point, an "e" and an exponent of four characters.
constexpr size_t kFloatMax = 24;

// The layout of ryu's shortest texts: plain decimals while the decimal point stays within
// `max_point` digits of the start and not more than `min_point` places to the right of it,
// scientific notation otherwise. Writes at most kFloatMax bytes at `p` and returns their end.
template <class F>
char* format_float(char* p, F value, int max_point, int min_point) {
  ShortestDecimal d = shortest_decimal(value);
  if (d.negative) *p++ = '-';
  if (value == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  const char* digits = d.digits;
  const int n = d.length;
  const int kk = d.point;
  const int k = kk - n;
  if (k >= 0 && kk <= max_point) {
    p = std::copy_n(digits, n, p);
    p = std::fill_n(p, k, '0');
    *p++ = '.';
    *p++ = '0';
  } else if (kk > 0 && kk <= max_point) {
    p = std::copy_n(digits, kk, p);
    *p++ = '.';
    p = std::copy_n(digits + kk, n - kk, p);
  } else if (kk > min_point && kk <= 0) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -kk, '0');
    p = std::copy_n(digits, n, p);
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      p = std::copy_n(digits + 1, n - 1, p);
    }
    *p++ = 'e';
    p = std::to_chars(p, p + 8, kk - 1).ptr;
  }
  return p;
}

template <class F>
void append_float(std::string& out, F value, int max_point, int min_point) {
  char buf[kFloatMax];
  out.append(buf, format_float(buf, value, max_point, min_point));
}

char* format_f64(char* p, double value) { return format_float(p, value, 16, -5); }

constexpr char kHex[] = "0123456789abcdef";

// Escape for each byte: 0 none, 'u' \u00XX, otherwise the character after the backslash.
struct EscapeTable {
  char esc[256] = {};
  constexpr EscapeTable() {
    for (int i = 0; i < 0x20; ++i) esc[i] = 'u';
    esc[0x08] = 'b';
    esc[0x09] = 't';
    esc[0x0A] = 'n';
    esc[0x0C] = 'f';
    esc[0x0D] = 'r';
    esc[static_cast<unsigned char>('"')] = '"';
    esc[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr EscapeTable kEscape;

// The offset of the first byte of `text` from `i` on that needs an escape, or the size.
inline size_t next_escape(std::string_view text, size_t i) {
  uint64_t high = 0;
  return detail::plain_run_end(text.data(), i, text.size(), high);
}

// The size of a string literal, quotes included.
size_t quoted_size(std::string_view text) {
  size_t size = text.size() + 2;
  for (size_t i = next_escape(text, 0); i < text.size(); i = next_escape(text, i + 1)) {
    size += kEscape.esc[static_cast<unsigned char>(text[i])] == 'u' ? 5 : 1;
  }
  return size;
}

// Writes the string literal at `p`; returns its end.
char* write_quoted(char* p, std::string_view text) {
  *p++ = '"';
  size_t start = 0;
  for (size_t i = next_escape(text, 0); i < text.size(); i = next_escape(text, start)) {
    p = std::copy_n(text.data() + start, i - start, p);
    const auto b = static_cast<unsigned char>(text[i]);
    const char e = kEscape.esc[b];
    *p++ = '\\';
    if (e == 'u') {
      std::memcpy(p, "u00", 3);
      p[3] = kHex[b >> 4];
      p[4] = kHex[b & 0xF];
      p += 5;
    } else {
      *p++ = e;
    }
    start = i + 1;
  }
  p = std::copy_n(text.data() + start, text.size() - start, p);
  *p++ = '"';
  return p;
}

// Writes the compact text of a value in one pass over the tree, through a buffer of its own that
// it hands to the output whenever the next piece might not fit: the output grows by whole chunks,
// not a character at a time.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}
  ~CompactWriter() { flush(); }

  void value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null: literal("null"); return;
      case Value::Kind::Bool: literal(*v.as_bool() ? std::string_view("true") : std::string_view("false")); return;
      case Value::Kind::Number: number(*v.as_number()); return;
      case Value::Kind::String: string(*v.as_string()); return;
      case Value::Kind::Array: {
        room(1);
        *p_++ = '[';
        bool first = true;
        for (const Value& e : *v.as_array()) {
          if (!first) {
            room(1);
            *p_++ = ',';
          }
          first = false;
          value(e);
        }
        room(1);
        *p_++ = ']';
        return;
      }
      case Value::Kind::Object: {
        room(1);
        *p_++ = '{';
        bool first = true;
        for (const auto& [k, e] : *v.as_object()) {
          if (!first) {
            room(1);
            *p_++ = ',';
          }
          first = false;
          string(k);
          room(1);
          *p_++ = ':';
          value(e);
        }
        room(1);
        *p_++ = '}';
        return;
      }
    }
  }

 private:
  static constexpr size_t kChunk = 16 * 1024;

  // Makes room for n bytes.
  void room(size_t n) {
    if (static_cast<size_t>(buf_ + kChunk - p_) < n) flush();
  }
  void flush() {
    out_.append(buf_, p_);
    p_ = buf_;
  }

  void literal(std::string_view word) {
    room(word.size());
    p_ = std::copy_n(word.data(), word.size(), p_);
  }

  void number(const Number& n) {
    room(kFloatMax);
    switch (n.kind()) {
      case Number::Kind::U64: p_ = std::to_chars(p_, p_ + kFloatMax, n.raw_u64()).ptr; return;
      case Number::Kind::I64: p_ = std::to_chars(p_, p_ + kFloatMax, n.raw_i64()).ptr; return;
      case Number::Kind::F64:
        if (!std::isfinite(n.raw_f64())) {
          p_ = std::copy_n("null", 4, p_);
          return;
        }
        p_ = format_f64(p_, n.raw_f64());
        return;
    }
  }

  // A string takes at most six bytes a byte and its quotes; one that might not fit a chunk goes
  // to the output directly.
  void string(std::string_view text) {
    const size_t most = 6 * text.size() + 2;
    if (most > kChunk) {
      flush();
      append_quoted(out_, text);
      return;
    }
    room(most);
    p_ = write_quoted(p_, text);
  }

  std::string& out_;
  char buf_[kChunk];
  char* p_ = buf_;
};

// Appends `size` bytes at most, written by `write(p)`, which returns their end.
template <class Write>
void append_written(std::string& out, size_t size, Write&& write) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + size, [&](char* b, size_t) { return static_cast<size_t>(write(b + old) - b); });
}

template <class I>
void append_integer(std::string& out, I v) {
  char buf[20];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, 16, -5); }
void append_f32(std::string& out, float value) { append_float(out, value, 13, -6); }

void append_quoted(std::string& out, std::string_view text) {
  append_written(out, quoted_size(text), [&](char* p) { return write_quoted(p, text); });
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(frames_.size() * 2, ' ');
}

void Writer::before_value() {
  if (frames_.empty()) return;
  Frame& top = frames_.back();
  if (top.object) return;  // the key placed the separator
  if (pretty_) {
    if (top.has_items) out_ += ',';
    newline_indent();
  } else if (top.has_items) {
    out_ += ',';
  }
  top.has_items = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::u64(uint64_t v) {
  before_value();
  append_integer(out_, v);
}

void Writer::i64(int64_t v) {
  before_value();
  append_integer(out_, v);
}

void Writer::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_f64(out_, v);
}

void Writer::f32(float v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_f32(out_, v);
}

void Writer::number(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::U64: u64(n.raw_u64()); break;
    case Number::Kind::I64: i64(n.raw_i64()); break;
    case Number::Kind::F64: f64(n.raw_f64()); break;
  }
}

void Writer::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}

void Writer::raw(std::string_view compact) {
  before_value();
  out_ += compact;
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({false, false});
}

void Writer::end_array() {
  bool had = frames_.back().has_items;
  frames_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += ']';
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  frames_.push_back({true, false});
}

void Writer::key(std::string_view k) {
  Frame& top = frames_.back();
  if (top.has_items) out_ += ',';
  if (pretty_) newline_indent();
  top.has_items = true;
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
}

void Writer::end_object() {
  bool had = frames_.back().has_items;
  frames_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += '}';
}

namespace {

// The compact writer and its buffer take a frame of their own, outside the recursion of the
// indented writer below: inlined there, the buffer would take 16 KiB of stack at every level.
[[gnu::noinline]] void write_compact(std::string& out, const Value& v) { CompactWriter(out).value(v); }

}  // namespace

void Writer::value(const Value& v) {
  if (!pretty_) {
    before_value();
    write_compact(out_, v);
    return;
  }
  switch (v.kind()) {
    case Value::Kind::Null: null(); break;
    case Value::Kind::Bool: boolean(*v.as_bool()); break;
    case Value::Kind::Number: number(*v.as_number()); break;
    case Value::Kind::String: string(*v.as_string()); break;
    case Value::Kind::Array:
      begin_array();
      for (const Value& e : *v.as_array()) value(e);
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : *v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

}  // namespace wexo::json
