/*
 * Implements the JSON value tree: numbers, values, arrays and objects, and the arena that holds a
 * whole document. A container's block is either its own, from the heap, or lies in a document's
 * arena, and cap_log_ tells the two apart (0 for the arena). Growing a borrowed container moves it
 * to a heap block, while its children may go on pointing into the arena. Elements are moved
 * between blocks as raw bytes, so the old block is then given up without running destructors.
 * Larger objects carry a hash index behind their members, which each change of the members must
 * keep in step. A document is torn down by freeing what its nodes own on the heap, then its
 * chunks.
 */
#include "json/value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "json/arena_internal.h"

#ifdef WEXO_JSON_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace wexo::json {

std::optional<uint64_t> Number::as_u64() const {
  if (kind_ == Kind::U64) return u_;
  return std::nullopt;
}

// A U64 converts as long as it fits: 9223372036854775807 is returned, one more gives nullopt.
std::optional<int64_t> Number::as_i64() const {
  if (kind_ == Kind::I64) return i_;
  if (kind_ == Kind::U64 && u_ <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u_);
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
double Number::as_f64() const {
  switch (kind_) {
    case Kind::U64: return static_cast<double>(u_);
    case Kind::I64: return static_cast<double>(i_);
    case Kind::F64: return f_;
  }
  return 0;
}

// Kinds are compared first, so the integer 1 and the double 1.0 are unequal.
bool Number::operator==(const Number& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::U64: return u_ == o.u_;
    case Kind::I64: return i_ == o.i_;
    case Kind::F64: return f_ == o.f_;
  }
  return false;
}

namespace detail {

#ifdef WEXO_JSON_ASAN
// Lets callers skip work that serves abandon() alone, such as reading the keys of a document's
// object on release.
constexpr bool kPoison = true;
void abandon(const void* p, size_t n) {
  if (n != 0) ASAN_POISON_MEMORY_REGION(p, n);
}
#else
constexpr bool kPoison = false;
void abandon(const void*, size_t) {}
#endif

}  // namespace detail

namespace {

// An owned copy of a text; the empty text needs no memory.
std::string_view copy_text(std::string_view s) {
  // Points at a literal, not at heap memory; free_text() matches this by leaving empty texts
  // alone.
  if (s.empty()) return std::string_view("");
  char* p = static_cast<char*>(::operator new(s.size()));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

void free_text(std::string_view s) {
  if (!s.empty()) ::operator delete(const_cast<char*>(s.data()));
}

}  // namespace

namespace detail {

// A block of an array's elements or an object's members (and their index) is the container's own
// (cap_log_ != 0), from the heap, or a document's, which stays in the document's arena.
struct Storage {
  // The bytes of a block for n elements or members.
  template <class C>
  static size_t bytes(size_t n) {
    // An object's index lies in the same block, right after the room for n members, so it is
    // allocated and freed with them.
    if constexpr (std::is_same_v<C, Object>) {
      return n * sizeof(Object::Entry) + Object::index_slots(n) * sizeof(uint32_t);
    } else {
      return n * sizeof(Value);
    }
  }

  // A block of its own for the capacity to grow to for at least n: a power of two, which the
  // containers keep as its logarithm.
  template <class C>
  static auto grown(const C& c, size_t n) {
    // Doubling keeps repeated appends cheap. With a capacity of 4, asking for 5 gives 8 and asking
    // for 9 gives 16. The memory is raw: the caller fills it and then hands it to adopt().
    const size_t cap = std::bit_ceil(std::max({n, c.capacity() * 2, size_t{4}}));
    return std::pair(static_cast<decltype(c.data_)>(::operator new(bytes<C>(cap))), cap);
  }

  // Gives the block up: back to the heap when it is the container's own; a document's is left in
  // the arena, marked as left behind.
  template <class C>
  static void free_block(const C& c) {
    if (c.cap_log_ != 0) {
      ::operator delete(c.data_);
    } else {
      // A document's block is measured by its size, since cap_log_ of 0 records no capacity.
      abandon(c.data_, bytes<C>(c.size_));
    }
  }

