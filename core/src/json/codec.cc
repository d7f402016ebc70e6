/*
 * Renders JSON values as debug text: the value formatter switches on the kind, passes numbers to
 * the number formatter, and reaches nested values through the list and map helpers.
 */
#include "json/codec.h"

namespace wexo {

void Debug<json::Number>::fmt(DebugFormatter& f, const json::Number& n) {
  std::string out = "Number(";
  switch (n.kind()) {
    case json::Number::Kind::U64: out += std::to_string(n.raw_u64()); break;
    case json::Number::Kind::I64: out += std::to_string(n.raw_i64()); break;
    // Shares the float text of the compact copier, so 1e15 shows as Number(1000000000000000.0),
    // distinct from an integer.
    case json::Number::Kind::F64: json::append_f64(out, n.raw_f64()); break;
  }
  out += ')';
  f.write(out);
}

void Debug<json::Value>::fmt(DebugFormatter& f, const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null: f.write("Null"); break;
    // The matched kind is what allows dereferencing the accessor's result unchecked, here and in
    // the cases below.
    case json::Value::Kind::Bool: f.write(*v.as_bool() ? "Bool(true)" : "Bool(false)"); break;
    case json::Value::Kind::Number: f.value(*v.as_number()); break;
    case json::Value::Kind::String:
      f.write("String(");
      // The limit is applied before quoting, so debug_str handles only what within_limit returns.
      f.write(debug_str(f.within_limit(*v.as_string())));
      f.write(")");
      break;
    case json::Value::Kind::Array: {
      f.write("Array ");
      auto list = f.debug_list();
      for (const auto& e : *v.as_array()) list.entry(e);
      list.finish();
      break;
    }
    case json::Value::Kind::Object: {
      f.write("Object ");
      auto map = f.debug_map();
      for (const auto& [k, e] : *v.as_object()) map.entry(k, e);
      map.finish();
      break;
    }
  }
}

}  // namespace wexo
