/*
 * Builds the list of shells offered for new panes and picks the default. inventory() gathers the
 * settings, the login shell and the detected shells; inventory_from then adapts or inserts the
 * configured shell, and after that appends the custom ones. This order matters, because each added
 * label is checked against those already present. The functions ending in _from take their sources
 * as arguments, though detection and path comparison still consult the file system.
 */
#include "settings/shells.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "base/log.h"
#include "base/posix.h"
#include "base/unicode.h"
#include "json/record.h"
#include "settings/atomic_write.h"

WEXO_JSON_DEFINE(settings::DetectedShell);
WEXO_JSON_DEFINE(settings::ShellInventory);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(wexo::settings::ShellInventory);

namespace wexo::settings::shells {

namespace {

// A path's components as Rust's Path::components sees them: "/" for the root, "." only at the
// start, empty pieces and inner "." dropped.
std::vector<std::string_view> components(std::string_view path) {
  // "/usr//bin/./zsh" gives "/", "usr", "bin", "zsh"; "./zsh" gives ".", "zsh"; an empty path
  // gives nothing.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(start, slash - start);
    if (piece == "." && first && !path.starts_with('/')) {
      out.push_back(piece);
    } else if (!piece.empty() && piece != ".") {
      out.push_back(piece);
    }
    // A leading "." clears this too, so "././zsh" keeps only one ".".
    if (!piece.empty()) first = false;
    start = slash + 1;
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // Text that is not valid UTF-8 is treated like an unset variable, so such a PATH is ignored as a
  // whole.
  if (v == nullptr || !unicode::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// "/etc/shells" names a few dozen shells at most: a longer file is not read past this, and one
// that is no regular file, or streams, is not waited on.
constexpr std::size_t kShellsFileLimit = 1 << 20;

std::optional<std::string> passwd_shell() {
  // Looks up the real user id, not the effective one.
  auto entry = passwd_entry(::getuid());
  if (!entry) return std::nullopt;
  return std::move(entry->shell);
}

// A path holding a NUL byte names no file: the system calls would see only the part before it.
bool names_a_file(std::string_view path) { return path.find('\0') == std::string_view::npos; }

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return names_a_file(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a detected entry's program is the target shell: by canonical path when the target
// names a directory, by file name when it is a bare name.
bool program_matches(std::string_view entry_program, std::string_view target) {
  const std::string_view e = unicode::trim(entry_program), t = unicode::trim(target);
  if (e.empty() || t.empty()) return false;
  // "/bin/zsh" has three components and "zsh" one. So the target "zsh" matches any entry with that
  // file name, while "/bin/zsh" matches "/usr/bin/zsh" only if both resolve to the same file.
  if (components(t).size() > 1)
    return components(e).size() > 1 && comparable_program_path(e) == comparable_program_path(t);
  return basename(e) == basename(t);
}

bool label_taken(const std::vector<DetectedShell>& shells, std::string_view label) {
  for (const auto& s : shells)
    if (s.label == label) return true;
  return false;
}

}  // namespace

std::string comparable_program_path(std::string_view path) {
  const std::string p(path);
  // realpath allocates its result, which the pointer frees. It fails for a file that does not
  // exist; the path is then compared as spelled.
  std::unique_ptr<char, decltype(&std::free)> real(names_a_file(p) ? ::realpath(p.c_str(), nullptr) : nullptr,
                                                   &std::free);
  return unicode::lossy(real ? std::string_view(real.get()) : path);
}

std::string basename(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty()) return unicode::lossy(path);
  const std::string_view last = parts.back();
  // These name no file, so the whole path is returned: "/usr/.." stays as it is, while
  // "/usr/bin/zsh/" gives "zsh".
  if (last == "/" || last == "." || last == "..") return unicode::lossy(path);
  return unicode::lossy(last);
}

// The account's entry wins over the environment. A blank text counts as absent in both, so the
// result is never empty.
std::string login_shell_from(const std::optional<std::string>& passwd, const std::optional<std::string>& env_shell) {
  if (passwd) {
    std::string s = trimmed(*passwd);
    if (!s.empty()) return s;
  }
  if (env_shell) {
    std::string s = trimmed(*env_shell);
    if (!s.empty()) return s;
  }
  return "sh";
}

std::string login_shell() { return login_shell_from(passwd_shell(), env_text("SHELL")); }

std::vector<DetectedShell> detect_shells_from(const DetectSources& src) {
  std::vector<std::string> dirs;
  for (std::size_t start = 0; start <= src.path.size();) {
    std::size_t colon = src.path.find(':', start);
    if (colon == std::string::npos) colon = src.path.size();
    std::string_view dir = std::string_view(src.path).substr(start, colon - start);
    // Relative and empty PATH entries are dropped, so the result does not hang on the working
    // directory.
    if (dir.starts_with('/')) dirs.emplace_back(dir);
    start = colon + 1;
  }

  // The order here is the order of preference, since the first existing file of each name wins
  // below: the login shell, then the known names through PATH, then "/etc/shells".
  std::vector<std::string> candidates{src.login_shell};
  for (std::string_view name : kKnownShells) {
    for (const std::string& dir : dirs) {
      // "/usr/bin/" and "/usr/bin" yield the same candidate, and the root directory shrinks to
      // nothing, giving "/zsh" rather than "//zsh".
      std::string_view d = dir;
      while (d.ends_with('/')) d.remove_suffix(1);
      candidates.push_back(std::string(d) + "/" + std::string(name));
    }
  }
  std::string_view lines = src.etc_shells;
  while (!lines.empty()) {
    const std::size_t nl = lines.find('\n');
    std::string_view line = lines.substr(0, nl);
    lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
    line = unicode::trim(line);
    if (!line.empty() && !line.starts_with('#')) candidates.emplace_back(line);
  }

  std::vector<DetectedShell> out;
  std::set<std::string> names;
  for (std::string& candidate : candidates) {
    if (!is_regular_file(candidate)) continue;  // follows links; execute permission plays no part
    std::string name = basename(candidate);
    // Reached only for existing files, so a missing candidate does not use up its name. With
    // "/bin/bash" taken, a later "/usr/bin/bash" is dropped even if it is a different file.
    if (!names.insert(name).second) continue;
    // Setting bit 0x20 folds ASCII capitals to lower case, so "nu" and "NU" both get the longer
    // label.
    const bool nu = name.size() == 2 && (name[0] | 0x20) == 'n' && (name[1] | 0x20) == 'u';
    out.push_back(DetectedShell{nu ? "Nushell" : name, std::move(candidate), {}, true, false});
  }
  return out;
}

std::vector<DetectedShell> detect_shells() {
  // An unreadable list counts as empty; PATH and the login shell still supply candidates.
  std::string etc = read_text("/etc/shells", kShellsFileLimit).value_or("");
  return detect_shells_from({std::move(etc), env_text("PATH").value_or(""), login_shell()});
}

ShellInventory inventory_from(const std::optional<ShellConfig>& shell, const std::vector<CustomShell>& custom_shells,
                              std::vector<DetectedShell> detected, std::string_view login) {
  // A configured shell with a blank program counts as none, and the login shell becomes the
  // target.
  const ShellConfig* configured = shell && !unicode::trim(shell->program).empty() ? &*shell : nullptr;
  const std::string_view target = configured ? std::string_view(configured->program) : login;

  ShellInventory inv;
  inv.shells = std::move(detected);
  DetectedShell* match = nullptr;
  for (auto& entry : inv.shells) {
    if (program_matches(entry.program, target)) {
      // The pointer stays valid because the vector is not changed in size until its last use
      // below.
      match = &entry;
      break;
    }
  }
  if (match != nullptr) {
    if (configured) {
      // The detected entry keeps its label but takes the user's own spelling of the program and
      // the user's arguments, so the shell is not listed twice.
      match->program = configured->program;
      match->args = configured->args;
      match->args_are_wexo_defaults = false;
    }
    inv.default_name = match->label;
  } else if (configured) {
    std::string label = basename(configured->program);
    // If "fish" was detected at another path, the configured one is listed first as "fish
    // (Configured)".
    if (label_taken(inv.shells, label)) label += " (Configured)";
    inv.shells.insert(inv.shells.begin(), DetectedShell{label, configured->program, configured->args, false, false});
    inv.default_name = std::move(label);
  } else {
    // No entry matched the login shell, so this name may belong to none of the list.
    inv.default_name = basename(login);
  }

  for (std::size_t i = 0; i < custom_shells.size(); ++i) {
    const CustomShell& custom = custom_shells[i];
    std::string program = trimmed(custom.program);
    if (program.empty()) {
      log::warn(kLogTarget, "custom_shells[{}] has no program; skipping it", i);
      continue;
    }
    // The suffix repeats until the label is free: with "zsh" detected, two custom shells called
    // "zsh" become "zsh (Custom)" and "zsh (Custom) (Custom)". The default name is tested
    // separately because it may not be in the list.
    std::string label = trimmed(custom.label);
    if (label.empty()) label = basename(program);
    while (label == inv.default_name || label_taken(inv.shells, label)) label += " (Custom)";
    inv.shells.push_back(DetectedShell{std::move(label), std::move(program), custom.args, false, true});
  }
  return inv;
}

ShellInventory inventory() {
  // Loading is more than a read: it may set a broken file aside or move saved hosts to their own
  // file.
  auto [config, outcome] = Config::load_with_outcome();
  (void)outcome;  // a missing or broken settings file only means no configured shells
  const std::string login = login_shell();
  return inventory_from(config.shell, config.custom_shells, detect_shells(), login);
}

}  // namespace wexo::settings::shells
