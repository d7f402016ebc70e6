// Where each coding agent keeps its own files on this machine: one directory per agent whose
// past sessions can be found, and an optional explicit OpenCode database. The scan reads every
// location from a `Roots` value and never looks at the environment itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexo::host::history {

// Raw operating-system paths: never trimmed, normalised or checked on disk here.
struct Roots {
  std::string claude;
  std::string codex;
  std::string gemini;
  std::string qwen;
  std::string pi;
  std::string omp;
  std::string kimi_code;
  std::string copilot;
  std::string factory;
  std::string qoder;
  std::string qoder_cn;
  std::string codebuddy;
  std::string cursor;
  std::string opencode;
  std::optional<std::string> opencode_db;

  // The agents' default directories below a home directory.
  static Roots under(std::string_view home);
  // `under(home)` with the agents' own directory variables applied (set = present and non-empty).
  static Roots from_env(std::string_view home);
  // For the current user: HOME, else (only when HOME is absent) USERPROFILE; none when that is
  // absent or empty.
  static std::optional<Roots> local();

  bool operator==(const Roots&) const = default;
};

// The platform's path join: `name` after one separator (none added when `base` ends with one);
// an absolute `name` replaces the base.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace wexo::host::history
