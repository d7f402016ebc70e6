#include "commands/new.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

constexpr std::array kArgs{
    positional<&NewArgs::path>("PATH"),
    flag<&NewArgs::open>("open", "Also open a window on it, if a GUI is running on this machine"),
};

}  // namespace

constinit const Entry<NewArgs> kNew{
    .cmd = {.name = "new", .about = "Create a workspace and its first tab, print the id", .args = kArgs},
};

}  // namespace wexo::cli::commands
