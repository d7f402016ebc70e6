// The lock that serialises the installs of one image: on the folder that holds it.
#pragma once

#include "base/error.h"
#include "base/posix.h"
#include "install.h"

namespace wexo::updater {

// Takes the lock of the installed image's folder, waiting a while for another holder; gives the
// descriptor that carries it, or none where the folder takes no lock.
Result<UniqueFd> lock_installation(const InstallPlan& plan);

}  // namespace wexo::updater
