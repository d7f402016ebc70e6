// The property every record codec owes its fuzz target: text it refuses gives an error value with
// a message; a value it accepts is written (compact and indented) into text that decodes to the
// same value; and when the text is also one JSON value that reading through it accepts, that
// reading gives the same value as reading the text directly (unless the record drew fresh random
// ids for missing ones).
#pragma once

#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "json/codec.h"

namespace wexo::fuzz {

// Fails with what went wrong, the error's text and the input, when `ok` is false.
inline void check_that(bool ok, std::string_view what, std::string_view text, const Error* error = nullptr) {
  if (ok) return;
  std::string message(what);
  if (error) message += " (" + error->to_string() + ")";
  message += " on input ";
  message += text.substr(0, 400);
  fail(message, __FILE__, __LINE__);
}

template <json::Codable T>
Result<T> check_record(std::string_view text) {
  auto direct = json::from_str<T>(text);
  auto doc = json::parse(text);
  if (!direct) {
    // Reading through a value may accept what the text reader refused: the value keeps only
    // the last of a repeated key, which the text reader refuses for a record's field.
    WEXO_FUZZ_CHECK(!direct.error().to_string().empty());
    return direct;
  }
  const std::string compact_text = json::to_string(*direct);
  auto compact = json::from_str<T>(compact_text);
  check_that(compact.has_value(), "its compact writing refused", compact_text, compact ? nullptr : &compact.error());
  check_that(*compact == *direct, "its compact writing read back otherwise", compact_text);
  const std::string indented_text = json::to_string_pretty(*direct);
  auto indented = json::from_str<T>(indented_text);
  check_that(indented && *indented == *direct, "its indented writing not read back", indented_text);
  // The text reader, like serde's, checks only the values it keeps: a value or key that a record
  // skips may hold bytes that are not UTF-8 or a number beyond a double's range, which no JSON
  // value holds. Only text that is one JSON value is read through it.
  if (!doc) return direct;
  // A struct variant given as an array is refused through a value, as serde refuses it; what
  // the value reading accepts must be what the text reading gave.
  auto via_value = json::from_value<T>(*doc);
  if (!via_value) return direct;
  // Missing ids are drawn afresh on each reading; only a reading without any compares.
  if (auto again = json::from_str<T>(text); again && *again == *direct)
    check_that(*via_value == *direct, "read otherwise through its JSON value", text);
  return direct;
}

}  // namespace wexo::fuzz
