/*
 * Carries raw bytes through JSON as Base64 text, with one decoding step shared by the text reader
 * and the parsed Value, and instantiates codecs for SFTP records from their schemas.
 */
#include "protocol/pane/sftp.h"

#include "base/base64.h"
#include "json/path_codec.h"
#include "json/record.h"
#include "protocol/pane/sftp_schema_internal.h"

namespace wexo::json {

namespace {
Decoded<protocol::SftpBytes> decode(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return decode_fail(bytes.error().root_message());
  return protocol::SftpBytes{std::move(*bytes)};
}
}  // namespace

Decoded<protocol::SftpBytes> Codec<protocol::SftpBytes>::read(Reader& r) {
  std::string_view text = WEXO_TRY(r.read_str());
  // The bytes take three quarters of their text.
  WEXO_TRY_VOID(r.charge(detail::block(text.size() / 4 * 3)));
  // Decoding waits until the charge has passed, so a refused charge returns before the bytes are
  // allocated. Eight characters are charged as 6 bytes, though padding may make the real count 5
  // or 4.
  auto v = decode(text);
  // Only this path has a reader to pass the error through; from_value returns it as decode made
  // it.
  if (!v) return decode_fail(r.fix(std::move(v.error())));
  return v;
}

Decoded<protocol::SftpBytes> Codec<protocol::SftpBytes>::from_value(const Value& v) {
  if (auto s = v.as_string()) return decode(*s);
  return decode_fail(invalid_type(Unexpected::of(v), "a string"));
}

void Codec<protocol::SftpBytes>::write(Writer& w, const protocol::SftpBytes& v) {
  w.string(base64::encode(std::span<const uint8_t>(v.bytes)));
}

}  // namespace wexo::json

WEXO_JSON_DEFINE(protocol::SftpEntryKind);
WEXO_JSON_DEFINE(protocol::SftpTransferKind);
WEXO_JSON_DEFINE(protocol::SftpEntry);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::protocol::SftpEntry>);
WEXO_JSON_DEFINE(protocol::SftpOp);
WEXO_JSON_DEFINE(protocol::SftpTransferSpec);
WEXO_JSON_DEFINE(protocol::SftpOpResult);
