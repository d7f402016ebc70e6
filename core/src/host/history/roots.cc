/*
 * Works out the agents' directories from the home directory and the environment, as plain text
 * with no look at the disk. `local` picks the home directory and hands it to `from_env`, which
 * starts from the defaults that `under` fills in and overwrites those whose variable is set. One
 * table drives both steps, so a default and its override stay in the same row.
 */
#include "host/history/roots.h"

#include <stdlib.h>

namespace wexo::host::history {

std::string join_path(std::string_view base, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(base);
  // An empty base gets no separator, so the result stays relative instead of moving to the root:
  // "" and "x" give "x", while "/" and "x" give "/x".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

namespace {

// Each agent's directory: its default below the home directory, and the variable that, when set,
// replaces it (with `suffix` joined after the value, where there is one).
struct Place {
  std::string Roots::* field;
  const char* below_home;
  const char* var;     // or null
  const char* suffix;  // or null
};
constexpr Place kPlaces[] = {
    {&Roots::claude, ".claude", "CLAUDE_CONFIG_DIR", nullptr},
    {&Roots::codex, ".codex", "CODEX_HOME", nullptr},
    {&Roots::gemini, ".gemini", "GEMINI_CLI_HOME", ".gemini"},
    {&Roots::qwen, ".qwen", "QWEN_HOME", nullptr},
    {&Roots::pi, ".pi/agent", "PI_CODING_AGENT_DIR", nullptr},
    {&Roots::omp, ".omp/agent", nullptr, nullptr},
    {&Roots::kimi_code, ".kimi-code", "KIMI_CODE_HOME", nullptr},
    {&Roots::copilot, ".copilot", "COPILOT_HOME", nullptr},
    {&Roots::factory, ".factory", "FACTORY_HOME_OVERRIDE", ".factory"},
    {&Roots::qoder, ".qoder", "QODER_CONFIG_DIR", nullptr},
    {&Roots::qoder_cn, ".qoder-cn", "QODERCN_CONFIG_DIR", nullptr},
    {&Roots::codebuddy, ".codebuddy", "CODEBUDDY_CONFIG_DIR", nullptr},
    {&Roots::cursor, ".cursor", "CURSOR_CONFIG_DIR", nullptr},
    {&Roots::opencode, ".local/share/opencode", "XDG_DATA_HOME", "opencode"},
};

std::optional<std::string> env_set(const char* name) {
  const char* v = ::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

Roots Roots::under(std::string_view home) {
  Roots r;
  // `opencode_db` has no row, so it stays unset here.
  for (const Place& p : kPlaces) r.*p.field = join_path(home, p.below_home);
  return r;
}

Roots Roots::from_env(std::string_view home) {
  Roots r = under(home);
  for (const Place& p : kPlaces) {
    if (p.var == nullptr) continue;
    // With "/data" as the value, GEMINI_CLI_HOME has a suffix and gives "/data/.gemini", while
    // CODEX_HOME has none and gives "/data" itself.
    if (auto v = env_set(p.var)) r.*p.field = p.suffix ? join_path(*v, p.suffix) : *v;
  }
  if (auto v = env_set("OPENCODE_DB")) r.opencode_db = *v;
  return r;
}

std::optional<Roots> Roots::local() {
  const char* home = ::getenv("HOME");
  if (home == nullptr) home = ::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return from_env(home);
}

}  // namespace wexo::host::history
