// Rust-style debug text ("{:?}" and the alternate "{:#?}") for records, lists, maps, optional
// values and primitives. A type takes part by specialising `wexo::Debug<T>` with
//   static void fmt(DebugFormatter& f, const T& value);
// and builds its text with the formatter's struct, tuple, list and map builders, which handle the
// alternate form's line breaks and four-space indentation.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wexo {

class DebugFormatter;

template <class T>
struct Debug;  // specialise with: static void fmt(DebugFormatter&, const T&)

template <class T>
concept Debuggable = requires(DebugFormatter& f, const T& v) { Debug<T>::fmt(f, v); };

// Shortest decimal digits that read back to the same value: value = 0.d1d2d3... x 10^point. Of two
// such digit strings equally near the value, the even one (as ryu, and so serde_json, writes).
struct ShortestDecimal {
  char digits[24];
  int length = 0;  // number of significant digits (at least 1; "0" for zero)
  int point = 0;   // position of the decimal point relative to the first digit
  bool negative = false;
};
ShortestDecimal shortest_decimal(double value);
ShortestDecimal shortest_decimal(float value);

// The debug text of floats: plain decimal with at least one fraction digit inside
// [1e-4, 1e16), scientific ("1e16", "1.5e-7") outside; "NaN", "inf", "-inf". Of two shortest
// digit strings equally near the value, the one farther from zero (421766.625f prints 421766.63).
std::string debug_float(double value);
std::string debug_float(float value);
// The debug text of a text: between double quotes, with \0, \t, \r, \n, \\ and \" escaped, and
// each unprintable or combining character as \u{hex}.
std::string debug_str(std::string_view text);
// Bytes that are mostly text (a path), written as debug_str writes a text, with each byte that
// is not part of valid UTF-8 as \xNN.
std::string debug_bytes(std::string_view bytes);
// The text with each control character (C0, DEL and C1) written as the debug form writes it,
// "\u{1b}", so that none reaches a terminal raw; every other character is kept as it is (an
// ill-formed UTF-8 sequence becomes U+FFFD).
std::string escape_controls(std::string_view text);

// How much of a peer's text one line of ours (an error, a note) quotes: enough to tell what it
// was, and never a line of megabytes.
inline constexpr std::size_t kQuoteLimit = 1024;
// A peer's text as one line of ours quotes it: escaped as by escape_controls, and when that comes
// to more than `limit` bytes, as many whole pieces as fit, then "…". A piece is a character or an
// escape as the debug form writes them (a backslash and the character after it, "\u{1b}"), so
// that a text escaped before, or a debug text, is never cut inside an escape either.
std::string quote_line(std::string_view text, std::size_t limit = kQuoteLimit);

class DebugStruct;
class DebugTuple;
class DebugList;
class DebugMap;

class DebugFormatter {
 public:
  DebugFormatter(std::string& out, bool alternate) : out_(out), alternate_(alternate) {}
  // Stops taking text once `out` holds more than `limit` bytes: what follows is left unformatted.
  DebugFormatter(std::string& out, bool alternate, std::size_t limit)
      : out_(out), alternate_(alternate), limit_(limit) {}

  bool alternate() const { return alternate_; }
  // True once the text has run past the limit; every entry and field after that is skipped.
  bool full() const { return out_.size() > limit_; }
  // As much of a text as can still show before the limit, and a byte more, so that what is cut
  // off runs past the limit.
  std::string_view within_limit(std::string_view text) const {
    if (limit_ == std::string::npos) return text;
    return text.substr(0, out_.size() > limit_ ? 0 : limit_ - out_.size() + 1);
  }
  // Writes text, indenting every line start by the current nesting of the alternate form.
  void write(std::string_view text);

  template <class T>
  void value(const T& v) {
    Debug<T>::fmt(*this, v);
  }

  DebugStruct debug_struct(std::string_view name);
  DebugTuple debug_tuple(std::string_view name);
  DebugList debug_list();
  DebugMap debug_map();

 private:
  friend class DebugStruct;
  friend class DebugTuple;
  friend class DebugEntries;
  // A nested entry of the alternate form: written one level deeper, starting a fresh line.
  void push() {
    ++depth_;
    on_newline_ = true;
  }
  void pop() { --depth_; }

  std::string& out_;
  bool alternate_;
  std::size_t limit_ = std::string::npos;
  int depth_ = 0;
  bool on_newline_ = false;
};

class DebugStruct {
 public:
  DebugStruct(DebugFormatter& f, std::string_view name) : f_(f) { f_.write(name); }
  template <class T>
  DebugStruct& field(std::string_view name, const T& v) {
    return field_with(name, [&](DebugFormatter& f) { f.value(v); });
  }
  // Writes the field's value with a callable taking the formatter.
  template <class F>
  DebugStruct& field_with(std::string_view name, F&& write_value) {
    if (f_.full()) return *this;
    begin(name);
    write_value(f_);
    end();
    return *this;
  }
  void finish();

 private:
  void begin(std::string_view name);
  void end();
  DebugFormatter& f_;
  bool has_fields_ = false;
};

class DebugTuple {
 public:
  DebugTuple(DebugFormatter& f, std::string_view name) : f_(f), empty_name_(name.empty()) { f_.write(name); }
  template <class T>
  DebugTuple& field(const T& v) {
    return field_with([&](DebugFormatter& f) { f.value(v); });
  }
  template <class F>
  DebugTuple& field_with(F&& write_value) {
    if (f_.full()) return *this;
    begin();
    write_value(f_);
    end();
    return *this;
  }
  void finish();

