/*
 * Turns file-system paths into JSON strings and back, through the streaming reader and writer or a
 * Value tree, and prints them for debugging.
 */
#include "json/path_codec.h"

#include "base/unicode.h"
#include "json/record.h"

namespace wexo::json {

namespace {
constexpr std::string_view kExpected = "path string";
}

Decoded<std::filesystem::path> Codec<std::filesystem::path>::read(Reader& r) {
  std::string_view s = WEXO_TRY(r.read_str(kExpected));
  // Charged from the text before the path exists, so one with very many short components is
  // refused before it is built; "a/a/a" counts three parts.
  WEXO_TRY_VOID(r.charge(detail::text_cost(s.size()) + detail::path_parts_cost(s)));
  // The view may point into the reader's scratch buffer, which a later escaped string overwrites,
  // hence the copy.
  return std::filesystem::path(std::string(s));
}

Decoded<std::filesystem::path> Codec<std::filesystem::path>::from_value(const Value& v) {
  if (auto s = v.as_string()) return std::filesystem::path(*s);
  return decode_fail(invalid_type(Unexpected::of(v), kExpected));
}

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& p) {
  if (unicode::is_valid_utf8(p.native())) {
    w.string(p.native());
  } else {
    w.string(unicode::lossy(p.native()));
  }
}

Value Codec<std::filesystem::path>::to_value(const std::filesystem::path& p) {
  // Bytes that are not UTF-8 are lost here, so such a path does not read back as itself.
  return Value(unicode::lossy(p.native()));
}

}  // namespace wexo::json

namespace wexo {

void Debug<std::filesystem::path>::fmt(DebugFormatter& f, const std::filesystem::path& p) {
  f.write(debug_bytes(f.within_limit(p.native())));
}

}  // namespace wexo

WEXO_JSON_DEFINE_MEMBER(std::filesystem::path);
WEXO_JSON_DEFINE_MEMBER(std::optional<std::filesystem::path>);
