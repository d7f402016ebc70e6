// The strict streaming JSON reader. It walks one UTF-8 text holding exactly one JSON value and
// gives its callers the building blocks to decode a value without an intermediate tree: typed
// scalar reads, array and object stepping, skipping, and errors that carry the line and column
// where they were detected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/declare.h"
#include "json/value.h"

namespace wexo::json {

// A decoding failure. Failures detected while reading text carry their position; failures raised
// by a decoder (wrong type, missing field, ...) get the reader's position when they pass the
// enclosing value, or, with none, where the text's decoding stopped (`Reader::whole`). Failures
// of decoding from a Value never get one.
struct DecodeError {
  std::string message;
  size_t line = 0;  // 0 while the position is unknown
  size_t column = 0;

  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string to_string() const;
  // The project's error value: kind InvalidData with that text, its control characters escaped.
  wexo::Error to_error() const;
  bool operator==(const DecodeError&) const = default;
};

inline std::unexpected<DecodeError> decode_fail(DecodeError e) { return std::unexpected<DecodeError>(std::move(e)); }
inline std::unexpected<DecodeError> decode_fail(std::string message) {
  return std::unexpected<DecodeError>(DecodeError{std::move(message)});
}

// What was found where something else was expected, worded as serde does.
struct Unexpected {
  enum class Kind : uint8_t {
    Null,
    Bool,
    Unsigned,
    Signed,
    Float,
    Str,
    Seq,
    Map,
    UnitVariant,
    NewtypeVariant,
    TupleVariant,
    StructVariant,
    Other,
  };
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string_view text;  // Str: the string; Other: the description

  static Unexpected make(Kind k) {
    Unexpected u;
    u.kind = k;
    return u;
  }
  static Unexpected null() { return make(Kind::Null); }
  static Unexpected boolean(bool v) {
    auto u = make(Kind::Bool);
    u.b = v;
    return u;
  }
  static Unexpected unsigned_(uint64_t v) {
    auto u = make(Kind::Unsigned);
    u.u = v;
    return u;
  }
  static Unexpected signed_(int64_t v) {
    auto u = make(Kind::Signed);
    u.i = v;
    return u;
  }
  static Unexpected float_(double v) {
    auto u = make(Kind::Float);
    u.f = v;
    return u;
  }
  static Unexpected str(std::string_view s) {
    auto u = make(Kind::Str);
    u.text = s;
    return u;
  }
  static Unexpected other(std::string_view s) {
    auto u = make(Kind::Other);
    u.text = s;
    return u;
  }
  static Unexpected seq() { return make(Kind::Seq); }
  static Unexpected map() { return make(Kind::Map); }
  static Unexpected of(const Number& n);
  static Unexpected of(const Value& v);

