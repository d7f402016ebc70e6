#include "host/git/ref_name.h"

#include <fmt/format.h>

namespace wexo::host::git {
namespace {

// The bytes git never allows in a ref name, besides the control characters and the space.
constexpr std::string_view kForbidden = "~^:?[\\*";

// The rules every ref name follows, part by part and byte by byte; `one_level` allows a name
// without any "/".
std::optional<std::string> fault(std::string_view name, bool one_level) {
  if (name.empty()) return "is empty";
  char last = '\0';
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return fmt::format("holds the control character U+{:04X}", static_cast<unsigned>(c));
    if (c == ' ') return "holds a space";
    if (kForbidden.find(ch) != std::string_view::npos) return fmt::format("holds \"{}\"", ch);
    if (c == '.' && last == '.') return "holds \"..\"";
    if (c == '{' && last == '@') return "holds \"@{\"";
    last = ch;
  }
  for (std::size_t start = 0;;) {
    const std::size_t slash = name.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? name.size() : slash;
    const std::string_view part = name.substr(start, end - start);
    if (part.empty())
      return start == 0 ? "begins with \"/\"" : end == name.size() ? "ends with \"/\"" : "holds \"//\"";
    if (part.front() == '.') return "has a part that begins with \".\"";
    if (part.ends_with(".lock")) return "has a part that ends with \".lock\"";
    if (end == name.size()) break;
    start = end + 1;
  }
  if (name.back() == '.') return "ends with \".\"";
  if (!one_level && name.find('/') == std::string_view::npos) return "has no \"/\"";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ref_fault(std::string_view name) {
  if (name == "@") return "is \"@\"";
  return fault(name, false);
}

std::optional<std::string> branch_fault(std::string_view name) {
  if (name.starts_with('-')) return "begins with \"-\"";
  if (name == "HEAD") return "is \"HEAD\"";
  return fault(name, true);
}

}  // namespace wexo::host::git
