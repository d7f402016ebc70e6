#include "json/compact.h"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "json/memory_cost.h"

namespace wexo::json {

namespace {

// Copies the value at the reader into `out` in the compact writer's form, straight from the
// text. It makes the same reader calls as building the tree does, so it accepts exactly the same
// texts; it answers false when it cannot finish: on any failure (the tree's reader then reports
// it, at the same place), and on an object that repeats a key (the tree keeps such a key in its
// first place) or holds more keys than it checks for repeats cheaply.
class Copier {
 public:
  Copier(Reader& r, std::string& out) : r_(r), out_(out), counted_(out.capacity()) {}

  // The value, with the output's room counted as it grows.
  bool value() { return copy_value() && count_room(); }

  // The reader's refusal when the output's room would pass its memory limit.
  std::optional<DecodeError> refusal() && { return std::move(refusal_); }

 private:
  bool copy_value() {
    const int c = r_.skip_ws();
    switch (c) {
      case 'n': return ident("ull", "null");
      case 't': return ident("rue", "true");
      case 'f': return ident("alse", "false");
      case '"': {
        r_.eat();
        auto s = r_.parse_string();
        if (!s) return false;
        string(*s);
        return true;
      }
      case '[': return array();
      case '{': return object();
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return false;
    }
  }

  // Counts each block the output has moved into since the last look, whole: while it moves, the
  // old block is held too, and a text of numbers grows to several times the bytes it was read
  // from ("1e15" is written "1000000000000000.0"). Over the text's life that is no more than
  // twice the room it ends with.
  bool count_room() {
    const std::size_t room = out_.capacity();
    if (room <= counted_) return true;
    counted_ = room;
    auto charged = r_.charge(detail::block(room + 1));
    if (charged) return true;
    refusal_ = std::move(charged.error());
    return false;
  }
  // Where a key of an open object stands in the output, quotes included.
  struct Span {
    std::size_t at;
    std::size_t size;
  };
  // Keys of all the objects open at once; deeper or wider values go to the tree.
  static constexpr std::size_t kKeys = 64;

  bool ident(std::string_view rest, std::string_view word) {
    r_.eat();
    if (!r_.parse_ident(rest)) return false;
    out_ += word;
    return true;
  }

  // A string read without escapes is still a view of the text; it holds no quote, backslash or
  // control character, which is all that the writer escapes, so its bytes are already written
  // form.
  void string(std::string_view s) {
    const std::string_view text = r_.text();
    if (s.data() >= text.data() && s.data() + s.size() <= text.data() + text.size()) {
      out_ += '"';
      out_ += s;
      out_ += '"';
    } else {
      append_quoted(out_, s);
    }
  }

  bool number() {
    auto n = r_.parse_number();
    if (!n) return false;
    char buf[24];
    switch (n->kind()) {
      case Number::Kind::U64: out_.append(buf, std::to_chars(buf, buf + sizeof buf, n->raw_u64()).ptr); break;
      case Number::Kind::I64: out_.append(buf, std::to_chars(buf, buf + sizeof buf, n->raw_i64()).ptr); break;
      case Number::Kind::F64: append_f64(out_, n->raw_f64()); break;
    }
    return true;
  }

  bool array() {
    if (!r_.enter()) return false;
    out_ += '[';
    bool first = true;
    for (std::size_t i = 0;; ++i) {
      auto more = r_.next_element(first);
      if (!more) return false;
      if (!*more) break;
      if (i > 0) out_ += ',';
      if (!value()) return false;
    }
    r_.leave();
    if (!r_.end_seq()) return false;
    out_ += ']';
    return true;
  }

  bool object() {
    if (!r_.enter()) return false;
    out_ += '{';
    const std::size_t base = keys_used_;
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r_.next_key(first, key);
      if (!more) return false;
      if (!*more) break;
      if (keys_used_ > base) out_ += ',';
      const std::size_t at = out_.size();
      string(key);
      const Span span{at, out_.size() - at};
      for (std::size_t k = base; k < keys_used_; ++k)
        if (keys_[k].size == span.size && std::memcmp(out_.data() + keys_[k].at, out_.data() + at, span.size) == 0)
          return false;
      if (keys_used_ == kKeys) return false;
      keys_[keys_used_++] = span;
      if (!r_.object_colon()) return false;
      out_ += ':';
      if (!value()) return false;
    }
    keys_used_ = base;
    r_.leave();
    if (!r_.end_map()) return false;
    out_ += '}';
    return true;
  }

  Reader& r_;
  std::string& out_;
  std::size_t counted_;  // the output's room when it was last counted
  std::optional<DecodeError> refusal_;
  std::array<Span, kKeys> keys_;
  std::size_t keys_used_ = 0;
};

}  // namespace

CompactValue::CompactValue(const Value& v) {
  Writer w(text_);
  w.value(v);
}

Value CompactValue::value() const {
  // The text was written by the writer, so it reads back.
  return *parse_decoded(text_);
}

Decoded<CompactValue> Codec<CompactValue>::read(Reader& r) {
  // Built in a buffer that the thread keeps, then copied out at its size: one allocation of the
  // right size per value. A buffer grown by an unusually large value is not kept: it becomes the
  // value's text, counted as it grew, instead of being copied once more.
  constexpr std::size_t kKeep = 64 * 1024;
  thread_local std::string scratch;
  scratch.clear();
  const Reader::Mark start = r.mark();
  Copier copier(r, scratch);
  const bool copied = copier.value();
  if (auto refused = std::move(copier).refusal()) {
    if (scratch.capacity() > kKeep) std::string().swap(scratch);
    return std::unexpected(std::move(*refused));
  }
  if (copied) {
    if (scratch.capacity() > kKeep) return CompactValue(CompactValue::Written{}, std::exchange(scratch, std::string()));
    WEXO_TRY_VOID(r.charge(detail::text_cost(scratch.size())));
    return CompactValue(CompactValue::Written{}, std::string(scratch));
  }
  if (scratch.capacity() > kKeep) std::string().swap(scratch);
  r.rewind(start);
  Value tree = WEXO_TRY(r.read_value());
  return CompactValue(tree);
}

void Codec<CompactValue>::write(Writer& w, const CompactValue& v) {
  if (w.pretty()) {
    w.value(v.value());
  } else {
    w.raw(v.text());
  }
}

}  // namespace wexo::json

namespace wexo {

void Debug<json::CompactValue>::fmt(DebugFormatter& f, const json::CompactValue& v) { f.value(v.value()); }

}  // namespace wexo
