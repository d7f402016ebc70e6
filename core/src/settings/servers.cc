/*
 * Reads and writes the saved hosts with their usage records, and tells whether older settings text
 * still holds them. Loading decodes the text in one step; saving first compares the file with the
 * values in memory, then encodes, checks the size and replaces the file. The usage map has its own
 * codec because its keys must parse as UUIDs.
 */
#include "settings/servers.h"

#include "base/unicode.h"
#include "json/uuid_codec.h"
#include "json/record.h"
#include "settings/atomic_write.h"
#include "settings/config.h"
#include "settings/config_dir.h"

namespace wexo::settings {
namespace {

// A member whose value is skipped unread: only its presence counts.
struct Skipped {};

// The two saved-host keys as seen in a settings file; null counts as absent.
struct LegacyKeysSeen {
  std::optional<Skipped> ssh_profiles;
  std::optional<Skipped> ssh_profile_frecency;
};

}  // namespace
}  // namespace wexo::settings

WEXO_JSON_DEFINE(settings::ProfileUsage);
WEXO_JSON_DEFINE(settings::ServersFile);

namespace wexo::json {

// This specialization has to stand before the code that instantiates the reading of
// LegacyKeysSeen.
template <>
struct Codec<settings::Skipped> {
  static Decoded<settings::Skipped> read(Reader& r) {
    // The value is stepped over without being decoded as hosts, so a wrongly shaped entry does not
    // hide that the key is present.
    WEXO_TRY_VOID(r.ignore_value());
    return settings::Skipped{};
  }
  static Decoded<settings::Skipped> from_value(const Value&) { return settings::Skipped{}; }
  static void write(Writer& w, settings::Skipped) { w.null(); }
};

template <>
inline constexpr auto schema<settings::LegacyKeysSeen> = record<settings::LegacyKeysSeen>(
    "LegacyServerKeys", field<&settings::LegacyKeysSeen::ssh_profiles>("ssh_profiles").defaulted(),
    field<&settings::LegacyKeysSeen::ssh_profile_frecency>("ssh_profile_frecency").defaulted());

namespace {

// A key that is no UUID fails the whole map; it is not skipped.
Decoded<Uuid> uuid_key(std::string_view key) {
  auto id = Uuid::parse(key);
  if (!id) return decode_fail(parse_failed(id.error()));
  return *id;
}

}  // namespace

Decoded<settings::UuidUsageMap> Codec<settings::UuidUsageMap>::read(Reader& r) {
  int c = r.skip_ws();
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  if (c != '{') return decode_fail(r.peek_invalid_type("a map"));
  return detail::in_container<settings::UuidUsageMap>(
      r,
      [&]() -> Decoded<settings::UuidUsageMap> {
        settings::UuidUsageMap out;
        bool first = true;
        std::string_view key;
        while (WEXO_TRY(r.next_key(first, key))) {
          // The key view is turned into an id before the reader advances to the colon, so it is
          // not needed afterwards.
          Uuid id = WEXO_TRY(uuid_key(key));
          WEXO_TRY_VOID(r.charge(detail::map_node_cost(sizeof(settings::UuidUsageMap::value_type))));
          WEXO_TRY_VOID(r.object_colon());
          // Two spellings of one UUID meet in the same entry. Plain insert would keep the earlier
          // record instead of the later one.
          out.insert_or_assign(id, WEXO_TRY(Codec<settings::ProfileUsage>::read(r)));
        }
        return out;
      },
      [&] { return r.end_map(); });
}

Decoded<settings::UuidUsageMap> Codec<settings::UuidUsageMap>::from_value(const Value& v) {
  const Object* o = v.as_object();
  if (o == nullptr) return decode_fail(invalid_type(Unexpected::of(v), "a map"));
  settings::UuidUsageMap out;
  for (const auto& [key, usage] : *o)
    out.insert_or_assign(WEXO_TRY(uuid_key(key)), WEXO_TRY(Codec<settings::ProfileUsage>::from_value(usage)));
  return out;
}

void Codec<settings::UuidUsageMap>::write(Writer& w, const settings::UuidUsageMap& m) {
  w.begin_object();
  // 32 hexadecimal digits and 4 hyphens make 36 characters. There is no room for a terminator, so
  // the view below is given its length.
  char buf[36];
  for (const auto& [id, usage] : m) {
    id.write_hyphenated(buf);
    w.key(std::string_view(buf, sizeof buf));
    Codec<settings::ProfileUsage>::write(w, usage);
  }
  w.end_object();
}

}  // namespace wexo::json

namespace wexo::settings {

Result<ServersFile> decode_servers(std::string_view text) {
  return json::from_str<ServersFile>(text, kSettingsDecodedLimit);
}

// The object is written by hand, so both key names must match the ServersFile schema for
// decode_servers to find them again. Both are written even when empty.
std::string encode_servers(const std::vector<SshProfile>& profiles, const UuidUsageMap& usage) {
  std::string out;
  json::Writer w(out, true);
  w.begin_object();
  w.key("ssh_profiles");
  json::Codec<std::vector<SshProfile>>::write(w, profiles);
  w.key("ssh_profile_frecency");
  json::Codec<UuidUsageMap>::write(w, usage);
  w.end_object();
  return out;
}

Result<LegacyServerKeys> decode_legacy_server_keys(std::string_view text) {
  // Parses the whole text but keeps only presence: {"ssh_profiles": []} counts as held,
  // {"ssh_profiles": null} does not.
  auto seen = WEXO_TRY(json::from_str<LegacyKeysSeen>(text, kSettingsDecodedLimit));
  return LegacyServerKeys{seen.ssh_profiles.has_value(), seen.ssh_profile_frecency.has_value()};
}

Result<void> Config::write_servers(const std::filesystem::path& path) const {
  // Skip the write when the file already holds these values, in whatever layout; a file that
  // cannot be read or decoded is replaced.
  auto current = read_file(path, kSettingsFileLimit);
  std::optional<ServersFile> existing;
  if (!current) {
    // A missing file counts as one with no hosts and no usage. Saving empty values then succeeds
    // without creating a file.
    if (current.error().kind() == ErrorKind::NotFound) existing.emplace();
  } else if (unicode::is_valid_utf8(*current)) {
    // On a decoding failure `existing` stays unset, which leads to the write below.
    if (auto decoded = decode_servers(skip_bom(*current))) existing = std::move(*decoded);
  }
  if (existing && existing->ssh_profiles == ssh_profiles && existing->ssh_profile_frecency == ssh_profile_frecency)
    return {};
  // Written with all their keys, the hosts take about their size once decoded, well within what a
  // load decodes: a text that the next load reads is one it decodes.
  const std::string text = encode_servers(ssh_profiles, ssh_profile_frecency);
  // Checked before the write, so a text too large to load again never replaces the file in place.
  WEXO_TRY_VOID(check_loadable_size(path, text.size()));
  return write_atomic_mode(path, text, true);
}

}  // namespace wexo::settings
