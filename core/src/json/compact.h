// A JSON value held as its compact text instead of as a tree: exactly the text that the compact
// writer gives the Value that reading the received text yields (object keys in received order, a
// key given twice in the place of its first occurrence with its last value, strings and numbers
// in the writer's forms). A value that is only passed on is checked and brought into that form
// once, while it is read, and written back by copying its text, which saves building, writing
// and freeing a tree for every value.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.h"

namespace wexo::json {

class CompactValue {
 public:
  // null.
  CompactValue() : text_("null") {}
  explicit CompactValue(const Value& v);

  // The compact text.
  const std::string& text() const { return text_; }
  // The value as a tree.
  Value value() const;

  // Equal texts are equal values; a float zero differs from its negative here, as in the text.
  bool operator==(const CompactValue&) const = default;

 private:
  friend struct Codec<CompactValue>;
  struct Written {};
  CompactValue(Written, std::string text) : text_(std::move(text)) {}

  std::string text_;
};

template <>
struct Codec<CompactValue> {
  // Fails exactly as reading a Value does, at the same place.
  static Decoded<CompactValue> read(Reader& r);
  static Decoded<CompactValue> from_value(const Value& v) { return CompactValue(v); }
  static void write(Writer& w, const CompactValue& v);
  static Value to_value(const CompactValue& v) { return v.value(); }
};

}  // namespace wexo::json

namespace wexo {

// The debug text of the value (Object {...}, String("a"), ...).
template <>
struct Debug<json::CompactValue> {
  static void fmt(DebugFormatter& f, const json::CompactValue& v);
};

}  // namespace wexo
