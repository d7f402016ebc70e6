// Shared texts and compact lists (base/shared_text.h) in JSON and in debug text: exactly as a
// string and a sequence of their items.
#pragma once

#include <vector>

#include "base/debug.h"
#include "base/shared_text.h"
#include "json/codec.h"

namespace wexo::json {

template <>
struct Codec<SharedText> {
  static Decoded<SharedText> read(Reader& r) {
    std::string_view s = WEXO_TRY(r.read_str());
    // The charge comes before the SharedText is built, so a refused one returns early with no
    // shared block made; an empty text is charged nothing.
    if (!s.empty()) WEXO_TRY_VOID(r.charge(detail::block(shared_block::kHeader + s.size())));
    return SharedText(s);
  }
  // Works from a value that is already in memory, so unlike read() it makes no charge; anything
  // but a string fails as an invalid type.
  static Decoded<SharedText> from_value(const Value& v) {
    if (auto s = v.as_string()) return SharedText(*s);
    return decode_fail(invalid_type(Unexpected::of(v), "a string"));
  }
  static void write(Writer& w, const SharedText& v) { w.string(v.view()); }
  static Value to_value(const SharedText& v) { return Value(v.str()); }
};

template <Codable T>
struct Codec<CompactList<T>> {
  static Decoded<CompactList<T>> read(Reader& r) {
    std::vector<T> items = WEXO_TRY(Codec<std::vector<T>>::read(r));
    // The items were gathered in a vector first, as their number is known once the array has
    // ended. What is charged here is the list's own block, its header plus items.size() *
    // sizeof(T) bytes, before the items are copied into it.
    if (!items.empty()) WEXO_TRY_VOID(r.charge(detail::block(shared_block::kHeader + items.size() * sizeof(T))));
    return CompactList<T>(std::span<const T>(items));
  }
  static Decoded<CompactList<T>> from_value(const Value& v) {
    std::vector<T> items = WEXO_TRY(Codec<std::vector<T>>::from_value(v));
    return CompactList<T>(std::span<const T>(items));
  }
  static void write(Writer& w, const CompactList<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static Value to_value(const CompactList<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const T& e : v) a.push_back(json::to_value(e));
    return Value(std::move(a));
  }
};

}  // namespace wexo::json

namespace wexo {

template <>
struct Debug<SharedText> {
  // within_limit gets the raw text first, so debug_str works on no more than what that lets
  // through.
  static void fmt(DebugFormatter& f, const SharedText& v) { f.write(debug_str(f.within_limit(v.view()))); }
};

template <class T>
struct Debug<CompactList<T>> {
  static void fmt(DebugFormatter& f, const CompactList<T>& v) { f.debug_list().entries(v).finish(); }
};

}  // namespace wexo
