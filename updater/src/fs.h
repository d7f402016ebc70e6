// File-system helpers of the updater: its error texts, whole-file reads and a removal that never
// leaves the path it was given.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace wexo::updater {

// Every failure of the updater is one text.
template <class T>
using Outcome = std::expected<T, std::string>;

// The platform's text of an errno value: "{message} (os error {n})".
std::string sys_text(int errno_value);
// A path as text for messages (invalid UTF-8 replaced).
std::string shown(const std::filesystem::path& path);

Outcome<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

// Does nothing for a path that cannot be examined; removes a directory (a link to one included)
// with everything in it, without following any symbolic link below it; otherwise removes the file.
// Fails with "removing {}: {}".
Outcome<void> remove_path(const std::filesystem::path& path);

}  // namespace wexo::updater
