#include "gui.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/child.h"
#include "base/debug.h"
#include "base/unicode.h"
#include "local_path.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"

namespace wexo::cli::gui {
namespace {

namespace ctl = protocol::control;

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first argument is taken as a path when it looks like one; anything else must exist, so
// that a mistyped verb is not opened as a directory.
Result<void> check_path_like(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  const bool looks_like_path = !raw.empty() && unicode::is_valid_utf8(raw) &&
                               (raw[0] == '.' || raw[0] == '/' || raw[0] == '~' ||
                                raw.find_first_of("/\\") != std::string::npos);
  if (looks_like_path) return {};
  struct stat st;
  if (::stat(raw.c_str(), &st) == 0) return {};
  const std::string shown = escape_controls(raw);
  return fail(ErrorKind::InvalidInput,
              fmt::format("unknown subcommand '{}' — run `wexo --help` for the list. (A path in this position would "
                          "open the GUI there, but '{}' does not name one.)",
                          shown, shown));
}

// The directory as an absolute path (a leading tilde expanded, a relative path joined onto the
// current directory, nothing normalised), checked to be a directory.
Result<std::string> resolve_dir(const std::string& raw) {
  const std::string path = WEXO_TRY(local_path::absolute(raw));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return fail(Error::last_os().context(fmt::format("opening {}", escape_controls(path))));
  if (!S_ISDIR(st.st_mode))
    return fail(ErrorKind::NotADirectory, fmt::format("{} is not a directory", escape_controls(path)));
  return path;
}

// Asks the server to hand the directory to a connected desktop application: true when one took
// it, false when none did or the server could not be asked.
Result<bool> delivered(Backend& backend, const std::optional<std::string>& path) {
  auto reply = backend.control(ctl::ControlRequest{ctl::request::GuiOpen{path, std::nullopt}});
  if (!reply) return false;
  const bool* taken = get_if<ctl::ReplyOk::Bool>(&*reply);
  if (taken == nullptr) return fail(wrong_reply("GuiOpen", *reply));
  return *taken;
}

Result<void> launch(const std::optional<std::string>& dir) {
  const std::string exe = WEXO_TRY(find_executable());
  // The file found above, even where its name is bare (WEXO_APP, or PATH's empty entry).
  proc::Command command(proc::path_to_run(exe));
  if (dir) command.arg("--open-path").arg(*dir);
  command.in = proc::Stdio::null();
  command.out = proc::Stdio::null();
  command.err = proc::Stdio::null();
  // Not waited for: the application outlives this process, and keeps none of its descriptors.
  auto child = proc::spawn(command);
  if (!child) return fail(std::move(child.error()).context(fmt::format("launching {}", escape_controls(exe))));
  return {};
}

}  // namespace

Result<std::string> find_executable() {
  constexpr std::string_view kName = "wexo-app";
  if (const char* app = std::getenv("WEXO_APP")) {
    if (is_regular_file(app)) return std::string(app);
    return fail(ErrorKind::NotFound,
                fmt::format("WEXO_APP points to {}, but that file does not exist", escape_controls(app)));
  }
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) {
    const std::string beside = local_path::joined(self.parent_path().native(), kName);
    if (is_regular_file(beside)) return beside;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // An empty entry is the current directory.
      const std::string candidate = entry.empty() ? std::string(kName) : local_path::joined(std::string(entry), kName);
      if (is_regular_file(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return fail(ErrorKind::NotFound,
              fmt::format("could not find {} next to this CLI or on PATH — install wexo-app, or set WEXO_APP", kName));
}

Result<Outcome> open(const Cli& cli, Backend& backend) {
  if (cli.path) WEXO_TRY_VOID(check_path_like(*cli.path));
  if (cli.machine)
    return fail(ErrorKind::InvalidInput,
                fmt::format("`wexo [PATH]` controls the GUI on this machine and cannot be combined with -m {}",
                            *cli.machine));
  std::optional<std::string> dir;
  if (cli.path) dir = WEXO_TRY(resolve_dir(cli.path->native()));
  // A path that is not UTF-8 cannot travel in the request: the application is started with it.
  const bool sendable = !dir || unicode::is_valid_utf8(*dir);
  const bool was_delivered = sendable && WEXO_TRY(delivered(backend, dir));
  if (!was_delivered) WEXO_TRY_VOID(launch(dir));
  json::Object o;
  o.insert("path", dir && sendable ? json::Value(*dir) : json::Value());
  o.insert("delivered", was_delivered);
  o.insert("launched", !was_delivered);
  return Outcome{{"", std::move(o)}};
}

}  // namespace wexo::cli::gui
