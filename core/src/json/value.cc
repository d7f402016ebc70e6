#include "json/value.h"

#include <cmath>

namespace wexo::json {

std::optional<uint64_t> Number::as_u64() const {
  if (kind_ == Kind::U64) return u_;
  return std::nullopt;
}

std::optional<int64_t> Number::as_i64() const {
  if (kind_ == Kind::I64) return i_;
  if (kind_ == Kind::U64 && u_ <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u_);
  return std::nullopt;
}

double Number::as_f64() const {
  switch (kind_) {
    case Kind::U64: return static_cast<double>(u_);
    case Kind::I64: return static_cast<double>(i_);
    case Kind::F64: return f_;
  }
  return 0;
}

bool Number::operator==(const Number& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::U64: return u_ == o.u_;
    case Kind::I64: return i_ == o.i_;
    case Kind::F64: return f_ == o.f_;
  }
  return false;
}

// Copying, moving, destroying and comparing the variant is compiled here once, not in every file
// that builds a value.
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;
bool Value::operator==(const Value& o) const { return v_ == o.v_; }

template class OrderedMap<Value>;

Value::Value(double d) {
  if (std::isfinite(d)) v_ = Number::from_f64(d);
}

std::optional<uint64_t> Value::as_u64() const {
  if (auto* n = as_number()) return n->as_u64();
  return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const {
  if (auto* n = as_number()) return n->as_i64();
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  if (auto* n = as_number()) return n->as_f64();
  return std::nullopt;
}

const Value* Value::get(std::string_view key) const {
  if (auto* o = as_object()) return o->find(key);
  return nullptr;
}

const Value* Value::get(size_t index) const {
  if (auto* a = as_array(); a && index < a->size()) return &(*a)[index];
  return nullptr;
}

}  // namespace wexo::json
