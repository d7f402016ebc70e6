// JSON writers: compact, and indented with two spaces per level. The writer places separators and
// line breaks itself, so a caller only says what comes next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace wexo::json {

// Float texts: the shortest decimal that reads back to the same value, always with a decimal
// point or an exponent ("1.0", "0.3", "1e16", "1.5e-7"). Finite values only.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
// A JSON string literal with its quotes.
void append_quoted(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  bool pretty() const { return pretty_; }

  void null();
  void boolean(bool v);
  void u64(uint64_t v);
  void i64(int64_t v);
  // Non-finite floats are written as null.
  void f64(double v);
  void f32(float v);
  void number(const Number& n);
  void string(std::string_view v);
  void value(const Value& v);
  // One value given as its compact text, as a compact writer writes it; copied as it is.
  void raw(std::string_view compact);

  void begin_array();
  void end_array();
  void begin_object();
  // The next member's key; its value follows with any of the value calls.
  void key(std::string_view k);
  void end_object();

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  bool pretty_;
  // One entry per open container: its kind and whether it has an element yet.
  struct Frame {
    bool object;
    bool has_items;
  };
  std::vector<Frame> frames_;
};

}  // namespace wexo::json
