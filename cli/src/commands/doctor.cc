#include "commands/doctor.h"

namespace wexo::cli::commands {

constinit const Entry<DoctorArgs> kDoctor{
    .cmd = {.name = "doctor",
            .about = "Check this install: socket, dialect, config, versions, agent hooks, links, context"},
};

}  // namespace wexo::cli::commands
