/*
 * Finds the configuration directory, carries messages about the settings to the log and to a
 * per-thread collector, and keeps copies of files that could not be used. The directory override
 * is shared by the process, while the collectors form a stack for each thread. Keeping a copy
 * first compares the contents with the earlier copies, then picks a name, and reports the outcome
 * through the same message path.
 */
#include "settings/config_dir.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/error.h"
#include "base/log.h"
#include "base/posix.h"
#include "settings/atomic_write.h"

namespace wexo::settings {
namespace {

// Written once, never freed, so readers need no lock.
std::atomic<const std::filesystem::path*> g_override{nullptr};

// The innermost `GatheredWarnings` of this thread.
thread_local GatheredWarnings* t_gathered = nullptr;

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so an empty WEXO_CONFIG_DIR falls through to HOME.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

void config_log(log::Level level, std::string message) {
  // The collector gets a copy because the log takes the message by move afterwards.
  if (t_gathered != nullptr && level <= log::Level::Warn) t_gathered->add(message);
  log::emit(level, kConfigLogTarget, std::move(message));
}

// Nested collectors must end in reverse order on the thread that made them, as each puts back the
// one it displaced. Meanwhile the outer one receives nothing.
GatheredWarnings::GatheredWarnings() : outer_(std::exchange(t_gathered, this)) {}
GatheredWarnings::~GatheredWarnings() { t_gathered = outer_; }

void GatheredWarnings::add(std::string message) {
  if (taken_.kept.size() >= kKept) {
    ++taken_.more;
    return;
  }
  // quote_line shows the same of it: it stops before the cut, whose character may be split.
  if (message.size() > kQuoteLimit + 4) message.resize(kQuoteLimit + 4);
  taken_.kept.push_back(std::move(message));
}

bool gathering_warnings() { return t_gathered != nullptr; }

bool set_config_dir_override(std::filesystem::path dir) {
  auto* fresh = new std::filesystem::path(std::move(dir));
  const std::filesystem::path* expected = nullptr;
  // Succeeds only while the pointer is still null, so of two racing calls one wins and the other
  // frees its own path.
  if (g_override.compare_exchange_strong(expected, fresh)) return true;
  delete fresh;
  return false;
}

std::optional<std::filesystem::path> default_config_dir() {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return *home / ".config/wexo";
}

std::optional<std::filesystem::path> config_dir() {
  if (const auto* p = g_override.load(std::memory_order_acquire)) return *p;
  if (auto dir = env_path("WEXO_CONFIG_DIR")) return dir;
  return default_config_dir();
}

std::array<std::filesystem::path, 8> quarantine_names(const std::filesystem::path& path) {
  std::array<std::filesystem::path, 8> out;
  for (size_t i = 0; i < out.size(); ++i) {
    std::filesystem::path p = path;
    // Only the last extension is replaced: `a.json` gives `a.json.corrupt`, then
    // `a.json.corrupt.1`.
    p.replace_extension(i == 0 ? std::string("json.corrupt") : fmt::format("json.corrupt.{}", i));
    out[i] = std::move(p);
  }
  return out;
}

bool already_kept(const std::filesystem::path& path, std::string_view bytes) {
  for (const auto& name : quarantine_names(path)) {
    // A longer copy cannot hold the same bytes, so no more than these is read of one.
    auto kept = read_file(name, bytes.size());
    if (kept && *kept == bytes) return true;
  }
  return false;
}

Result<void> check_loadable_size(const std::filesystem::path& path, std::size_t size) {
  // Exactly 16777216 bytes still pass; one more is refused.
  if (size <= kSettingsFileLimit) return {};
  return fail(ErrorKind::FileTooLarge, fmt::format("{} would hold {} bytes, more than the {} MiB that loading it reads",
                                                   path.string(), size, kSettingsFileLimit >> 20));
}

void quarantine(const std::filesystem::path& path) {
  // A file that cannot be read within the limit skips the comparison and goes straight to the
  // copy.
  if (auto bytes = read_file(path, kSettingsFileLimit); bytes && already_kept(path, *bytes)) return;

  const auto names = quarantine_names(path);
  std::filesystem::path dest = names[0];
  for (const auto& name : names) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) {
      dest = name;
      break;
    }
  }

  if (auto copied = copy_regular_file(path.c_str(), dest.c_str(), true); !copied) {
    config_log(log::Level::Warn, "could not keep a copy at {}: {}", dest.string(), copied.error().to_string());
    return;
  }
  config_log(log::Level::Warn, "the previous contents were kept at {}", dest.string());
}

}  // namespace wexo::settings
