// The usage errors of the parser: the message, the usage line of the command and the pointer to
// its help, in the layout of clap-built tools. All end the process with status 2.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "help.h"
#include "parser.h"

namespace wexo::cli::parser {

using help::Level;

ParseExit error_exit(std::string_view message, std::string_view usage);

// The candidates close enough to `v` to suggest, the closest last.
std::vector<std::string> did_you_mean(std::string_view v, const std::vector<std::string_view>& candidates);

ParseExit value_required(const Level& lv, const grammar::ArgSpec& a);

// An option this command does not have. A similar long name is suggested; where the word could
// have been meant as a positional value, the way to pass it as one is shown.
ParseExit unknown_argument(const Level& lv, std::string_view shown, bool trailing,
                           std::vector<std::string> similar_flags = {});
ParseExit unknown_long(const Level& lv, std::string_view name, bool trailing);

// A word that no positional slot takes.
ParseExit stray_word(const Level& lv, std::string_view word);
// A word after `--` that no positional takes. A family takes no values at all, so there the `--`
// is what is wrong, however much the word looks like one of its sub-verbs.
ParseExit stray_value(const Level& lv, std::string_view word);

}  // namespace wexo::cli::parser
