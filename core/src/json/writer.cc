#include "json/writer.h"

#include <cmath>

#include "base/debug.h"

namespace wexo::json {

namespace {

// The layout of ryu's shortest texts: plain decimals while the decimal point stays within
// `max_point` digits of the start and not more than `min_point` places to the right of it,
// scientific notation otherwise.
template <class F>
void append_float(std::string& out, F value, int max_point, int min_point) {
  ShortestDecimal d = shortest_decimal(value);
  if (d.negative) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  std::string_view digits(d.digits, d.length);
  const int n = d.length;
  const int kk = d.point;
  const int k = kk - n;
  if (k >= 0 && kk <= max_point) {
    out += digits;
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_point) {
    out += digits.substr(0, kk);
    out += '.';
    out += digits.substr(kk);
  } else if (kk > min_point && kk <= 0) {
    out += "0.";
    out.append(-kk, '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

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

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, 16, -5); }
void append_f32(std::string& out, float value) { append_float(out, value, 13, -6); }

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char e = kEscape.esc[static_cast<unsigned char>(text[i])];
    if (!e) continue;
    out.append(text.data() + start, i - start);
    out += '\\';
    if (e == 'u') {
      auto b = static_cast<unsigned char>(text[i]);
      out += "u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += e;
    }
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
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
  out_ += std::to_string(v);
}

void Writer::i64(int64_t v) {
  before_value();
  out_ += std::to_string(v);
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

void Writer::value(const Value& v) {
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
