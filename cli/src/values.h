// Reading one command-line word as the value of an argument, under the argument's kind.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "help.h"
#include "parser.h"

namespace wexo::cli::parser {

// The values of `raw` for `a` (several for a comma list), or the usage error refusing it.
std::variant<std::vector<grammar::Value>, ParseExit> parse_value(const help::Level& lv, const grammar::ArgSpec& a,
                                                                  std::string_view raw);

}  // namespace wexo::cli::parser
