// What a header says so that users of a declared record, enumeration or tagged variant see only
// its codec's declarations:
//
//   template <> inline constexpr auto json::schema<WinSize> = json::record<WinSize>(...);
//   WEXO_JSON_DECLARE(records::WinSize);   // at global scope, the name as seen from namespace wexo
//
// and one .cc file of the family instantiates the engine with WEXO_JSON_DEFINE(records::WinSize)
// (json/record.h). Reading and writing the type then costs its users a call, not the engine.
#pragma once

#include <expected>

namespace wexo {

class DebugFormatter;
template <class T>
struct Debug;

namespace json {

struct DecodeError;
class Reader;
class Writer;
class Value;
template <class T>
struct Codec;
// How a type that keeps its contents in a way of its own counts the memory it holds
// (json/footprint.h).
template <class T>
struct Footprint;

// A decoding result: the value, or serde's error with its position.
template <class T>
using Decoded = std::expected<T, DecodeError>;

}  // namespace json
}  // namespace wexo

#define WEXO_JSON_DECLARE(...)                                 \
  namespace wexo {                                             \
  namespace json {                                             \
  template <>                                                  \
  struct Codec<__VA_ARGS__> {                                  \
    static Decoded<__VA_ARGS__> read(Reader& r);               \
    static Decoded<__VA_ARGS__> from_value(const Value& v);    \
    static void write(Writer& w, const __VA_ARGS__& v);        \
    static Value to_value(const __VA_ARGS__& v);               \
  };                                                           \
  }                                                            \
  template <>                                                  \
  struct Debug<__VA_ARGS__> {                                  \
    static void fmt(DebugFormatter& f, const __VA_ARGS__& v);  \
  };                                                           \
  }                                                            \
  static_assert(true)
