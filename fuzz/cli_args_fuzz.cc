// The command-line parser on any argument list (the input split at NUL bytes, after the program
// name "wexo"). It never aborts or exits: it yields a command line or the text and status the
// process ends with, help and version on standard output with status 0, a usage error on
// standard error with status 2, as UTF-8 text; and the same words always give the same answer.

#include <string_view>
#include <variant>
#include <vector>

#include "base/unicode.h"
#include "cli.h"
#include "fuzz_target.h"

WEXO_FUZZ_TARGET(cli_args)(const uint8_t* data, size_t size) {
  using namespace wexo;
  std::string_view rest = fuzz::text_of(data, size);
  std::vector<std::string_view> args{"wexo"};
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    args.push_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  }
  const auto parsed = cli::parse_cli(args);
  if (const auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    WEXO_FUZZ_CHECK(exit->status == 0 || exit->status == 2);
    WEXO_FUZZ_CHECK(exit->to_stderr == (exit->status == 2));
    WEXO_FUZZ_CHECK(!exit->text.empty());
    WEXO_FUZZ_CHECK(unicode::is_valid_utf8(exit->text));
    const auto again = cli::parse_cli(args);
    const auto* second = std::get_if<cli::ParseExit>(&again);
    WEXO_FUZZ_CHECK(second && second->status == exit->status && second->text == exit->text);
    return 0;
  }
  const auto again = cli::parse_cli(args);
  WEXO_FUZZ_CHECK(std::holds_alternative<cli::Cli>(again) && std::get<cli::Cli>(again) == std::get<cli::Cli>(parsed));
  return 0;
}
