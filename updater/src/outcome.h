// The two traces an install leaves: the plain update log and the JSON outcome file that the
// desktop application reads after the update.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fs.h"
#include "json/declare.h"
#include "json/schema.h"

namespace wexo::updater {

struct UpdateOutcome {
  std::string version;
  bool ok = false;
  std::optional<std::string> detail;  // the error text of a failed update
};

}  // namespace wexo::updater

template <>
inline constexpr auto wexo::json::schema<wexo::updater::UpdateOutcome> =
    wexo::json::record<wexo::updater::UpdateOutcome>("UpdateOutcome",
        wexo::json::field<&wexo::updater::UpdateOutcome::version>("version"),
        wexo::json::field<&wexo::updater::UpdateOutcome::ok>("ok"),
        wexo::json::field<&wexo::updater::UpdateOutcome::detail>("detail").skip_if_empty());
WEXO_JSON_DECLARE(updater::UpdateOutcome);

namespace wexo::updater {

// Appends one line to the log, creating its directory and the file; never fails.
void log_line(const std::filesystem::path& log_path, std::string_view line);

// Replaces the file at `path` (after following its symbolic links) by the outcome's compact JSON,
// through a temporary file beside it and a rename. Fails with the system's error.
Result<void> write_outcome(const std::filesystem::path& path, const UpdateOutcome& outcome);

// Records the outcome when a result file was asked for; a failure goes to the log.
void report_outcome(const std::optional<std::filesystem::path>& result_file, const std::filesystem::path& log_path,
                    std::string_view version, const std::optional<std::string>& detail);

}  // namespace wexo::updater
