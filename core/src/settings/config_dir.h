// The configuration directory and the quarantine of files that failed to decode.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/log.h"

namespace wexo::settings {

// Log target of the settings and saved-hosts files.
inline constexpr std::string_view kConfigLogTarget = "wexo_core::core::config";

// A message about the settings or saved-hosts files: it goes to the log under kConfigLogTarget,
// and a warning or an error goes also to the list of the `GatheredWarnings` that lives on this
// thread, if any.
void config_log(log::Level level, std::string message);
template <class... Args>
void config_log(log::Level level, fmt::format_string<Args...> f, Args&&... args);

// While it lives, gathers the warnings and errors of the settings that this thread logs, for a
// program that keeps no log to show its user (the client installs no log sink). A file may give
// a warning for each of millions of its entries: the first kKept are kept, each cut past what one
// quoted line shows of it (kQuoteLimit), and the rest only counted.
class GatheredWarnings {
 public:
  static constexpr std::size_t kKept = 64;

  GatheredWarnings();
  ~GatheredWarnings();
  GatheredWarnings(const GatheredWarnings&) = delete;
  GatheredWarnings& operator=(const GatheredWarnings&) = delete;

  struct Taken {
    std::vector<std::string> kept;  // in order
    std::size_t more = 0;           // those after them, not kept
  };
  // The messages gathered so far; the gathering starts again.
  Taken take() { return std::exchange(taken_, {}); }

 private:
  friend void config_log(log::Level level, std::string message);
  void add(std::string message);

  Taken taken_;
  GatheredWarnings* outer_;
};

// Whether a `GatheredWarnings` lives on this thread.
bool gathering_warnings();

template <class... Args>
void config_log(log::Level level, fmt::format_string<Args...> f, Args&&... args) {
  if (!log::enabled() && !gathering_warnings()) return;
  config_log(level, fmt::format(f, std::forward<Args>(args)...));
}

// The most that is read of the settings file, the saved-hosts file or a quarantine copy: either
// holds some kilobytes; a larger file counts as unreadable, so it is neither decoded nor replaced.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{16} << 20;
// The most memory that decoding the settings file or the saved-hosts file may take, counted as
// its records, texts and lists are built (json::Reader::charge): four times the most that is read
// of either. A file as this system writes it takes about its size in memory, or less (every
// profile is written with all its keys); a file whose records cost a hundred times their bytes
// (`{}` for a whole profile) counts as one that does not decode.
inline constexpr std::size_t kSettingsDecodedLimit = 4 * kSettingsFileLimit;

// Refuses, as FileTooLarge, a text of `size` bytes for the settings or saved-hosts file at `path`
// that the next load would not read: nothing is written that a load would refuse.
Result<void> check_loadable_size(const std::filesystem::path& path, std::size_t size);

// The configuration directory: the process-wide override, else WEXO_CONFIG_DIR, else
// ".config/wexo" under HOME. Resolved afresh on every call; neither checked nor created.
std::optional<std::filesystem::path> config_dir();
// ".config/wexo" under HOME, or nothing when HOME is unset or empty.
std::optional<std::filesystem::path> default_config_dir();

// Fills the process-wide override once; later calls change nothing. True when this call filled it.
bool set_config_dir_override(std::filesystem::path dir);

// The eight quarantine names of `path`: extension replaced by "json.corrupt", then
// "json.corrupt.1" to "json.corrupt.7".
std::array<std::filesystem::path, 8> quarantine_names(const std::filesystem::path& path);

// True when one of the quarantine names of `path` already holds exactly `bytes`.
bool already_kept(const std::filesystem::path& path, std::string_view bytes);

// Keeps a copy of the file at `path` under its first free quarantine name (the first name when
// all are taken), unless an identical copy is already kept. Never fails: the outcome is logged.
void quarantine(const std::filesystem::path& path);

}  // namespace wexo::settings
