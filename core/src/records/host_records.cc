/*
 * Codes the host's records to and from JSON. The plain records are coded by the engine from their
 * schemas, which the internal schema header supplies; Base64Bytes has a handwritten codec because
 * its bytes travel as one string. Both its reading paths end in the same decoding helper, and both
 * its writing paths encode alike, so streamed JSON and a parsed Value agree. The macros at the end
 * compile the codecs that the public header only declares.
 */
#include "records/host_records.h"

#include <span>

#include "base/base64.h"
#include "json/footprint.h"
#include "json/record.h"
#include "json/shared_codec.h"
#include "records/host_records_schema_internal.h"

namespace wexo::json {

namespace {

Decoded<records::Base64Bytes> decode_base64(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return decode_fail(bytes.error().root_message());
  return records::Base64Bytes{std::move(*bytes)};
}

}  // namespace

Decoded<records::Base64Bytes> Codec<records::Base64Bytes>::read(Reader& r) {
  // A failed read, such as a JSON value that is not a string, returns from here at once.
  std::string_view text = WEXO_TRY(r.read_str());
  // The bytes take three quarters of their text.
  WEXO_TRY_VOID(r.charge(detail::block(text.size() / 4 * 3)));
  // Decoding follows the charge, so a refused charge returns before the bytes are allocated. A
  // text of 8 characters passes 8 / 4 * 3 = 6 to block, the most it can decode to; padding only
  // lowers the real count.
  auto v = decode_base64(text);
  // The Base64 error knows nothing of the reader, so it goes through r.fix; from_value has no
  // reader and returns it as it is.
  if (!v) return decode_fail(r.fix(std::move(v.error())));
  return v;
}

Decoded<records::Base64Bytes> Codec<records::Base64Bytes>::from_value(const Value& v) {
  if (auto s = v.as_string()) return decode_base64(*s);
  return decode_fail(invalid_type(Unexpected::of(v), "a string"));
}

void Codec<records::Base64Bytes>::write(Writer& w, const records::Base64Bytes& v) {
  w.string(base64::encode(std::span<const std::uint8_t>(v.bytes)));
}

Value Codec<records::Base64Bytes>::to_value(const records::Base64Bytes& v) {
  return Value(base64::encode(std::span<const std::uint8_t>(v.bytes)));
}

std::size_t Footprint<records::Base64Bytes>::owned(const records::Base64Bytes& b) { return owned_bytes(b.bytes); }

}  // namespace wexo::json

namespace wexo {

void Debug<records::Base64Bytes>::fmt(DebugFormatter& f, const records::Base64Bytes& v) { f.value(v.bytes); }

}  // namespace wexo

// A record declared in the header needs its counterpart in this list, or its users fail to link.
WEXO_JSON_DEFINE_MEMBER(records::Base64Bytes);
WEXO_JSON_DEFINE(records::Entry);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::records::Entry>);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(std::vector<wexo::records::Entry>);
WEXO_JSON_DEFINE(records::MTime);
WEXO_JSON_DEFINE(records::Meta);
WEXO_JSON_DEFINE(records::Output);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(wexo::records::Output);
WEXO_JSON_DEFINE(records::SearchHit);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::records::SearchHit>);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(std::vector<wexo::records::SearchHit>);
WEXO_JSON_DEFINE(records::ContentQuery);
WEXO_JSON_DEFINE(records::ContentLimits);
WEXO_JSON_DEFINE(records::ContentRange);
WEXO_JSON_DEFINE(records::ContentHit);
WEXO_JSON_DEFINE(records::ContentResults);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(wexo::records::ContentResults);
