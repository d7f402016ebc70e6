// The parser of toml++, the other half of toml_impl.cc: the library's declarations as any user
// sees them, then the parser's implementation alone. The declarations keep toml++'s macros
// defined (TOML_UNDEF_MACROS 0) for the implementation file that follows them.
#define TOML_UNDEF_MACROS 0
#include <toml++/toml.h>

#undef TOML_IMPLEMENTATION
#define TOML_IMPLEMENTATION 1
#include <toml++/impl/parser.inl>
