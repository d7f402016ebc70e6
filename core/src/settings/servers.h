// The saved-SSH-hosts file "servers.json" and the usage records kept for ranking.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/keyed_hash.h"
#include "base/uuid.h"
#include "json/declare.h"
#include "json/schema.h"
#include "settings/ssh_profile.h"

namespace wexo::settings {

// How often and when something was last used; carried unchanged.
struct ProfileUsage {
  uint32_t count = 0;
  uint64_t last_used = 0;

  bool operator==(const ProfileUsage&) const = default;
};

// Usage records keyed by profile id, and (in the settings) by text.
using UuidUsageMap = std::map<Uuid, ProfileUsage>;
using TextUsageMap = TextMap<ProfileUsage>;

struct ServersFile {
  std::vector<SshProfile> ssh_profiles;
  UuidUsageMap ssh_profile_frecency;

  bool operator==(const ServersFile&) const = default;
};

// Which of the two saved-host keys an older settings file still holds (present and not null).
struct LegacyServerKeys {
  bool ssh_profiles = false;
  bool ssh_profile_frecency = false;
};

// Reads "servers.json" (without a byte-order mark).
Result<ServersFile> decode_servers(std::string_view text);
// The indented text written to "servers.json".
std::string encode_servers(const std::vector<SshProfile>& profiles, const UuidUsageMap& usage);
// Reads the two saved-host keys of "config.json" (without a byte-order mark).
Result<LegacyServerKeys> decode_legacy_server_keys(std::string_view text);

}  // namespace wexo::settings

namespace wexo::json {

template <>
inline constexpr auto schema<settings::ProfileUsage> =
    record<settings::ProfileUsage>("ProfileUsage", field<&settings::ProfileUsage::count>("count").defaulted(),
                               field<&settings::ProfileUsage::last_used>("last_used").defaulted());

// A map from UUID text in any standard form; the same UUID given twice keeps the later value.
template <>
struct Codec<settings::UuidUsageMap> {
  static Decoded<settings::UuidUsageMap> read(Reader& r);
  static Decoded<settings::UuidUsageMap> from_value(const Value& v);
  static void write(Writer& w, const settings::UuidUsageMap& m);
};

template <>
inline constexpr auto schema<settings::ServersFile> =
    record<settings::ServersFile>("ServersFile", field<&settings::ServersFile::ssh_profiles>("ssh_profiles").defaulted(),
                              field<&settings::ServersFile::ssh_profile_frecency>("ssh_profile_frecency").defaulted());

}  // namespace wexo::json

WEXO_JSON_DECLARE(settings::ProfileUsage);
WEXO_JSON_DECLARE(settings::ServersFile);
