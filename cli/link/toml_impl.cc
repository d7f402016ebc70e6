// toml++'s compiled part for the statically linked `wexo`, the way toml++ builds its own library:
// TOML_IMPLEMENTATION (Debian ships it only as a shared library). Its parser, half of the
// compile time, is compiled beside this in toml_parser_impl.cc, so that neither unit holds the
// whole library; here the parser is left out, and with it every symbol the other unit defines.
#define TOML_ENABLE_PARSER 0
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
