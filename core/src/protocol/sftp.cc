#include "protocol/sftp.h"

#include "base/base64.h"

namespace wexo::json {

namespace {
Decoded<daemon::SftpBytes> decode(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return decode_fail(bytes.error().root_message());
  return daemon::SftpBytes{std::move(*bytes)};
}
}  // namespace

Decoded<daemon::SftpBytes> Codec<daemon::SftpBytes>::read(Reader& r) {
  std::string_view text = WEXO_TRY(r.read_str());
  auto v = decode(text);
  if (!v) return decode_fail(r.fix(std::move(v.error())));
  return v;
}

Decoded<daemon::SftpBytes> Codec<daemon::SftpBytes>::from_value(const Value& v) {
  if (auto* s = v.as_string()) return decode(*s);
  return decode_fail(invalid_type(Unexpected::of(v), "a string"));
}

void Codec<daemon::SftpBytes>::write(Writer& w, const daemon::SftpBytes& v) {
  w.string(base64::encode(std::span<const uint8_t>(v.bytes)));
}

}  // namespace wexo::json
