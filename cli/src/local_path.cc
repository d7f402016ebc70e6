/*
 * Turns a directory typed on the command line into the text a server is given: `for_server` leaves
 * a path for another machine alone and sends any other through `absolute`, which expands a leading
 * "~" and then uses `joined` to put what is still relative onto the current directory.
 */
#include "local_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/unicode.h"

namespace wexo::cli::local_path {

std::string joined(std::string dir, std::string_view name) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += name;
  return dir;
}

Result<std::string> absolute(const std::string& typed) {
  std::string path = typed;
  if (unicode::is_valid_utf8(typed) && (typed == "~" || typed.starts_with("~/") || typed.starts_with("~\\"))) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    // The two characters "~/" are dropped before joining, so with HOME "/home/u" a typed "~/docs"
    // becomes "/home/u/docs".
    if (home != nullptr) path = typed == "~" ? std::string(home) : joined(home, std::string_view(typed).substr(2));
  }
  // An unexpanded "~" fails this test too and goes onto the current directory like any relative
  // name.
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return fail(Error(kind_of_errno(ec.value()), ec.message()).context("reading the current directory"));
  return joined(cwd.native(), path);
}

Result<std::optional<std::string>> for_server(const std::optional<std::string>& typed,
                                              const std::optional<std::string>& machine) {
  if (!typed || machine) return typed;
  auto path = absolute(*typed);
  if (!path)
    return fail(path.error().kind(),
                fmt::format("{} is a relative path, and the current directory it is read against cannot be read "
                            "({}) — give an absolute path, or run wexo from a directory it can read",
                            quote_line(*typed), path.error().root_message()));
  return *path;
}

}  // namespace wexo::cli::local_path
