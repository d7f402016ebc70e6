// The check that a staged file is a type-2 AppImage of the expected release that carries the
// updater, done by having the image extract its own entries.
#pragma once

#include <filesystem>
#include <string_view>

#include "fs.h"

namespace wexo::updater {

inline constexpr std::string_view kDesktopEntry = "usr/share/applications/wexo.desktop";
inline constexpr std::string_view kUpdaterEntry = "usr/bin/wexo-updater";
// A desktop entry is a few kilobytes, its version line near the top; a larger one is refused.
inline constexpr std::size_t kDesktopEntryLimit = 1 << 20;

Outcome<void> verify_update(const std::filesystem::path& image, const std::filesystem::path& stage_dir,
                            std::string_view version);

// The version a desktop entry's text carries: the trimmed value of its first line that begins
// with "X-AppImage-Version="; an error when there is none or that value is blank.
Outcome<std::string_view> desktop_entry_version(std::string_view text);

// Runs `image --appimage-extract entry` in `stage_dir` and returns the extracted regular file.
Outcome<std::filesystem::path> extract_entry(const std::filesystem::path& image, const std::filesystem::path& stage_dir,
                                             std::string_view entry);

}  // namespace wexo::updater
