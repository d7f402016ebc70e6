// Loading the settings: "config.json", repaired values, and the saved hosts of "servers.json"
// laid over them, moved out of an older settings file that still holds them.
#include "base/log.h"
#include "settings/atomic_write.h"
#include "settings/config.h"
#include "settings/config_dir.h"
#include "json/codec.h"

namespace wexo::settings {
namespace {

// The settings text with the saved-host keys removed, as indented JSON.
Result<std::string> without_server_keys(std::string_view text) {
  json::Value doc = WEXO_TRY(json::parse(text, kSettingsDecodedLimit));
  if (auto* obj = doc.as_object()) {
    obj->remove("ssh_profiles");
    obj->remove("ssh_profile_frecency");
  }
  return json::to_string_pretty(doc);
}

// Moves the saved hosts that an older settings file still holds into "servers.json".
void move_server_keys(const Config& config, std::string_view text, const std::filesystem::path& config_path,
                      const std::filesystem::path& servers_path) {
  auto keys = decode_legacy_server_keys(text);
  if (!keys || (!keys->ssh_profiles && !keys->ssh_profile_frecency)) return;
  if (auto w = config.write_servers(servers_path); !w) {
    config_log(log::Level::Warn, "could not move SSH hosts to {}: {}; leaving them in config.json",
               servers_path.string(), w.error().to_string());
    return;
  }
  // The settings file may hold secrets (tokens in `env`): the rewrite keeps its permission bits.
  auto rewritten = [&]() -> Result<void> {
    // Indented, the text may outgrow what a load reads; what it holds decoded as before.
    std::string out = WEXO_TRY(without_server_keys(text));
    WEXO_TRY_VOID(check_loadable_size(config_path, out.size()));
    return write_atomic_keep_mode(config_path, out);
  }();
  if (!rewritten) {
    config_log(log::Level::Warn, "moved SSH hosts to {}, but could not rewrite config.json: {}", servers_path.string(),
               rewritten.error().to_string());
    return;
  }
  config_log(log::Level::Info, "moved SSH hosts from config.json to {}", servers_path.string());
}

}  // namespace

std::pair<Config, LoadOutcome> Config::load_with_outcome() {
  auto dir = config_dir();
  if (!dir) return {Config{}, LoadOutcome::Missing};
  const std::filesystem::path config_path = *dir / "config.json";
  const std::filesystem::path servers_path = *dir / "servers.json";

  Config config;
  LoadOutcome outcome = LoadOutcome::Missing;
  std::optional<std::string> config_text;  // set when the settings decoded

  auto text = read_text(config_path, kSettingsFileLimit);
  if (!text) {
    if (text.error().kind() != ErrorKind::NotFound) {
      config_log(log::Level::Warn, "failed to read config at {}: {}; using defaults, writes suppressed",
                 config_path.string(), text.error().to_string());
      config.config_writes_suppressed = true;
      outcome = LoadOutcome::Unreadable;
    }
  } else if (auto decoded = decode_config(skip_bom(*text)); !decoded) {
    config_log(log::Level::Warn, "failed to parse config at {}: {}; keeping it aside and using defaults",
               config_path.string(), decoded.error().to_string());
    quarantine(config_path);
    config.config_writes_suppressed = true;
    outcome = LoadOutcome::Corrupt;
  } else {
    config = std::move(*decoded);
    normalize(config);
    outcome = LoadOutcome::Loaded;
    config_text = std::move(*text);
  }

  auto servers_text = read_text(servers_path, kSettingsFileLimit);
  if (!servers_text) {
    if (servers_text.error().kind() != ErrorKind::NotFound) {
      config_log(log::Level::Warn, "failed to read {}: {}; saved SSH hosts unavailable, writes suppressed",
                 servers_path.string(), servers_text.error().to_string());
      config.servers_writes_suppressed = true;
    } else if (config_text) {
      move_server_keys(config, skip_bom(*config_text), config_path, servers_path);
    }
  } else if (auto servers = decode_servers(skip_bom(*servers_text)); !servers) {
    config_log(log::Level::Warn, "failed to parse {}: {}; keeping it aside, writes suppressed", servers_path.string(),
               servers.error().to_string());
    quarantine(servers_path);
    config.servers_writes_suppressed = true;
  } else {
    config.ssh_profiles = std::move(servers->ssh_profiles);
    config.ssh_profile_frecency = std::move(servers->ssh_profile_frecency);
  }
  return {std::move(config), outcome};
}

}  // namespace wexo::settings
