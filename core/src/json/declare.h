// What a header says so that users of a declared record, enumeration or tagged variant see only
// its codec's declarations:
//
//   template <> inline constexpr auto json::schema<WinSize> = json::record<WinSize>(...);
//   WEXO_JSON_DECLARE(records::WinSize);   // at global scope, the name as seen from namespace wexo
//
// and one .cc file of the family instantiates the engine with WEXO_JSON_DEFINE(records::WinSize)
// (json/record.h). Reading and writing the type then costs its users a call, not the engine, and
// the engine's operations on a member of the type (below) are compiled with it.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

namespace wexo {

class DebugFormatter;
class DebugStruct;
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

namespace detail {

// The operations that the record engine needs of a member of type M (json/record.h), for the
// member types whose operations are compiled once, in one .cc file, rather than in every file
// that instantiates the engine for a record holding one: a declared type's in its own file (by
// WEXO_JSON_DECLARE and WEXO_JSON_DEFINE), the commonest types' in json/record.cc, a list or
// holder of a declared type in its element's file. For those, a header says
// WEXO_JSON_DECLARE_MEMBER(M) where every user of M sees it, and the .cc file says
// WEXO_JSON_DEFINE_MEMBER(M). Only declarations are visible to the users, so that no compiler
// instantiates them again to inline them.
template <class M>
struct CompiledMemberOps;

// Whether M's operations are compiled elsewhere (set by WEXO_JSON_DECLARE_MEMBER).
template <class M>
inline constexpr bool kCompiledMember = false;

}  // namespace detail

}  // namespace json
}  // namespace wexo

// Says, at global scope, that the engine's operations on members of type M are compiled in one
// .cc file (WEXO_JSON_DEFINE_MEMBER, json/record.h).
#define WEXO_JSON_DECLARE_MEMBER(...)                                                  \
  namespace wexo::json::detail {                                                        \
  template <>                                                                           \
  inline constexpr bool kCompiledMember<__VA_ARGS__> = true;                            \
  template <>                                                                           \
  struct CompiledMemberOps<__VA_ARGS__> {                                               \
    static Decoded<void> read(Reader& r, void* m);                                      \
    static Decoded<void> from_value(const Value& v, void* m);                           \
    static void value_init(void* m);                                                    \
    static bool empty(const void* m);                                                   \
    static void write(Writer& w, const void* m);                                        \
    static Value to_value(const void* m);                                               \
    static void debug(DebugStruct& d, std::string_view name, const void* m);            \
    static void print(DebugFormatter& f, const void* m);                                \
  };                                                                                    \
  }                                                                                     \
  static_assert(true)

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
  WEXO_JSON_DECLARE_MEMBER(__VA_ARGS__)
