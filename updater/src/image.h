// The check that a staged file is a type-2 AppImage of the expected release that carries the
// updater, done by having the image extract its own entries.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/child.h"
#include "fs.h"

namespace wexo::updater {

// The folder in the stage directory that the image extracts its entries into.
inline constexpr std::string_view kExtractedRoot = "squashfs-root";
inline constexpr std::string_view kDesktopEntry = "usr/share/applications/wexo.desktop";
inline constexpr std::string_view kUpdaterEntry = "usr/bin/wexo-updater";
// A desktop entry is a few kilobytes, its version line near the top; a larger one is refused.
inline constexpr std::size_t kDesktopEntryLimit = 1 << 20;

// The downloaded image, opened once: it is hashed through this descriptor, its header read, its
// mode set and its extraction run through it, and what is installed is this very file, never
// whatever its path names by then.
struct Download {
  std::filesystem::path path;  // as given; for messages and the extraction's argv[0]
  UniqueFd fd;                 // the regular file, read-only
  UniqueFd parent;             // O_PATH: the folder that held it, where its name goes once installed
  std::string name;
  // Given through a symbolic link at the end of its path: the name given is the link, and the
  // file it leads to is someone else's name too, which the installed image must not share.
  bool linked = false;
};

// A started child, waited for and signalled through a pidfd (where the kernel has them), which
// names that process only: never another that took its pid once it was reaped.
struct WatchedChild {
  pid_t pid = -1;
  UniqueFd pidfd;
  std::optional<proc::ExitStatus> status;

  // Non-blocking: the status once the child has exited, none while it runs.
  Result<std::optional<proc::ExitStatus>> try_wait();
  Result<proc::ExitStatus> wait();
  // Does nothing once the child has been waited for.
  Result<void> kill(int signal_number);

 private:
  Result<std::optional<proc::ExitStatus>> wait_for(int options);
};

// Watches the child `pid` of this process; call it before anything can wait for that child.
WatchedChild watch(pid_t pid);

// Opens the download as a regular file only, without waiting on it. Fails with "reading {}: {}".
Result<Download> open_download(const std::filesystem::path& path);

Result<void> verify_update(const Download& image, const HeldDir& stage, std::string_view version);

// The version a desktop entry's text carries: the trimmed value of its first line that begins
// with "X-AppImage-Version="; an error when there is none or that value is blank.
Result<std::string_view> desktop_entry_version(std::string_view text);

// Runs the image with `--appimage-extract entry` in the stage directory and returns the extracted
// regular file, open for reading.
Result<UniqueFd> extract_entry(const Download& image, const HeldDir& stage, std::string_view entry);

}  // namespace wexo::updater
