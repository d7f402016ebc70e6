#include "advice.h"

#include <fmt/format.h>

#include "base/debug.h"

namespace wexo::cli::advice {
namespace {

// Characters that every shell (sh, bash, zsh, fish) reads as themselves anywhere in a word. A
// link's key (user@host:port) needs no quotes; a leading `~` would be a home directory, `=` a
// command's path in zsh, so neither is among them.
bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == ':' ||
         c == '.' || c == '_' || c == '-' || c == '+' || c == '/' || c == ',' || c == '%';
}

// The name as one shell word, on one line of ours: a control character in it is shown escaped,
// as the message shows it anyway.
std::string shell_word(std::string_view name) {
  const std::string text = quote_line(name);
  bool bare = !text.empty();
  for (char c : text) bare = bare && plain(c);
  if (bare) return text;
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string command(const std::optional<std::string>& machine, std::string_view args) {
  if (!machine) return fmt::format("`wexo {}`", args);
  // A name that begins with a dash would read as an option after `-m`.
  if (machine->starts_with('-')) return fmt::format("`wexo --machine={} {}`", shell_word(*machine), args);
  return fmt::format("`wexo -m {} {}`", shell_word(*machine), args);
}

std::string place(const std::optional<std::string>& machine) {
  if (!machine) return "this machine";
  return fmt::format("machine '{}'", quote_line(*machine));
}

}  // namespace wexo::cli::advice
