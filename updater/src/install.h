// The install form: wait for the application to exit, check the download again, swap the images
// with a backup, relaunch, and roll back when the new image dies at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "checksums.h"
#include "fs.h"
#include "image.h"

namespace wexo::updater {

struct InstallPlan {
  std::uint32_t parent_pid = 0;
  std::filesystem::path current;
  std::filesystem::path archive;
  std::filesystem::path checksums;
  std::string asset_name;
  std::filesystem::path stage_dir;
  std::string version;
  std::filesystem::path log_path;
  std::optional<std::filesystem::path> result_file;
};

inline constexpr std::string_view kBackupName = "previous.AppImage";

Result<void> install(const InstallPlan& plan);

// A release's checksum list is a few kilobytes; a larger one is refused unread.
inline constexpr std::size_t kChecksumListLimit = 1 << 20;

// Reads the checksum list and checks the download, hashed through its descriptor, against it;
// gives the digest that matched.
Result<checksums::Digest> verify_archive(const Download& archive, const std::filesystem::path& checksums, std::string_view asset);

}  // namespace wexo::updater
