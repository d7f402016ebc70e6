// Quoting of single words for a POSIX shell.
#pragma once

#include <string>
#include <string_view>

namespace wexo::terminal::shell_quote {

// Text that a POSIX shell reads back as the single word `word`. Words of only alphanumeric
// characters (any script) and "/.-_~+" stay as they are; a leading "~/" stays outside the quotes
// so that it still names the home directory; anything else is single-quoted, with each single
// quote inside written as '\''.
std::string quote_as(std::string_view word);

}  // namespace wexo::terminal::shell_quote
