// File-system paths in pane-protocol records: a JSON string on the wire, and Rust's debug text
// of a path (quoted, bytes that are not UTF-8 shown as \xNN escapes).
#pragma once

#include <filesystem>

#include <optional>

#include "base/debug.h"
#include "json/codec.h"
#include "json/declare.h"

namespace wexo::json {

template <>
struct Codec<std::filesystem::path> {
  static Decoded<std::filesystem::path> read(Reader& r);
  static Decoded<std::filesystem::path> from_value(const Value& v);
  // A path that is not UTF-8 is written lossily; the request encoders refuse such paths before
  // anything is written.
  static void write(Writer& w, const std::filesystem::path& p);
  static Value to_value(const std::filesystem::path& p);
};

}  // namespace wexo::json

namespace wexo {

template <>
struct Debug<std::filesystem::path> {
  static void fmt(DebugFormatter& f, const std::filesystem::path& p);
};

}  // namespace wexo

// The engine's operations on a path member, compiled once in json/path_codec.cc.
WEXO_JSON_DECLARE_MEMBER(std::filesystem::path);
WEXO_JSON_DECLARE_MEMBER(std::optional<std::filesystem::path>);