  // "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\"", ...
  std::string to_string() const;
};

DecodeError invalid_type(const Unexpected& unexp, std::string_view expected);
DecodeError invalid_value(const Unexpected& unexp, std::string_view expected);
DecodeError invalid_length(size_t len, std::string_view expected);
DecodeError missing_field(std::string_view field);
DecodeError duplicate_field(std::string_view field);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (and serde's wordings for 0, 1, 2 names).
DecodeError unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

// Reader messages.
namespace msg {
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kTooLargeToDecode = "too large to decode";
}  // namespace msg

// The failure of a decoding whose values would take more memory than `limit` bytes: "too large to
// decode: it would take more than 256 MiB of memory".
DecodeError memory_exceeded(size_t limit);
// Whether an error (a DecodeError's to_error) is that failure, which a caller may tell apart from
// a text that is not what it should be.
bool is_memory_exceeded(const wexo::Error& e);
// Whether an error is the refusal of a text that nests deeper than the budget allows.
bool is_too_deep(const wexo::Error& e);

class Reader {
 public:
  static constexpr int kDepthBudget = 128;
  static constexpr size_t kNoMemoryLimit = SIZE_MAX;

  // With `memory_limit`, the values decoded from the text may take that many bytes of memory at
  // most, counted as they are built (see `charge`).
  explicit Reader(std::string_view text, size_t memory_limit = kNoMemoryLimit)
      : text_(text), memory_limit_(memory_limit), memory_left_(memory_limit) {}

  // ---- position and errors ----
  size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }
  // An error positioned at the bytes consumed so far.
  DecodeError error(std::string_view message) const { return at(pos_, message); }
  // An error positioned one byte further: at the byte that was looked at but not consumed.
  DecodeError peek_error(std::string_view message) const {
    return at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), message);
  }
  // Gives a decoder's error the current position, unless it has one.
  DecodeError fix(DecodeError e) const;

  // Where the reader stands: the offset and the nesting budget left. Rewinding to a mark reads
  // the same text again, as a second decoder that takes over from a first one must.
  struct Mark {
    size_t offset;
    int depth;
  };
  Mark mark() const { return {pos_, depth_}; }
  void rewind(Mark m) {
    pos_ = m.offset;
    depth_ = m.depth;
  }

  // ---- memory ----
  // Counts `bytes` of memory that a decoder takes (or is about to take) for what it builds, by
  // json/memory_cost.h's accounting: the decoding fails, at the reader's position, once the
  // values would take more than the limit. Codecs of types that hold memory charge it as they
  // build; the bytes of the text say little about it (`{}` is two bytes and a whole record).
  // Rewinding gives nothing back.
  Decoded<void> charge(size_t bytes) {
    if (bytes <= memory_left_) {
      memory_left_ -= bytes;
      return {};
    }
    memory_left_ = 0;
    return std::unexpected(error(memory_exceeded(memory_limit_).message));
  }
  // What has been charged so far.
  size_t charged() const { return memory_limit_ - memory_left_; }

  // ---- bytes ----
  // The next byte, or -1 at the end.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }
  // Skips white space and peeks.
  int skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  // Only white space may follow the value: "trailing characters" otherwise.
  Decoded<void> end();
  // The outcome of decoding a text's one value: a failure that no enclosing value has positioned
  // (a variant's name alone where its data must follow, say) gets the position where it stopped,
  // and a value must be followed by white space alone.
  template <class T>
  Decoded<T> whole(Decoded<T> decoded) {
    if (!decoded) return std::unexpected(fix(std::move(decoded.error())));
    WEXO_TRY_VOID(end());
    return decoded;
  }

  // ---- scalars (the reader is at the first byte of the token, white space skipped) ----
  // Consumes the rest of an identifier whose first byte was eaten ("ull" after 'n').
  Decoded<void> parse_ident(std::string_view rest);
  // A number starting at '-' or a digit.
  Decoded<Number> parse_number();
  // A string whose opening quote was eaten. The view lives until the next string is read.
  Decoded<std::string_view> parse_string();
  // Skips any one value, its nesting counted against the budget as a read value's is.
  Decoded<void> ignore_value();

  // For a token of the wrong kind: consumes a scalar and reports what it was; containers are
  // reported without being consumed.
  DecodeError peek_invalid_type(std::string_view expected);

  // ---- typed reads, each skipping leading white space ----
  Decoded<bool> read_bool(std::string_view expected = "a boolean");
  Decoded<Number> read_number(std::string_view expected);
  Decoded<std::string_view> read_str(std::string_view expected = "a string");
  Decoded<void> read_unit(std::string_view expected = "unit");
  // Consumes a null and answers true, or answers false leaving anything else unread.
  Decoded<bool> read_null();
  Decoded<Value> read_value();

  // ---- containers ----
  // Takes one level of the nesting budget and eats the '[' or '{'.
  Decoded<void> enter();
  void leave() { ++depth_; }

  // ---- a value that nests itself ----
  // A recursive value (a split tree) nests by bounds of its own instead of the budget, which
  // would cut it short long before its size does. Each of its levels takes at least `min_bytes`
  // of the text, so the text left where its first nested level begins holds no more levels than
  // that; nor are more than `max_levels` read, which its recursive readers and the stack under
  // them must hold. Entering a level gives the budget back the `budget_levels` that the level
  // above took for itself: what each level holds besides the nested value is read with the
  // budget of the outermost. Leaving a level takes them again; a refusal changes nothing.
  struct NestedBounds {
    int budget_levels;
    size_t min_bytes;
    size_t max_levels;
  };
  enum class NestedRefusal { None, PastText, PastMax };
  NestedRefusal enter_nested(const NestedBounds& b);
  void leave_nested(const NestedBounds& b);
  // The levels that the outermost level of the value being read allows.
  size_t nested_allowed() const { return nested_allowed_; }
  // Steps to the next array element: true when one follows. `first` starts true.
  Decoded<bool> next_element(bool& first);
  // After the elements that the decoder wanted: the closing ']' must come.
  Decoded<void> end_seq();
  // Steps to the next object key: true with the key read, false at '}'. `first` starts true.
  Decoded<bool> next_key(bool& first, std::string_view& key);
  Decoded<void> object_colon();
  Decoded<void> end_map();

 private:
  DecodeError at(size_t index, std::string_view message) const;
  Decoded<void> parse_escape();
  Decoded<uint16_t> hex_escape();
  Decoded<void> ignore_string();
  Decoded<void> ignore_number();
  Decoded<Value> value_at(int c);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = kDepthBudget;
  size_t nested_depth_ = 0;    // levels of a value that nests itself, entered and not left
  size_t nested_allowed_ = 0;  // set as its first level is entered
  size_t memory_limit_;
  size_t memory_left_;
  std::string scratch_;
};

// Parses one complete JSON text into a Value, whose memory may be bounded as a Reader's is.
Decoded<Value> parse_decoded(std::string_view text, size_t memory_limit = Reader::kNoMemoryLimit);
wexo::Result<Value> parse(std::string_view text, size_t memory_limit = Reader::kNoMemoryLimit);

}  // namespace wexo::json
