#include "records/host_records.h"

#include <span>

#include "base/base64.h"
#include "json/footprint.h"
#include "json/record.h"
#include "json/shared_codec.h"
#include "records/host_records_schema_internal.h"

namespace wexo::json {

namespace {

Decoded<host::Base64Bytes> decode_base64(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return decode_fail(bytes.error().root_message());
  return host::Base64Bytes{std::move(*bytes)};
}

}  // namespace

Decoded<host::Base64Bytes> Codec<host::Base64Bytes>::read(Reader& r) {
  std::string_view text = WEXO_TRY(r.read_str());
  // The bytes take three quarters of their text.
  WEXO_TRY_VOID(r.charge(detail::block(text.size() / 4 * 3)));
  auto v = decode_base64(text);
  if (!v) return decode_fail(r.fix(std::move(v.error())));
  return v;
}

Decoded<host::Base64Bytes> Codec<host::Base64Bytes>::from_value(const Value& v) {
  if (auto s = v.as_string()) return decode_base64(*s);
  return decode_fail(invalid_type(Unexpected::of(v), "a string"));
}

void Codec<host::Base64Bytes>::write(Writer& w, const host::Base64Bytes& v) {
  w.string(base64::encode(std::span<const std::uint8_t>(v.bytes)));
}

Value Codec<host::Base64Bytes>::to_value(const host::Base64Bytes& v) {
  return Value(base64::encode(std::span<const std::uint8_t>(v.bytes)));
}

std::size_t Footprint<host::Base64Bytes>::owned(const host::Base64Bytes& b) { return owned_bytes(b.bytes); }

}  // namespace wexo::json

namespace wexo {

void Debug<host::Base64Bytes>::fmt(DebugFormatter& f, const host::Base64Bytes& v) { f.value(v.bytes); }

}  // namespace wexo

WEXO_JSON_DEFINE_MEMBER(host::Base64Bytes);
WEXO_JSON_DEFINE(host::Entry);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::host::Entry>);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(std::vector<wexo::host::Entry>);
WEXO_JSON_DEFINE(host::MTime);
WEXO_JSON_DEFINE(host::Meta);
WEXO_JSON_DEFINE(host::Output);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(wexo::host::Output);
WEXO_JSON_DEFINE(host::SearchHit);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::host::SearchHit>);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(std::vector<wexo::host::SearchHit>);
WEXO_JSON_DEFINE(host::ContentQuery);
WEXO_JSON_DEFINE(host::ContentLimits);
WEXO_JSON_DEFINE(host::ContentRange);
WEXO_JSON_DEFINE(host::ContentHit);
WEXO_JSON_DEFINE(host::ContentResults);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(wexo::host::ContentResults);
