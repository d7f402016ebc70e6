// Where each coding agent keeps its own files on this machine: a default below the home
// directory, replaced by the agent's own environment variable where it has one. The past-session
// scan reads every location from here and never looks at the environment itself.
#pragma once

#include <optional>
#include <string>

namespace wexo::agents {

// Raw operating-system paths: never trimmed, normalised or checked on disk.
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
  std::optional<std::string> opencode_db;  // set only by OPENCODE_DB

  // The defaults below `home`.
  static Roots under(const std::string& home);
  // `under(home)` with the agents' variables from this process's environment applied; a
  // variable counts when it is set to at least one byte.
  static Roots from_env(const std::string& home);
  // The current user's: HOME, or USERPROFILE only when HOME is absent; none when that is
  // missing or empty.
  static std::optional<Roots> local();

  bool operator==(const Roots&) const = default;
};

// `base` and `name` joined by one separator (none added when `base` already ends with one).
std::string join_path(const std::string& base, const std::string& name);

}  // namespace wexo::agents
