#include "host/history/roots.h"

#include <stdlib.h>

namespace wexo::host::history {

std::string join_path(std::string_view base, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

Roots Roots::under(std::string_view home) {
  auto at = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    std::string p = join_path(home, a);
    if (!b.empty()) p = join_path(p, b);
    if (!c.empty()) p = join_path(p, c);
    return p;
  };
  return Roots{
      .claude = at(".claude"),
      .codex = at(".codex"),
      .gemini = at(".gemini"),
      .qwen = at(".qwen"),
      .pi = at(".pi", "agent"),
      .omp = at(".omp", "agent"),
      .kimi_code = at(".kimi-code"),
      .copilot = at(".copilot"),
      .factory = at(".factory"),
      .qoder = at(".qoder"),
      .qoder_cn = at(".qoder-cn"),
      .codebuddy = at(".codebuddy"),
      .cursor = at(".cursor"),
      .opencode = at(".local", "share", "opencode"),
      .opencode_db = std::nullopt,
  };
}

namespace {
std::optional<std::string> env_set(const char* name) {
  const char* v = ::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

Roots Roots::from_env(std::string_view home) {
  Roots r = under(home);
  struct Override {
    const char* var;
    std::string Roots::* field;
    const char* suffix;  // joined after the value, or null
  };
  static const Override overrides[] = {
      {"CLAUDE_CONFIG_DIR", &Roots::claude, nullptr},   {"CODEX_HOME", &Roots::codex, nullptr},
      {"GEMINI_CLI_HOME", &Roots::gemini, ".gemini"},   {"FACTORY_HOME_OVERRIDE", &Roots::factory, ".factory"},
      {"QWEN_HOME", &Roots::qwen, nullptr},             {"PI_CODING_AGENT_DIR", &Roots::pi, nullptr},
      {"KIMI_CODE_HOME", &Roots::kimi_code, nullptr},   {"COPILOT_HOME", &Roots::copilot, nullptr},
      {"QODER_CONFIG_DIR", &Roots::qoder, nullptr},     {"QODERCN_CONFIG_DIR", &Roots::qoder_cn, nullptr},
      {"CODEBUDDY_CONFIG_DIR", &Roots::codebuddy, nullptr}, {"CURSOR_CONFIG_DIR", &Roots::cursor, nullptr},
      {"XDG_DATA_HOME", &Roots::opencode, "opencode"},
  };
  for (const Override& o : overrides) {
    if (auto v = env_set(o.var)) r.*o.field = o.suffix ? join_path(*v, o.suffix) : *v;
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
