/*
 * Converts a separator, held as one code point, to and from a JSON string, prints it in debug text
 * as a quoted character, and instantiates the codecs of the hello records. Reading from a stream
 * and from a parsed value share one test of the text, so both refuse the same strings with the
 * same error; writing encodes the code point as UTF-8.
 */
#include "protocol/control/control_hello.h"

#include "base/debug.h"
#include "base/unicode.h"
#include "json/record.h"
#include "protocol/control/control_hello_schema_internal.h"

namespace wexo::json {

namespace {

constexpr std::string_view kExpected = "a character";

// The one character of a text, or none when it holds fewer or more.
std::optional<char32_t> only_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unicode::Decoded d = unicode::decode_one(text);
  // The length test refuses anything after the first character: "ab" decodes one byte of two and
  // gives none, while a lone three-byte character decodes three of three and passes.
  if (!d.scalar || d.length != text.size()) return std::nullopt;
  return d.scalar;
}

}  // namespace

Decoded<protocol::control::Separator> Codec<protocol::control::Separator>::read(Reader& r) {
  std::string_view text = WEXO_TRY(r.read_str(kExpected));
  auto c = only_char(text);
  if (!c) return decode_fail(r.fix(invalid_value(Unexpected::str(text), kExpected)));
  return protocol::control::Separator{*c};
}

Decoded<protocol::control::Separator> Codec<protocol::control::Separator>::from_value(const Value& v) {
  const std::optional<std::string_view> text = v.as_string();
  // A value that is no string is a type error; a string of the wrong length is a value error,
  // below.
  if (!text) return decode_fail(invalid_type(Unexpected::of(v), kExpected));
  auto c = only_char(*text);
  if (!c) return decode_fail(invalid_value(Unexpected::str(*text), kExpected));
  return protocol::control::Separator{*c};
}

void Codec<protocol::control::Separator>::write(Writer& w, const protocol::control::Separator& v) {
  std::string text;
  unicode::append_utf8(text, v.value);
  w.string(text);
}

Value Codec<protocol::control::Separator>::to_value(const protocol::control::Separator& v) {
  std::string text;
  unicode::append_utf8(text, v.value);
  return Value(std::move(text));
}

}  // namespace wexo::json

namespace wexo {

// Between single quotes, escaped as a character is: '\'' but '"'.
void Debug<protocol::control::Separator>::fmt(DebugFormatter& f, const protocol::control::Separator& v) {
  if (v.value == U'\'') {
    f.write(R"('\'')");
    return;
  }
  if (v.value == U'"') {
    f.write(R"('"')");
    return;
  }
  std::string text;
  unicode::append_utf8(text, v.value);
  std::string quoted = debug_str(text);
  // Drops the first and last character of the quoted text, its double quotes, and keeps the
  // escapes between them.
  f.write("'" + quoted.substr(1, quoted.size() - 2) + "'");
}

}  // namespace wexo

WEXO_JSON_DEFINE_MEMBER(protocol::control::Separator);
WEXO_JSON_DEFINE(protocol::control::ControlHello);
WEXO_JSON_DEFINE(protocol::control::ControlHelloOk);
