// Saved SSH hosts on any text: the saved-hosts file "servers.json", a list of profiles and one
// profile, each with the record property of record_roundtrip.h; the file as this program writes
// it reads back to the same hosts; and the probe for saved hosts left in an older settings file
// refuses only with an error value.

#include "fuzz_target.h"
#include "json/codec.h"
#include "record_roundtrip.h"
#include "settings/servers.h"
#include "settings/ssh_profile.h"

WEXO_FUZZ_TARGET(ssh_profiles)(const uint8_t* data, size_t size) {
  using namespace wexo::settings;
  const auto text = wexo::fuzz::text_of(data, size);
  if (auto file = wexo::fuzz::check_record<ServersFile>(text)) {
    auto decoded = decode_servers(text);
    WEXO_FUZZ_CHECK(decoded.has_value());
    auto written = decode_servers(encode_servers(file->ssh_profiles, file->ssh_profile_frecency));
    WEXO_FUZZ_CHECK(written && *written == *file);
  }
  (void)wexo::fuzz::check_record<std::vector<SshProfile>>(text);
  (void)wexo::fuzz::check_record<SshProfile>(text);
  auto keys = decode_legacy_server_keys(text);
  if (!keys) WEXO_FUZZ_CHECK(!keys.error().to_string().empty());
  return 0;
}
