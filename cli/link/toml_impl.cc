// toml++'s compiled part for the statically linked `wexo`, the way toml++ builds its own library:
// one translation unit with TOML_IMPLEMENTATION (Debian ships it only as a shared library).
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
