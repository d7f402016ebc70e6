#include "json/value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>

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

namespace {

// An owned copy of a text; the empty text needs no memory.
std::string_view copy_text(std::string_view s) {
  if (s.empty()) return std::string_view("");
  char* p = static_cast<char*>(::operator new(s.size()));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

void free_text(std::string_view s) {
  if (!s.empty()) ::operator delete(const_cast<char*>(s.data()));
}

size_t grown(size_t cap, size_t n) { return std::max({n, cap * 2, size_t{4}}); }

}  // namespace

// ---- Value ----

Value::Value(double d) : Value() {
  if (std::isfinite(d)) {
    kind_ = Kind::Number;
    n_ = Number::from_f64(d);
  }
}

Value::Value(std::string_view s) : kind_(Kind::String), own_(!s.empty()), s_(copy_text(s)) {}

Value::Value(const Value& o) : Value() { copy_from(o); }

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value copy(o);
    release();
    relocate(this, copy);
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    // Taken first: `o` may be a part of this value.
    Value taken(std::move(o));
    release();
    relocate(this, taken);
  }
  return *this;
}

void Value::copy_from(const Value& src) {
  const Value& o = src.real();
  switch (o.kind_) {
    case Kind::Null: break;
    case Kind::Bool: b_ = o.b_; break;
    case Kind::Number: n_ = o.n_; break;
    case Kind::String:
      s_ = copy_text(o.s_);
      own_ = !s_.empty();
      break;
    case Kind::Array: new (&a_) Array(o.a_); break;
    case Kind::Object: new (&o_) Object(o.o_); break;
  }
  kind_ = o.kind_;
}

void Value::relocate_owned(void* dst, Value& src) {
  if (src.borrowed()) {
    new (dst) Value(static_cast<const Value&>(src));
    src.~Value();
    new (&src) Value();
  } else {
    relocate(dst, src);
  }
}

void Value::release() {
  if (kind_ == kDocument) {
    detail::Document::destroy(doc_);
  } else if (kind_ == Kind::String) {
    if (own_) free_text(s_);
  } else if (kind_ == Kind::Array) {
    a_.~Array();
  } else if (kind_ == Kind::Object) {
    o_.~Object();
  }
  kind_ = Kind::Null;
  own_ = false;
}

bool Value::operator==(const Value& other) const {
  const Value& a = real();
  const Value& b = other.real();
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.b_ == b.b_;
    case Kind::Number: return a.n_ == b.n_;
    case Kind::String: return a.s_ == b.s_;
    case Kind::Array: return a.a_ == b.a_;
    case Kind::Object: return a.o_ == b.o_;
  }
  return false;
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

// ---- Array ----

Array::Array(std::initializer_list<Value> values) {
  reserve(values.size());
  for (const Value& v : values) emplace_back(v);
}

Array::Array(const Array& o) { copy_elements(o); }

void Array::copy_elements(const Array& o) {
  if (o.size_ == 0) return;
  data_ = static_cast<Value*>(::operator new(o.size_ * sizeof(Value)));
  cap_ = o.size_;
  for (; size_ < o.size_; ++size_) new (data_ + size_) Value(o.data_[size_]);
}

Array::Array(Array&& o) noexcept {
  if (o.borrowed()) {
    copy_elements(o);
    return;
  }
  data_ = std::exchange(o.data_, nullptr);
  size_ = std::exchange(o.size_, 0);
  cap_ = std::exchange(o.cap_, 0);
}

Array& Array::operator=(const Array& o) {
  if (this != &o) *this = Array(o);
  return *this;
}

Array& Array::operator=(Array&& o) noexcept {
  if (this != &o) {
    Array taken(std::move(o));
    this->~Array();
    new (this) Array(std::move(taken));
  }
  return *this;
}

Array::~Array() {
  for (size_t i = 0; i < size_; ++i) data_[i].~Value();
  if (cap_ != 0) ::operator delete(data_);
}

Value& Array::at(size_t i) {
  if (i >= size_) std::abort();
  return data_[i];
}

const Value& Array::at(size_t i) const {
  if (i >= size_) std::abort();
  return data_[i];
}

