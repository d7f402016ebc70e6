/*
 * Works out the agents' directories by joining strings, in layers: local picks the home directory,
 * from_env takes the defaults that under builds and overwrites the fields whose variable is set.
 * The environment is read on each call, so a later change shows only in a newly built Roots.
 */
#include "agents/roots.h"

#include <cstdlib>

namespace wexo::agents {
namespace {

// A variable that counts: present with a value of at least one byte.
const char* set_var(const char* name) {
  // The pointer leads into the environment, which a later setenv may change; both callers copy the
  // text into a string at once.
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

std::string join_path(const std::string& base, const std::string& name) {
  std::string out = base;
  // An empty base gets no separator, so the result is the bare name and not a path at the root.
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

Roots Roots::under(const std::string& home) {
  auto below = [&](const char* dir) { return join_path(home, dir); };
  Roots r;
  r.claude = below(".claude");
  r.codex = below(".codex");
  r.gemini = below(".gemini");
  r.qwen = below(".qwen");
  r.pi = join_path(below(".pi"), "agent");
  r.omp = join_path(below(".omp"), "agent");
  r.kimi_code = below(".kimi-code");
  r.copilot = below(".copilot");
  r.factory = below(".factory");
  r.qoder = below(".qoder");
  r.qoder_cn = below(".qoder-cn");
  r.codebuddy = below(".codebuddy");
  r.cursor = below(".cursor");
  r.opencode = join_path(join_path(below(".local"), "share"), "opencode");
  return r;
}

Roots Roots::from_env(const std::string& home) {
  Roots r = under(home);
  struct Override {
    const char* var;
    std::string Roots::*field;
    const char* below;  // joined onto the value; none: the value is the directory
  };
  // With /data as the value, CODEX_HOME gives /data itself while GEMINI_CLI_HOME gives
  // /data/.gemini. `omp` has no row and keeps its default.
  static constexpr Override kOverrides[] = {
      {"CLAUDE_CONFIG_DIR", &Roots::claude, nullptr},
      {"CODEX_HOME", &Roots::codex, nullptr},
      {"GEMINI_CLI_HOME", &Roots::gemini, ".gemini"},
      {"FACTORY_HOME_OVERRIDE", &Roots::factory, ".factory"},
      {"QWEN_HOME", &Roots::qwen, nullptr},
      {"PI_CODING_AGENT_DIR", &Roots::pi, nullptr},
      {"KIMI_CODE_HOME", &Roots::kimi_code, nullptr},
      {"COPILOT_HOME", &Roots::copilot, nullptr},
      {"QODER_CONFIG_DIR", &Roots::qoder, nullptr},
      {"QODERCN_CONFIG_DIR", &Roots::qoder_cn, nullptr},
      {"CODEBUDDY_CONFIG_DIR", &Roots::codebuddy, nullptr},
      {"CURSOR_CONFIG_DIR", &Roots::cursor, nullptr},
      {"XDG_DATA_HOME", &Roots::opencode, "opencode"},
  };
  for (const Override& o : kOverrides) {
    if (const char* v = set_var(o.var)) r.*o.field = o.below != nullptr ? join_path(v, o.below) : std::string(v);
  }
  if (const char* db = set_var("OPENCODE_DB")) r.opencode_db = std::string(db);
  return r;
}

std::optional<Roots> Roots::local() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  // An empty home would make join_path return relative paths such as .claude, which depend on the
  // working directory.
  if (home == nullptr || *home == '\0') return std::nullopt;
  return from_env(home);
}

}  // namespace wexo::agents
