// `wexo doctor`: checks of this install.
#pragma once

#include "commands/verb.h"

namespace wexo::cli {

// Only the root options apply.
struct DoctorArgs {
  bool operator==(const DoctorArgs&) const = default;
};

namespace commands {
extern const Verb<DoctorArgs> kDoctor;
}  // namespace commands
}  // namespace wexo::cli
