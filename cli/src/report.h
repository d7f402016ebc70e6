// What a verb hands back for printing.
#pragma once

#include <optional>
#include <string>

#include "json/value.h"

namespace wexo::cli {

// The plain text, and the `--json` value (null: the verb prints nothing with `--json`). The text
// is printed with its control characters escaped, line feeds apart, since much of it comes from
// a server; a verbatim text (a pane's own output) is printed as it is.
struct Report {
  std::string text;
  json::Value json;
  bool verbatim = false;
};

// A verb's result: a report, with an explicit exit status when the verb sets one (`run`, `exec`,
// `wait`, `doctor`, `pane close`).
struct Outcome {
  Report report;
  std::optional<int> status{};
};

}  // namespace wexo::cli
