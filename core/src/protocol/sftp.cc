/*
 * Carries SFTP file content as Base64 text and instantiates the codecs of the other SFTP types
 * from their schemas. Parsed text and ready-made JSON values both end in one decode helper, and
 * writing does the reverse.
 */
#include "protocol/sftp.h"

#include "base/base64.h"
#include "json/path_codec.h"
#include "json/record.h"
#include "protocol/sftp_schema.h"

namespace wexo::json {

namespace {
// Only the root message of the Base64 error is kept, since each caller adds its own context.
Decoded<daemon::SftpBytes> decode(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return decode_fail(bytes.error().root_message());
  return daemon::SftpBytes{std::move(*bytes)};
}
}  // namespace

// The charge comes before decoding, so a refused one returns before the bytes are allocated. Eight
// characters are charged as 8 / 4 * 3 = 6 bytes, with padding counted as data.
Decoded<daemon::SftpBytes> Codec<daemon::SftpBytes>::read(Reader& r) {
  std::string_view text = WEXO_TRY(r.read_str());
  // The bytes take three quarters of their text.
  WEXO_TRY_VOID(r.charge(detail::block(text.size() / 4 * 3)));
  auto v = decode(text);
  if (!v) return decode_fail(r.fix(std::move(v.error())));
  return v;
}

// There is no Reader here, so nothing is charged and a decoding error is returned as it is.
Decoded<daemon::SftpBytes> Codec<daemon::SftpBytes>::from_value(const Value& v) {
  if (auto s = v.as_string()) return decode(*s);
  return decode_fail(invalid_type(Unexpected::of(v), "a string"));
}

void Codec<daemon::SftpBytes>::write(Writer& w, const daemon::SftpBytes& v) {
  w.string(base64::encode(std::span<const uint8_t>(v.bytes)));
}

}  // namespace wexo::json

WEXO_JSON_DEFINE(daemon::SftpEntryKind);
WEXO_JSON_DEFINE(daemon::SftpTransferKind);
WEXO_JSON_DEFINE(daemon::SftpJobState);
WEXO_JSON_DEFINE(daemon::SftpEntry);
WEXO_JSON_DEFINE(daemon::sftp_op::Stat);
WEXO_JSON_DEFINE(daemon::sftp_op::Mkdir);
WEXO_JSON_DEFINE(daemon::sftp_op::CreateFile);
WEXO_JSON_DEFINE(daemon::sftp_op::RemoveFile);
WEXO_JSON_DEFINE(daemon::sftp_op::RemoveDir);
WEXO_JSON_DEFINE(daemon::sftp_op::Rename);
WEXO_JSON_DEFINE(daemon::sftp_op::Chmod);
WEXO_JSON_DEFINE(daemon::sftp_op::Readlink);
WEXO_JSON_DEFINE(daemon::sftp_op::Realpath);
WEXO_JSON_DEFINE(daemon::sftp_op::ReadFile);
WEXO_JSON_DEFINE(daemon::sftp_op::WriteFile);
WEXO_JSON_DEFINE(daemon::SftpOp);
WEXO_JSON_DEFINE(daemon::SftpTransferSpec);
WEXO_JSON_DEFINE(daemon::op_result::File);
WEXO_JSON_DEFINE(daemon::SftpOpResult);
WEXO_JSON_DEFINE(daemon::SftpJobProgress);