 private:
  void begin();
  void end();
  DebugFormatter& f_;
  int fields_ = 0;
  bool empty_name_;
};

// Entry layout shared by lists and maps: ", " between entries, or one entry per line.
class DebugEntries {
 protected:
  explicit DebugEntries(DebugFormatter& f) : f_(f) {}
  void begin();
  void end();
  DebugFormatter& f_;
  bool has_fields_ = false;
};

class DebugList : DebugEntries {
 public:
  explicit DebugList(DebugFormatter& f) : DebugEntries(f) { f_.write("["); }
  template <class T>
  DebugList& entry(const T& v) {
    return entry_with([&](DebugFormatter& f) { f.value(v); });
  }
  template <class F>
  DebugList& entry_with(F&& write_value) {
    if (f_.full()) return *this;
    begin();
    write_value(f_);
    end();
    return *this;
  }
  template <class Range>
  DebugList& entries(const Range& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  void finish() { f_.write("]"); }
};

class DebugMap : DebugEntries {
 public:
  explicit DebugMap(DebugFormatter& f) : DebugEntries(f) { f_.write("{"); }
  template <class K, class V>
  DebugMap& entry(const K& k, const V& v) {
    if (f_.full()) return *this;
    begin();
    f_.value(k);
    f_.write(": ");
    f_.value(v);
    end();
    return *this;
  }
  void finish() { f_.write("}"); }
};

inline DebugStruct DebugFormatter::debug_struct(std::string_view name) { return DebugStruct(*this, name); }
inline DebugTuple DebugFormatter::debug_tuple(std::string_view name) { return DebugTuple(*this, name); }
inline DebugList DebugFormatter::debug_list() { return DebugList(*this); }
inline DebugMap DebugFormatter::debug_map() { return DebugMap(*this); }

// The "{:?}" and "{:#?}" texts of a value.
template <Debuggable T>
std::string debug(const T& v) {
  std::string out;
  DebugFormatter f(out, false);
  f.value(v);
  return out;
}
template <Debuggable T>
std::string debug_pretty(const T& v) {
  std::string out;
  DebugFormatter f(out, true);
  f.value(v);
  return out;
}
// The "{:?}" text of a value for one line of ours, cut like quote_line; only as much of the value
// is formatted as can show.
template <Debuggable T>
std::string debug_line(const T& v, std::size_t limit = kQuoteLimit) {
  std::string out;
  DebugFormatter f(out, false, limit);
  f.value(v);
  return quote_line(out, limit);
}

// ---- primitives and standard containers ----

template <>
struct Debug<bool> {
  static void fmt(DebugFormatter& f, bool v) { f.write(v ? "true" : "false"); }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Debug<T> {
  static void fmt(DebugFormatter& f, T v) { f.write(std::to_string(v)); }
};

template <class T>
  requires std::is_floating_point_v<T>
struct Debug<T> {
  static void fmt(DebugFormatter& f, T v) { f.write(debug_float(v)); }
};

template <>
struct Debug<std::string> {
  static void fmt(DebugFormatter& f, const std::string& v) { f.write(debug_str(f.within_limit(v))); }
};
template <>
struct Debug<std::string_view> {
  static void fmt(DebugFormatter& f, std::string_view v) { f.write(debug_str(f.within_limit(v))); }
};

// A value that may be absent: None, or Some with the value. Optional values print so, and so do
// boxed ones (an empty box as an absent optional would).
template <class H>
struct DebugOption {
  static void fmt(DebugFormatter& f, const H& v) {
    if (!v) {
      f.write("None");
      return;
    }
    f.debug_tuple("Some").field(*v).finish();
  }
};

template <Debuggable T>
struct Debug<std::optional<T>> : DebugOption<std::optional<T>> {};
template <Debuggable T>
struct Debug<std::unique_ptr<T>> : DebugOption<std::unique_ptr<T>> {};

template <Debuggable T>
struct Debug<std::vector<T>> {
  static void fmt(DebugFormatter& f, const std::vector<T>& v) { f.debug_list().entries(v).finish(); }
};

// Bytes print as a list of decimal byte values.
template <>
struct Debug<std::vector<uint8_t>> {
  static void fmt(DebugFormatter& f, const std::vector<uint8_t>& v) {
    auto list = f.debug_list();
    for (uint8_t b : v) {
      if (f.full()) break;
      list.entry(static_cast<unsigned>(b));
    }
    list.finish();
  }
};

template <Debuggable K, Debuggable V>
struct Debug<std::map<K, V>> {
  static void fmt(DebugFormatter& f, const std::map<K, V>& m) {
    auto d = f.debug_map();
    for (const auto& [k, v] : m) d.entry(k, v);
    d.finish();
  }
};

template <Debuggable... A>
struct Debug<std::tuple<A...>> {
  static void fmt(DebugFormatter& f, const std::tuple<A...>& t) {
    auto d = f.debug_tuple("");
    std::apply([&](const auto&... e) { (d.field(e), ...); }, t);
    d.finish();
  }
};

template <Debuggable A, Debuggable B>
struct Debug<std::pair<A, B>> {
  static void fmt(DebugFormatter& f, const std::pair<A, B>& p) {
    f.debug_tuple("").field(p.first).field(p.second).finish();
  }
};

}  // namespace wexo