  // Puts `data`, a block of its own for `cap`, in place of the container's block.
  template <class C>
  static void adopt(C& c, decltype(C::data_) data, size_t cap) {
    // Frees the old block but destroys nothing in it: the caller must have moved the elements out
    // as bytes already.
    free_block(c);
    c.data_ = data;
    // Adding one keeps 0 free to mean "not its own": a capacity of 4 is stored as 3, and 8 as 4.
    c.cap_log_ = static_cast<uint8_t>(std::countr_zero(cap) + 1);
  }

  template <class C>
  static C& copy_assign(C& to, const C& from) {
    // The full copy is made before `to` gives anything up, so `from` may be a part of `to`.
    if (&to != &from) to = C(from);
    return to;
  }

  template <class C>
  static C& move_assign(C& to, C&& from) {
    if (&to != &from) {
      // Taken first: `from` may be a part of `to`.
      C taken(std::move(from));
      to.release();
      to.cap_log_ = taken.cap_log_;
      to.size_ = taken.size_;
      to.data_ = taken.data_;
      // The block now belongs to `to`; without this, the destructor of `taken` would free it.
      taken.forget();
    }
    return to;
  }
};

}  // namespace detail

// ---- Value ----

Value::Value(double d) : Value() {
  // JSON has no form for NaN or the infinities: they stay null, as the delegated constructor left
  // them.
  if (std::isfinite(d)) {
    new (&n_) Number(Number::from_f64(d));
    set_tag(kNumber);
  }
}

// An empty text is marked as not owned, because copy_text() allocated nothing for it.
Value::Value(std::string_view s) { set_text(copy_text(s), !s.empty()); }

Value::Value(const Value& o) : Value() { copy_from(o); }

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    // Copied before the release, since `o` may lie inside this value and would be destroyed with
    // it.
    Value copy(o);
    release();
    relocate(this, copy);
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    // Taken first: `o` may be a part of this value. (Not of a document, whose parts end with it:
    // see value.h.)
    Value taken(std::move(o));
    release();
    relocate(this, taken);
  }
  return *this;
}

// Makes a deep copy into a value that holds nothing yet. real() looks through a document handle to
// its root, so the copy is a plain tree with heap texts and blocks of its own, and can outlive the
// document.
void Value::copy_from(const Value& src) {
  const Value& o = src.real();
  switch (o.tag()) {
    case kBool: b_.value = o.b_.value; break;
    case kNumber: new (&n_) Number(o.n_); break;
    case kString: {
      const std::string_view t = o.text();
      set_text(copy_text(t), !t.empty());
      break;
    }
    case kArray: new (&a_) Array(o.a_); break;
    case kObject: new (&o_) Object(o.o_); break;
    default: break;
  }
  // Set after the payload is in place: an array or object whose copying throws is never tagged as
  // one, so no destructor runs on it.
  set_tag(o.tag());
}

void Value::release() {
  switch (tag()) {
    case kDocument: detail::Document::destroy(d_.doc); break;
    case kString:
      // The flag separates a heap text from one in a document's arena, which must not be passed to
      // operator delete.
      if (s_.own) {
        free_text(text());
      } else {
        detail::abandon(s_.data, detail::text_room(text().size()));
      }
      break;
    case kArray: a_.~Array(); break;
    case kObject: o_.~Object(); break;
    default: break;
  }
  // Leaves a null behind, so that a later release or the destructor finds nothing more to free.
  set_tag(kNull);
}

// Frees the heap memory reachable from a document's node, without resetting the node: the arena
// under it is about to go. Used by Document::destroy on the root, and by itself on the children.
void Value::free_owned(const Value& v) {
  switch (v.tag()) {
    case kString:
      if (v.s_.own) free_text(v.text());
      return;
    case kArray:
      // A container with its own block has a destructor that deals with everything below it. One
      // still in the arena is walked instead, as a child may have been given heap memory by a
      // later change.
      if (v.a_.cap_log_ != 0) {
        const_cast<Array&>(v.a_).~Array();
        return;
      }
      for (const Value& e : v.a_) free_owned(e);
      return;
    case kObject:
      if (v.o_.cap_log_ != 0) {
        const_cast<Object&>(v.o_).~Object();
        return;
      }
      // Only the values are visited: the keys of a borrowed object lie in the arena and go with
      // its chunks.
      for (const Object::Entry& e : v.o_) free_owned(e.second);
      return;
    // A handle to another document may have been stored in this one; that document ends here too.
    case kDocument: detail::Document::destroy(v.d_.doc); return;
    default: return;
  }
}

