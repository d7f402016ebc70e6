// The settings loader on files in a scratch configuration directory, made once per process under
// /tmp. The first input byte says which files exist: bit 0 "config.json", bit 1 "servers.json",
// bit 2 a directory in place of "config.json", bit 3 one in place of "servers.json"; the rest of
// the input is the text of "config.json", then after the first NUL byte that of "servers.json".
//
// After each load: the outcome is the one the files call for; a corrupt file is still there and a
// copy of it is kept aside; saved hosts moved out of an older settings file are in "servers.json"
// and nowhere lost; a second load gives the same settings and keeps nothing new aside; and the
// directory holds only the settings files and their kept copies, the scratch root only that
// directory and an untouched neighbour.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "settings/atomic_write.h"
#include "settings/config.h"
#include "settings/config_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace wexo::settings;

struct Scratch {
  fs::path root;
  fs::path dir;        // the configuration directory
  fs::path neighbour;  // a file beside it that no load may touch
  struct stat neighbour_stat {};
};

void put(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  WEXO_FUZZ_CHECK(out.good());
}

const Scratch& scratch() {
  static const Scratch s = [] {
    Scratch s;
    char templ[] = "/tmp/wexo-fuzz-settings-XXXXXX";
    WEXO_FUZZ_CHECK(::mkdtemp(templ) != nullptr);
    s.root = templ;
    s.dir = s.root / "wexo";
    s.neighbour = s.root / "neighbour.json";
    fs::create_directory(s.dir);
    put(s.neighbour, "{}");
    WEXO_FUZZ_CHECK(::stat(s.neighbour.c_str(), &s.neighbour_stat) == 0);
    set_config_dir_override(s.dir);
    // The scratch directory goes when the process ends (its name outlives every destructor).
    static char root_name[sizeof templ];
    std::memcpy(root_name, templ, sizeof templ);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root_name, ec);
    });
    // Durability is no concern in a scratch directory; a flush per write would slow each input.
    set_sync_fn_for_testing([](int) { return 0; });
    return s;
  }();
  return s;
}

// The names that may exist in the configuration directory after a load.
const std::set<std::string>& allowed_names() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out = {"config.json", "servers.json"};
    for (const char* file : {"config.json", "servers.json"})
      for (const auto& q : quarantine_names(file)) out.insert(q.string());
    return out;
  }();
  return names;
}

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    WEXO_FUZZ_CHECK(allowed_names().contains(e.path().filename().string()));
    ++n;
  }
  return n;
}

// The settings with the saved hosts' ids cleared: a host saved without one gets a fresh id on
// every load.
Config without_host_ids(Config c) {
  for (auto& p : c.ssh_profiles) p.id = wexo::Uuid::nil();
  return c;
}

LoadOutcome expected_outcome(const fs::path& config_path) {
  auto text = read_text(config_path, kSettingsFileLimit);
  if (!text) return text.error().kind() == wexo::ErrorKind::NotFound ? LoadOutcome::Missing : LoadOutcome::Unreadable;
  return decode_config(skip_bom(*text)) ? LoadOutcome::Loaded : LoadOutcome::Corrupt;
}

}  // namespace

WEXO_FUZZ_TARGET(settings_loader)(const uint8_t* data, size_t size) {
  const Scratch& s = scratch();
  WEXO_FUZZ_CHECK(config_dir() == s.dir);
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string_view rest = wexo::fuzz::text_of(data + 1, size - 1);
  const auto nul = rest.find('\0');
  const std::string_view config_text = rest.substr(0, nul);
  const std::string_view servers_text = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  for (const auto& e : fs::directory_iterator(s.dir)) fs::remove_all(e.path());
  const fs::path config_path = s.dir / "config.json";
  const fs::path servers_path = s.dir / "servers.json";
  if (flags & 4)
    fs::create_directory(config_path);
  else if (flags & 1)
    put(config_path, config_text);
  if (flags & 8)
    fs::create_directory(servers_path);
  else if (flags & 2)
    put(servers_path, servers_text);

  const LoadOutcome expected = expected_outcome(config_path);
  const auto servers_before = read_text(servers_path, kSettingsFileLimit);
  const auto [first, outcome] = Config::load_with_outcome();
  WEXO_FUZZ_CHECK(outcome == expected);

  if (outcome == LoadOutcome::Corrupt) {
    auto still = wexo::settings::read_file(config_path, kSettingsFileLimit);
    WEXO_FUZZ_CHECK(still && *still == config_text);
    WEXO_FUZZ_CHECK(already_kept(config_path, config_text));
    WEXO_FUZZ_CHECK(first.config_writes_suppressed);
  }
  if (servers_before) {
    if (auto servers = decode_servers(skip_bom(*servers_before))) {
      WEXO_FUZZ_CHECK(first.ssh_profiles.size() == servers->ssh_profiles.size());
      WEXO_FUZZ_CHECK(first.ssh_profile_frecency == servers->ssh_profile_frecency);
    } else {
      WEXO_FUZZ_CHECK(already_kept(servers_path, *servers_before));
      WEXO_FUZZ_CHECK(first.servers_writes_suppressed);
    }
  } else if (servers_before.error().kind() == wexo::ErrorKind::NotFound && outcome == LoadOutcome::Loaded &&
             (!first.ssh_profiles.empty() || !first.ssh_profile_frecency.empty())) {
    // Hosts that only the settings file held were moved into the saved-hosts file.
    auto moved = read_text(servers_path, kSettingsFileLimit);
    WEXO_FUZZ_CHECK(moved.has_value());
    auto servers = decode_servers(*moved);
    WEXO_FUZZ_CHECK(servers && servers->ssh_profiles == static_cast<const std::vector<SshProfile>&>(first.ssh_profiles) &&
                    servers->ssh_profile_frecency == static_cast<const UuidUsageMap&>(first.ssh_profile_frecency));
  }

  const std::size_t kept = entries(s.dir);
  const auto [second, outcome2] = Config::load_with_outcome();
  WEXO_FUZZ_CHECK(outcome2 == outcome);
  WEXO_FUZZ_CHECK(without_host_ids(second) == without_host_ids(first));
  WEXO_FUZZ_CHECK(entries(s.dir) == kept);

  // Nothing outside the configuration directory changed.
  std::size_t root_entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.root)) ++root_entries;
  WEXO_FUZZ_CHECK(root_entries == 2);
  struct stat st {};
  WEXO_FUZZ_CHECK(::stat(s.neighbour.c_str(), &st) == 0);
  WEXO_FUZZ_CHECK(st.st_size == s.neighbour_stat.st_size && st.st_mtim.tv_sec == s.neighbour_stat.st_mtim.tv_sec &&
                  st.st_mtim.tv_nsec == s.neighbour_stat.st_mtim.tv_nsec && st.st_ino == s.neighbour_stat.st_ino);
  return 0;
}
