// The stage directory: the names the install gives its files there, and the checks made before
// the update begins, that the stage may be emptied and that the download can be given a second
// name.
#pragma once

#include <string_view>

#include "base/error.h"
#include "fs.h"
#include "image.h"
#include "install.h"

namespace wexo::updater {

// Names in the stage directory: the backup, the backup's copy while it is written, and the second
// name the checked download takes just before it takes the installed path.
inline constexpr const char* kBackup = kBackupName.data();
inline constexpr const char* kPartial = "previous.AppImage.partial";
inline constexpr const char* kIncoming = "incoming.AppImage";
// The download's copy while it is written, where it cannot have a second name.
inline constexpr const char* kIncomingCopy = "incoming.AppImage.partial";
// The name a link is tried under to learn whether the swap will have to copy.
inline constexpr const char* kLinkProbe = "link-probe.AppImage";

// The names the install makes and removes in the stage while it works (or, the last, the image
// extracts its entries into), each of which only ever holds what the install put there.
inline constexpr std::string_view kWorkingNames[] = {kPartial, kIncomingCopy, kLinkProbe, kExtractedRoot};

// Moves a download given inside the stage under one of kWorkingNames to kIncoming.
Result<void> leave_working_names(Download& download, const HeldDir& stage);

// Why the stage directory must not be used, if it must not: it would take the application or a
// user's file with it when it is emptied. Fails with the refusal.
Result<void> check_stage(const InstallPlan& plan, const HeldDir& stage);

// Why the download must not be checked with this stage, if it must not: lying in the folder the
// image extracts its entries into (by the path given or by the file it leads to), it would be
// cleared away by the check's own extraction. With `as_named`, a download at that folder's own
// name counts too (the install moves such a one aside first: leave_working_names). Fails with
// the refusal.
Result<void> check_download_place(const std::filesystem::path& archive, const HeldDir& stage, bool as_named);

// Fails where /proc is not mounted, without which the checked download cannot be installed.
Result<void> check_proc();

}  // namespace wexo::updater