bool Value::operator==(const Value& other) const {
  // Handles are looked through on both sides, so a document equals an ordinary value with the same
  // content.
  const Value& a = real();
  const Value& b = other.real();
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case kNull: return true;
    case kBool: return a.b_.value == b.b_.value;
    case kNumber: return a.n_ == b.n_;
    case kString: return a.text() == b.text();
    case kArray: return a.a_ == b.a_;
    case kObject: return a.o_ == b.o_;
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

// Gives nullptr both when this is not an object and when the key is missing. The pointer leads
// into the object's block, so it is good until the object next grows, shrinks or ends.
const Value* Value::get(std::string_view key) const {
  if (auto* o = as_object()) return o->find(key);
  return nullptr;
}

const Value* Value::get(size_t index) const {
  if (auto* a = as_array(); a && index < a->size()) return &(*a)[index];
  return nullptr;
}

// ---- Array ----

Array::Array(std::initializer_list<Value> values) : Array() {
  reserve(values.size());
  for (const Value& v : values) emplace_back(v);
}

Array::Array(const Array& o) : Array() {
  if (o.size_ == 0) return;
  grow(o.size_);
  // size_ advances one element at a time, so if a copy throws, the destructor sees just the
  // elements already built.
  for (; size_ < o.size_; ++size_) new (data_ + size_) Value(o.data_[size_]);
}

Array& Array::operator=(const Array& o) { return detail::Storage::copy_assign(*this, o); }

Array& Array::operator=(Array&& o) noexcept { return detail::Storage::move_assign(*this, std::move(o)); }

// Destroys the elements and gives up the block but leaves the fields as they were: the caller must
// overwrite them or call forget(). Elements of a borrowed array are destroyed too, as they may own
// heap memory.
void Array::release() {
  for (size_t i = 0; i < size_; ++i) data_[i].~Value();
  detail::Storage::free_block(*this);
}

Value& Array::at(size_t i) {
  // Out of range ends the process; no exception is thrown.
  if (i >= size_) std::abort();
  return data_[i];
}

const Value& Array::at(size_t i) const {
  if (i >= size_) std::abort();
  return data_[i];
}

void Array::grow(size_t n) {
  const auto [data, cap] = detail::Storage::grown(*this, n);
  // Moves the elements as bytes, with no constructor run. A text that lies in a document's arena
  // still does afterwards. An empty array may have no block to copy from, hence the check.
  if (size_ != 0) std::memcpy(static_cast<void*>(data), data_, size_ * sizeof(Value));
  detail::Storage::adopt(*this, data, cap);
}

void Array::reserve(size_t n) {
  // The larger of the two is passed so that the new block can hold the elements present even if
  // capacity() reports less than size_.
  if (n > capacity()) grow(std::max<size_t>(n, size_));
}

void Array::push_back(const Value& v) { emplace_back(v); }
void Array::push_back(Value&& v) { emplace_back(std::move(v)); }

Array::iterator Array::insert(const_iterator pos, Value v) {
  // Taken as an offset first, because appending may move the block and leave `pos` dangling. The
  // rotation then brings the new element into place: x inserted at 1 in a, b, c goes from a, b, c,
  // x to a, x, b, c.
  const size_t at = static_cast<size_t>(pos - data_);
  emplace_back(std::move(v));
  std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
  return data_ + at;
}

void Array::pop_back() {
  data_[--size_].~Value();
  // free_block() will measure a borrowed block by the reduced size_, so the dropped element's
  // bytes are marked now. The array must not be empty on entry.
  if (cap_log_ == 0) detail::abandon(data_ + size_, sizeof(Value));
}

// The block goes too, so capacity gained by reserve() is not kept.
void Array::clear() {
  release();
  forget();
}

bool Array::operator==(const Array& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

// ---- Object ----

size_t Object::index_slots(size_t n) { return n < kIndexFrom ? 0 : std::bit_ceil(2 * n); }

// The slots start behind the room for members, not behind the last member, so they stay put while
// members are added within that room. Null means too little room for an index, and lookups scan
// instead.
uint32_t* Object::index() const {
  const size_t n = room();
  if (n < kIndexFrom) return nullptr;
  return reinterpret_cast<uint32_t*>(data_ + n);
}

// Slots hold a member's position plus one, with 0 for empty. slot_count must be a power of two,
// for the mask, and larger than n, or the search for an empty slot would not end. A collision
// moves on to the next slot, wrapping round: with 16 slots, 15 is followed by 0.
void Object::fill_index(const Entry* entries, size_t n, uint32_t* slots, size_t slot_count) {
  const size_t mask = slot_count - 1;
  std::memset(slots, 0, slot_count * sizeof(uint32_t));
  for (size_t i = 0; i < n; ++i) {
    size_t h = hash(entries[i].first) & mask;
    while (slots[h] != 0) h = (h + 1) & mask;
    slots[h] = static_cast<uint32_t>(i + 1);
  }
}

std::ptrdiff_t Object::index_of(std::string_view key) const {
  if (const uint32_t* slots = index()) {
    // An empty slot holds 0 and so becomes -1, not found; a slot holding 3 means position 2.
    const uint32_t at = slots[probe(key, hash(key))];
    return static_cast<std::ptrdiff_t>(at) - 1;
  }
  for (size_t i = 0; i < size_; ++i) {
    const std::string_view k = data_[i].first;
    if (k.size() == key.size() && std::char_traits<char>::compare(k.data(), key.data(), key.size()) == 0) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

// Returns the slot that holds the key, or the empty slot where the search for it ended. Needs an
// index; `h` is the full hash, masked here.
size_t Object::probe(std::string_view key, size_t h) const {
  const uint32_t* slots = index();
  const size_t mask = index_slots(room()) - 1;
  for (h &= mask; slots[h] != 0 && data_[slots[h] - 1].first != key; h = (h + 1) & mask) {
  }
  return h;
}

// Finds the slot by position, without comparing keys. Member i must already be in the index, or
// the loop would not end.
size_t Object::slot_of(size_t i) const {
  const uint32_t* slots = index();
  const size_t mask = index_slots(room()) - 1;
  size_t h = hash(data_[i].first) & mask;
  while (slots[h] != i + 1) h = (h + 1) & mask;
  return h;
}

const Value* Object::find(std::string_view key) const {
  auto i = index_of(key);
  return i < 0 ? nullptr : &data_[i].second;
}

Value* Object::find(std::string_view key) {
  auto i = index_of(key);
  return i < 0 ? nullptr : &data_[i].second;
}

Object::Object(const Object& o) : Object() {
  if (o.size_ == 0) return;
  grow(o.size_);
  for (const Entry& e : o) {
    new (&data_[size_]) Entry{copy_text(e.first), Value(e.second)};
    ++size_;
  }
  // The members were placed directly, not through append(), so the index is built once at the end.
  if (uint32_t* slots = index()) fill_index(data_, size_, slots, index_slots(capacity()));
}

Object& Object::operator=(const Object& o) { return detail::Storage::copy_assign(*this, o); }

Object& Object::operator=(Object&& o) noexcept { return detail::Storage::move_assign(*this, std::move(o)); }

void Object::release() {
  for (size_t i = 0; i < size_; ++i) {
    data_[i].second.~Value();
    if (cap_log_ != 0) {
      free_text(data_[i].first);
    } else if (detail::kPoison) {
      detail::abandon(data_[i].first.data(), detail::text_room(data_[i].first.size()));
    }
  }
  detail::Storage::free_block(*this);
}

void Object::grow(size_t n) {
  const auto [data, cap] = detail::Storage::grown(*this, n);
  // Read before adopt(), which makes the block the object's own and would hide where the keys came
  // from.
  const bool own = cap_log_ != 0;
  for (size_t i = 0; i < size_; ++i) {
    Entry& from = data_[i];
    // The keys of a document's object are the document's: copied, as this object frees its own.
    Entry* e = new (&data[i]) Entry{own ? from.first : copy_text(from.first), Value()};
    std::memcpy(static_cast<void*>(&e->second), &from.second, sizeof(Value));
    if (!own && detail::kPoison) detail::abandon(from.first.data(), detail::text_room(from.first.size()));
  }
  detail::Storage::adopt(*this, data, cap);
  // Slot numbers depend on the slot count, so a new capacity means a new index, not a copy of the
  // old one.
  if (uint32_t* slots = index()) fill_index(data_, size_, slots, index_slots(cap));
}

// Adds a member without looking for the key, which the caller must know to be absent. `h` is the
// unmasked hash, so it stays valid if grow() changes the number of slots.
Value& Object::append(std::string_view key, Value value, std::optional<size_t> h) {
  if (size_ >= capacity()) grow(size_ + 1);
  Entry* e = new (&data_[size_]) Entry{copy_text(key), Value()};
  Value::relocate(&e->second, value);
  ++size_;
  if (uint32_t* slots = index()) {
    const size_t mask = index_slots(capacity()) - 1;
    size_t at = (h ? *h : hash(e->first)) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    // size_ was raised already, so it equals the new member's position plus one.
    slots[at] = size_;
  }
  return e->second;
}

// Each looks a key up once: its hash, where there is an index, serves the append too.
Value& Object::insert(std::string_view key, Value value) {
  if (const uint32_t* slots = index()) {
    const size_t h = hash(key);
    const uint32_t at = slots[probe(key, h)];
    // A key already present keeps its place and its stored text; its value alone is replaced.
    if (at != 0) return data_[at - 1].second = std::move(value);
    return append(key, std::move(value), h);
  }
  const auto i = index_of(key);
  if (i >= 0) return data_[i].second = std::move(value);
  return append(key, std::move(value), std::nullopt);
}

Value& Object::operator[](std::string_view key) {
  if (const uint32_t* slots = index()) {
    const size_t h = hash(key);
    const uint32_t at = slots[probe(key, h)];
    if (at != 0) return data_[at - 1].second;
    // A missing key is added with a null value, so even a lookup through this operator can change
    // the object.
    return append(key, Value(), h);
  }
  const auto i = index_of(key);
  if (i >= 0) return data_[i].second;
  return append(key, Value(), std::nullopt);
}

std::optional<Value> Object::remove(std::string_view key) {
  // A document's object has its index where its size puts it: it takes storage of its own first.
  if (borrowed()) {
    // Checked first, so that a missing key does not cost a move to the heap.
    if (index_of(key) < 0) return std::nullopt;
    grow(size_);
  }
  uint32_t* slots = index();
  size_t i = 0;
  size_t hole = 0;
  if (slots != nullptr) {
    hole = probe(key, hash(key));
    if (slots[hole] == 0) return std::nullopt;
    i = slots[hole] - 1;
  } else {
    const auto found = index_of(key);
    if (found < 0) return std::nullopt;
    i = static_cast<size_t>(found);
  }
  std::optional<Value> out(std::move(data_[i].second));
  const size_t last = size_ - 1;
  if (slots != nullptr) {
    // The member's slot is freed by moving back the slots after it that would be found through
    // it (backward-shift deletion), so that no other slot changes; then the last member's slot
    // follows that member into the gap.
    const size_t mask = index_slots(capacity()) - 1;
    for (size_t j = (hole + 1) & mask; slots[j] != 0; j = (j + 1) & mask) {
      const size_t home = hash(data_[slots[j] - 1].first) & mask;
      // Distances wrap through the mask. With 8 slots, a hole at 2 and j at 4, a home of 1 gives 3
      // >= 2, so the slot moves back; a home of 3 gives 1 >= 2, so it stays, as its search never
      // passes the hole.
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        slots[hole] = slots[j];
        hole = j;
      }
    }
    slots[hole] = 0;
    // Must come before the last member is moved: slot_of() reads its key at the old position and
    // looks for the old number.
    if (i != last) slots[slot_of(last)] = static_cast<uint32_t>(i + 1);
  }
  free_text(data_[i].first);
  // The last member fills the gap, so order is not kept: removing b from a, b, c, d leaves a, d,
  // c.
  if (i != last) std::memcpy(static_cast<void*>(&data_[i]), &data_[last], sizeof(Entry));
  --size_;
  return out;
}

void Object::clear() {
  release();
  forget();
}

// order[k] is the present position of the member that goes to k: {2, 0, 1} turns a, b, c into c,
// a, b. It must name each position exactly once, since the entries are copied as bytes and a
// repeated one would have two owners.
void Object::reorder(const uint32_t* order) {
  if (size_ == 0) return;
  // Gives the object its own keys first; otherwise arena keys would end up in an owned block and
  // be freed as heap texts.
  if (borrowed()) grow(size_);
  const size_t cap = capacity();
  auto* data = static_cast<Entry*>(::operator new(detail::Storage::bytes<Object>(cap)));
  for (size_t k = 0; k < size_; ++k) std::memcpy(static_cast<void*>(&data[k]), &data_[order[k]], sizeof(Entry));
  detail::Storage::adopt(*this, data, cap);
  if (uint32_t* slots = index()) fill_index(data_, size_, slots, index_slots(cap));
}

// Order does not matter: with equal sizes and distinct keys, finding each member in the other
// object is enough.
bool Object::operator==(const Object& o) const {
  if (size_ != o.size_) return false;
  for (const Entry& e : *this) {
    const Value* other = o.find(e.first);
    if (other == nullptr || !(*other == e.second)) return false;
  }
  return true;
}

namespace detail {

// Counts the steps needed to find each member once. Four members without an index take 1 + 2 + 3 +
// 4 = 10; with one, a member in its home slot counts 1, and one pushed on by a slot counts 2.
size_t index_probes(const Object& o) {
  const uint32_t* slots = o.index();
  if (slots == nullptr) return o.size() * (o.size() + 1) / 2;
  const size_t mask = Object::index_slots(o.room()) - 1;
  size_t probes = 0;
  for (size_t i = 0; i < o.size(); ++i) probes += ((o.slot_of(i) - Object::hash(o.data_[i].first)) & mask) + 1;
  return probes;
}

// ---- Arena ----

namespace {

// Chunks grow up to this size; a larger allocation gets a chunk of its own size.
constexpr size_t kMaxChunk = 1 << 20;

}  // namespace

void Arena::free_chunks(Chunk* last) {
  while (last != nullptr) ::operator delete(std::exchange(last, last->prev));
}

void Arena::trim_last(void* block, size_t size, size_t keep) {
  char* const start = static_cast<char*>(block);
  // Just the latest allocation can be shortened, as it ends where the free space begins.
  if (start + size != cur_) return;
  cur_ = start + keep;
  const auto page = static_cast<uintptr_t>(::getpagesize());
  // Rounded inwards to whole pages, so kept bytes are untouched: with 4096-byte pages, a kept end
  // at 5000 and an old end at 20000 release 8192 to 16384.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(cur_) + page - 1) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(start + size) & ~(page - 1);
  // Advice only: pages that stay are merely held longer.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void* Arena::allocate_slow(size_t n, size_t align) {
  // Room for the header and the worst alignment is included, so the allocate() call at the end
  // fits in this chunk and does not come back here.
  const size_t size = std::max(n + align + sizeof(Chunk), next_chunk_);
  next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  auto* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->prev = last_;
  last_ = chunk;
  cur_ = reinterpret_cast<char*>(chunk + 1);
  end_ = reinterpret_cast<char*>(chunk) + size;
  return allocate(n, align);
}

// The Document is built inside its own first chunk, right behind the chunk header, and the arena
// hands out what is left after it.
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

const Value& document_root(const Document* d) { return d->root; }
Value& document_root(Document* d) { return d->root; }

void Document::destroy(Document* d) {
  // Whether a change gave any node memory of its own is not known: reading does not write, so
  // that threads may read one document at once through any handle. Each node is looked at.
  Value::free_owned(d->root);
  // Its memory has just been freed; as a null, the root is not released again by ~Document().
  d->root.set_tag(Value::kNull);
  // The chunk list is taken out first because the arena, and the Document itself, lie in one of
  // those chunks. They are freed last, after which `d` is gone.
  Arena::Chunk* chunks = d->arena.take();
  d->~Document();
  Arena::free_chunks(chunks);
}

}  // namespace detail

}  // namespace wexo::json
