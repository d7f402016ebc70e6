// The same edits applied to a read document and to a built copy of it leave the two alike after
// every step: the same text, equal values, and each member of the edited object found at its
// place. A read document's containers start in its arena and move to memory of their own as they
// grow; a built copy's are its own from the start.
//
// Input: a JSON text, then a zero byte, then the edits, a few bytes each.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_target.h"
#include "json/codec.h"

namespace {

using namespace wexo::json;

class Edits {
 public:
  explicit Edits(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  unsigned byte() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0; }

  // A key: one of a few short ones, which the document may hold already.
  std::string key() { return "k" + std::to_string(byte() % 24); }

  Value value() {
    switch (byte() % 9) {
      case 0: return Value();
      case 1: return Value(byte() % 2 == 0);
      case 2: return Value(byte());
      case 3: return Value(-static_cast<int>(byte()) - 1);
      case 4: return Value(byte() / 8.0);
      case 5: return Value(std::string(byte() % 20, 'a' + static_cast<char>(byte() % 26)));
      case 6: return Value(Array{Value(1), Value("x")});
      case 7: return Value(Object());
      default: return *parse(R"({"n":[1,{"m":"y"}],"o":{}})");  // a document within
    }
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// The path the edits choose: positions in containers from the root down.
std::vector<size_t> choose_path(const Value& root, Edits& e) {
  std::vector<size_t> path;
  const Value* v = &root;
  for (unsigned depth = e.byte() % 4; depth > 0; --depth) {
    const size_t n = v->is_object() ? v->as_object()->size() : v->is_array() ? v->as_array()->size() : 0;
    if (n == 0) break;
    const size_t i = e.byte() % n;
    const Value* child = v->is_object() ? &v->as_object()->at_index(i).second : &(*v->as_array())[i];
    if (!child->is_object() && !child->is_array()) break;
    path.push_back(i);
    v = child;
  }
  return path;
}

Value& follow(Value& root, const std::vector<size_t>& path) {
  Value* v = &root;
  for (size_t i : path) v = v->is_object() ? &v->as_object()->at_index(i).second : &(*v->as_array())[i];
  return *v;
}

// Each edit, made on both; `op` and the bytes read by `e` decide it.
void edit_object(Object& o, unsigned op, Edits& e) {
  // An existing key or one of the few keys.
  auto some_key = [&] {
    return !o.empty() && e.byte() % 2 == 0 ? std::string(o.at_index(e.byte() % o.size()).first) : e.key();
  };
  switch (op % 8) {
    case 0: o.insert(some_key(), e.value()); break;
    case 1: o[some_key()] = e.value(); break;
    case 2: o.remove(some_key()); break;
    case 3:
      if (e.byte() % 2 == 0) {
        o.sort([](const Object::Entry& a, const Object::Entry& b) { return a.first < b.first; });
      } else {
        o.sort([](const Object::Entry& a, const Object::Entry& b) { return a.second.kind() > b.second.kind(); });
      }
      break;
    case 4:
      if (e.byte() % 4 == 0) o.clear();
      break;
    case 5:
      // A member's value moved out and in again under some key.
      if (Value* v = o.find(some_key())) {
        Value taken = std::move(*v);
        o.insert(e.key(), std::move(taken));
      }
      break;
    case 6:
      // A member's value copied to some key.
      if (const Value* v = o.find(some_key())) {
        Value copy = *v;
        o[e.key()] = std::move(copy);
      }
      break;
    default:
      // Many members at once, past the size from which the object keeps an index.
      for (unsigned n = e.byte() % 40; n > 0; --n) o.insert("m" + std::to_string(n), Value(n));
      break;
  }
}

void edit_array(Array& a, unsigned op, Edits& e) {
  switch (op % 7) {
    case 0: a.push_back(e.value()); break;
    case 1:
      if (!a.empty()) a.pop_back();
      break;
    case 2: a.insert(a.begin() + (a.empty() ? 0 : e.byte() % (a.size() + 1)), e.value()); break;
    case 3:
      if (!a.empty()) a[e.byte() % a.size()] = e.value();
      break;
    case 4:
      if (e.byte() % 4 == 0) a.clear();
      break;
    case 5:
      // An element moved to the end.
      if (!a.empty()) {
        Value taken = std::move(a[e.byte() % a.size()]);
        a.push_back(std::move(taken));
      }
      break;
    default: a.reserve(e.byte() % 64); break;
  }
}

void check_alike(const Value& read, const Value& built, const std::vector<size_t>& path) {
  const std::string text = to_string(read);
  WEXO_FUZZ_CHECK(text == to_string(built));
  WEXO_FUZZ_CHECK(read == built);
  const Value& r = follow(const_cast<Value&>(read), path);
  const Value& b = follow(const_cast<Value&>(built), path);
  for (const Value* v : {&r, &b}) {
    if (const Object* o = v->as_object()) {
      size_t longest = 0;
      for (size_t i = 0; i < o->size(); ++i) {
        WEXO_FUZZ_CHECK(o->index_of(o->at_index(i).first) == static_cast<std::ptrdiff_t>(i));
        longest = std::max(longest, o->at_index(i).first.size());
      }
      // A key longer than every member's, which the document cannot hold whatever its text.
      WEXO_FUZZ_CHECK(o->find(std::string(longest + 1, 'k')) == nullptr);
    }
  }
}

}  // namespace

WEXO_FUZZ_TARGET(json_edits)(const uint8_t* data, size_t size) {
  const std::string_view input = wexo::fuzz::text_of(data, size);
  const size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  auto parsed = parse_decoded(input.substr(0, cut));
  if (!parsed) return 0;
  Value read = std::move(*parsed);
  Value built(std::as_const(read));  // a copy owns all it holds
  Edits e(input.substr(cut + 1));
  for (int step = 0; step < 200 && !e.done(); ++step) {
    const std::vector<size_t> path = choose_path(read, e);
    const unsigned op = e.byte();
    if (op % 16 == 15) {
      // The whole document moved away and back.
      Value away = std::move(read);
      read = std::move(away);
      continue;
    }
    Value& r = follow(read, path);
    Value& b = follow(built, path);
    if (Object* o = r.as_object()) {
      Edits copy = e;
      edit_object(*o, op, e);
      edit_object(*b.as_object(), op, copy);
    } else if (Array* a = r.as_array()) {
      Edits copy = e;
      edit_array(*a, op, e);
      edit_array(*b.as_array(), op, copy);
    } else {
      Edits copy = e;
      r = e.value();
      b = copy.value();
    }
    check_alike(read, built, path);
  }
  return 0;
}
