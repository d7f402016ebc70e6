// What a verb hands back for printing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"

namespace wexo::cli {

// The plain text, and the `--json` value (null: the verb prints nothing with `--json`). The text
// is printed with its control characters escaped, line feeds apart, since much of it comes from
// a server; a verbatim text (a pane's own output) is printed as it is.
struct Report {
  std::string text;
  json::Value json;
  bool verbatim = false;
  // When set, writes the plain text in place of `text`, through its argument a piece at a time as
  // it is formed (escaped like `text`), for a text that may be far larger than what it is made
  // from: it is run only when the plain text is printed.
  std::function<void(const std::function<void(std::string_view)>&)> stream{};
  // When set, writes the `--json` value in place of `json` through the writer, calling its second
  // argument between elements so that what has been written so far goes out: for a value that
  // shows one record's text many times. Run only when the JSON is printed.
  std::function<void(json::Writer&, const std::function<void()>&)> json_stream{};
};

// A verb's result: a report, with an explicit exit status when the verb sets one (`run`, `exec`,
// `wait`, `doctor`, `pane close`).
struct Outcome {
  Report report;
  std::optional<int> status{};
};

}  // namespace wexo::cli
