/*
 * Builds the JSON codecs of the SSH prompts and answers from their schemas. AuthResponse is
 * treated apart: its codec functions forward to the generic engine, and its debug text is written
 * by hand. The masking belongs to that debug text alone, so encoding an answer still yields the
 * real secret.
 */
#include "protocol/pane/ssh_auth.h"

#include "json/record.h"
#include "protocol/pane/ssh_auth_schema_internal.h"

WEXO_JSON_DEFINE(protocol::KiPrompt);
WEXO_JSON_DEFINE(protocol::auth_prompt::Password);
WEXO_JSON_DEFINE(protocol::auth_prompt::KeyPassphrase);
WEXO_JSON_DEFINE(protocol::auth_prompt::KeyboardInteractive);
WEXO_JSON_DEFINE(protocol::auth_prompt::HostKeyUnknown);
WEXO_JSON_DEFINE(protocol::auth_prompt::HostKeyChanged);
WEXO_JSON_DEFINE(protocol::auth_prompt::Banner);
WEXO_JSON_DEFINE(protocol::AuthPromptKind);
WEXO_JSON_DEFINE(protocol::auth_response::HostKeyDecision);

// The response's codec comes from its declaration; its debug text is its own.
namespace wexo::json {

using protocol::AuthResponse;

Decoded<AuthResponse> Codec<AuthResponse>::read(Reader& r) { return detail::Impl<AuthResponse>::read(r); }
Decoded<AuthResponse> Codec<AuthResponse>::from_value(const Value& v) {
  return detail::Impl<AuthResponse>::from_value(v);
}
void Codec<AuthResponse>::write(Writer& w, const AuthResponse& v) { detail::Impl<AuthResponse>::write(w, v); }
Value Codec<AuthResponse>::to_value(const AuthResponse& v) { return detail::Impl<AuthResponse>::to_value(v); }

}  // namespace wexo::json

namespace wexo {

void Debug<protocol::AuthResponse>::fmt(DebugFormatter& f, const protocol::AuthResponse& r) {
  const std::string redacted = "<redacted>";
  // The cases follow the order of AuthResponse's alternatives, not that of its schema. A new
  // alternative that holds a secret needs its own case, because the default prints the value's
  // content.
  switch (r.index()) {
    case 0: f.debug_tuple("Secret").field(redacted).finish(); return;
    case 1:
      // One mask per answer: three answers print three masks, which shows their number but not
      // their lengths.
      f.debug_tuple("Secrets").field(std::vector<std::string>(get<1>(r).size(), redacted)).finish();
      return;
    default: json::TaggedCodec<protocol::AuthResponse>::debug(f, r); return;
  }
}

}  // namespace wexo
WEXO_JSON_DEFINE_MEMBER(protocol::AuthResponse);