void Array::grow(size_t n) {
  const size_t cap = grown(cap_, n);
  auto* data = static_cast<Value*>(::operator new(cap * sizeof(Value)));
  for (size_t i = 0; i < size_; ++i) Value::relocate_owned(data + i, data_[i]);
  if (cap_ != 0) ::operator delete(data_);
  data_ = data;
  cap_ = static_cast<uint32_t>(cap);
}

void Array::reserve(size_t n) {
  if (n > cap_ || borrowed()) grow(std::max<size_t>(n, size_));
}

void Array::push_back(const Value& v) { emplace_back(v); }
void Array::push_back(Value&& v) { emplace_back(std::move(v)); }

Array::iterator Array::insert(const_iterator pos, Value v) {
  const size_t at = static_cast<size_t>(pos - data_);
  emplace_back(std::move(v));
  std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
  return data_ + at;
}

void Array::pop_back() { data_[--size_].~Value(); }

void Array::clear() {
  for (size_t i = 0; i < size_; ++i) data_[i].~Value();
  size_ = 0;
  if (cap_ == 0) data_ = nullptr;
}

bool Array::operator==(const Array& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

// ---- Object ----

size_t Object::index_slots(size_t n) { return n < kIndexFrom ? 0 : std::bit_ceil(2 * n); }

uint32_t* Object::index() const {
  const size_t n = cap_ != 0 ? cap_ : size_;
  if (n < kIndexFrom) return nullptr;
  return reinterpret_cast<uint32_t*>(data_ + n);
}

// The index: open addressing by the key's hash, each slot the member's position plus one, 0 where
// free.
void Object::fill_index(const Entry* entries, size_t n, uint32_t* slots, size_t slot_count) {
  const size_t mask = slot_count - 1;
  std::memset(slots, 0, (mask + 1) * sizeof(uint32_t));
  for (size_t i = 0; i < n; ++i) {
    size_t h = std::hash<std::string_view>{}(entries[i].first) & mask;
    while (slots[h] != 0) h = (h + 1) & mask;
    slots[h] = static_cast<uint32_t>(i + 1);
  }
}

std::ptrdiff_t Object::index_of(std::string_view key) const {
  if (const uint32_t* slots = index()) {
    const size_t mask = index_slots(cap_ != 0 ? cap_ : size_) - 1;
    for (size_t h = std::hash<std::string_view>{}(key) & mask; slots[h] != 0; h = (h + 1) & mask) {
      const size_t i = slots[h] - 1;
      if (data_[i].first == key) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  for (size_t i = 0; i < size_; ++i) {
    const std::string_view k = data_[i].first;
    if (k.size() == key.size() && std::char_traits<char>::compare(k.data(), key.data(), key.size()) == 0) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

const Value* Object::find(std::string_view key) const {
  auto i = index_of(key);
  return i < 0 ? nullptr : &data_[i].second;
}

Value* Object::find(std::string_view key) {
  auto i = index_of(key);
  return i < 0 ? nullptr : &data_[i].second;
}

Object::Object(const Object& o) { copy_members(o); }

void Object::copy_members(const Object& o) {
  if (o.size_ == 0) return;
  grow(o.size_);
  for (const Entry& e : o) {
    new (&data_[size_].first) std::string_view(copy_text(e.first));
    new (&data_[size_].second) Value(e.second);
    ++size_;
  }
  if (uint32_t* slots = index()) fill_index(data_, size_, slots, index_slots(cap_));
}

Object::Object(Object&& o) noexcept {
  if (o.borrowed()) {
    copy_members(o);
    return;
  }
  data_ = std::exchange(o.data_, nullptr);
  size_ = std::exchange(o.size_, 0);
  cap_ = std::exchange(o.cap_, 0);
}

Object& Object::operator=(const Object& o) {
  if (this != &o) *this = Object(o);
  return *this;
}

Object& Object::operator=(Object&& o) noexcept {
  if (this != &o) {
    Object taken(std::move(o));
    this->~Object();
    new (this) Object(std::move(taken));
  }
  return *this;
}

Object::~Object() {
  for (size_t i = 0; i < size_; ++i) {
    data_[i].second.~Value();
    if (cap_ != 0) free_text(data_[i].first);
  }
  if (cap_ != 0) ::operator delete(data_);
}

void Object::grow(size_t n) {
  const size_t cap = grown(cap_, n);
  auto* data = static_cast<Entry*>(::operator new(cap * sizeof(Entry) + index_slots(cap) * sizeof(uint32_t)));
  for (size_t i = 0; i < size_; ++i) {
    Entry& from = data_[i];
    new (&data[i].first) std::string_view(cap_ != 0 ? from.first : copy_text(from.first));
    Value::relocate_owned(&data[i].second, from.second);
  }
  if (cap_ != 0) ::operator delete(data_);
  data_ = data;
  cap_ = static_cast<uint32_t>(cap);
  if (uint32_t* slots = index()) fill_index(data_, size_, slots, index_slots(cap_));
}

Value& Object::append(std::string_view key, Value value) {
  if (size_ >= cap_) grow(size_ + 1);
  Entry& e = data_[size_];
  new (&e.first) std::string_view(copy_text(key));
  Value::relocate(&e.second, value);
  ++size_;
  if (uint32_t* slots = index()) {
    const size_t mask = index_slots(cap_) - 1;
    size_t h = std::hash<std::string_view>{}(e.first) & mask;
    while (slots[h] != 0) h = (h + 1) & mask;
    slots[h] = size_;
  }
  return e.second;
}

Value& Object::insert(std::string_view key, Value value) {
  auto i = index_of(key);
  if (i >= 0) {
    data_[i].second = std::move(value);
    return data_[i].second;
  }
  return append(key, std::move(value));
}

Value& Object::operator[](std::string_view key) {
  auto i = index_of(key);
  if (i >= 0) return data_[i].second;
  return append(key, Value());
}

std::optional<Value> Object::remove(std::string_view key) {
  auto i = index_of(key);
  if (i < 0) return std::nullopt;
  if (borrowed()) grow(size_);
  std::optional<Value> out(std::move(data_[i].second));
  data_[i].second.~Value();
  free_text(data_[i].first);
  const size_t last = size_ - 1;
  if (static_cast<size_t>(i) != last) std::memcpy(static_cast<void*>(&data_[i]), &data_[last], sizeof(Entry));
  --size_;
  if (uint32_t* slots = index()) fill_index(data_, size_, slots, index_slots(cap_));
  return out;
}

void Object::clear() {
  this->~Object();
  new (this) Object();
}

bool Object::operator==(const Object& o) const {
  if (size_ != o.size_) return false;
  for (size_t i = 0; i < size_; ++i)
    if (data_[i].first != o.data_[i].first || data_[i].second != o.data_[i].second) return false;
  return true;
}

namespace detail {

// ---- Arena ----

namespace {

// Chunks grow up to this size; a larger allocation gets a chunk of its own size.
constexpr size_t kMaxChunk = 1 << 20;

}  // namespace

void Arena::free_chunks(Chunk* last) {
  while (last != nullptr) ::operator delete(std::exchange(last, last->prev));
}

void* Arena::allocate_slow(size_t n, size_t align) {
  const size_t size = std::max(n + align + sizeof(Chunk), next_chunk_);
  next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  auto* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->prev = last_;
  last_ = chunk;
  cur_ = reinterpret_cast<char*>(chunk + 1);
  end_ = reinterpret_cast<char*>(chunk) + size;
  return allocate(n, align);
}

Document* Document::create(size_t first_chunk) {
  const size_t size = std::max(first_chunk, sizeof(Arena::Chunk) + sizeof(Document));
  auto* chunk = static_cast<Arena::Chunk*>(::operator new(size));
  chunk->prev = nullptr;
  auto* d = new (chunk + 1) Document(std::min(size * 2, kMaxChunk));
  d->arena.last_ = chunk;
  d->arena.cur_ = reinterpret_cast<char*>(d + 1);
  d->arena.end_ = reinterpret_cast<char*>(chunk) + size;
  return d;
}

void Document::destroy(Document* d) {
  // Unchanged, its nodes own nothing: they go with the chunks, unvisited.
  if (!d->changed) d->root.kind_ = Value::Kind::Null;
  Arena::Chunk* chunks = d->arena.take();
  d->~Document();
  Arena::free_chunks(chunks);
}

}  // namespace detail

}  // namespace wexo::json
