// File-system helpers of the updater: its error texts, whole-file reads and a removal that never
// leaves the path it was given.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "base/posix.h"

namespace wexo::updater {

// Every failure of the updater is one text.
template <class T>
using Outcome = std::expected<T, std::string>;

// The platform's text of an errno value: "{message} (os error {n})".
std::string sys_text(int errno_value);
// A path as text for messages (invalid UTF-8 replaced).
std::string shown(const std::filesystem::path& path);

// A whole file in memory, in a buffer that is not zeroed before the read fills it.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Opens a regular file for reading; anything else (a FIFO, a device, a folder) is refused.
// Fails with "reading {}: {}".
Outcome<UniqueFd> open_regular(const std::filesystem::path& path);

// The whole of a regular file of at most `limit` bytes. Fails with "reading {}: {}".
Outcome<FileBytes> read_file(const std::filesystem::path& path,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// Does nothing for a path that cannot be examined; removes a directory (a link to one included)
// with everything in it, without following any symbolic link below it; otherwise removes the file.
// Fails with "removing {}: {}".
Outcome<void> remove_path(const std::filesystem::path& path);

// Takes the stage directory for this process: an exclusive lock on the directory itself, held as
// long as the returned descriptor is open (it is not inherited by the programs the updater
// starts). Fails at once when another process holds it. A path that is no directory is not locked:
// nothing can be staged there either.
Outcome<UniqueFd> lock_stage(const std::filesystem::path& stage_dir);

// Removes `base / relative` without following a symbolic link anywhere below `base`: a link met
// on the way, at the end or in place of one of the folders on the way, is removed itself, and
// nothing it leads to is touched. Nothing to remove is no error. Fails with "removing {}: {}".
Outcome<void> remove_below(const std::filesystem::path& base, const std::filesystem::path& relative);

}  // namespace wexo::updater
