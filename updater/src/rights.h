// Whether this user may replace the installed image, as the swap does, asked before anything of
// the installation changes.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "fs.h"

namespace wexo::updater {

Result<void> check_replaceable(const std::filesystem::path& current, const HeldDir& stage);

}  // namespace wexo::updater
