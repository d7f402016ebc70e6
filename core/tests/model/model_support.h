// Helpers shared by the workspace-model tests.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "json/codec.h"

namespace wexo::model::testing {

// The debug text of what `text` decodes to, or "error: " and the decoding message.
template <class T>
std::string decoded(std::string_view text) {
  auto v = json::from_str<T>(text);
  if (!v) return "error: " + v.error().to_string();
  return debug(*v);
}

// Decodes `text` and writes it back compactly, or "error: " and the decoding message.
template <class T>
std::string rewritten(std::string_view text) {
  auto v = json::from_str<T>(text);
  if (!v) return "error: " + v.error().to_string();
  return json::to_string(*v);
}

// A leaf for pane 1, and a tab with that leaf as its root and `fields` (each ending in a comma)
// before "root".
inline constexpr std::string_view kLeaf = R"({"Leaf":{"pane":1}})";
inline std::string tab_with(std::string_view fields) { return fmt::format(R"({{{}"root":{}}})", fields, kLeaf); }

struct Case {
  std::string_view input;
  std::string_view expected;
};

}  // namespace wexo::model::testing
