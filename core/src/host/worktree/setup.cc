/*
 * Prepares what a new worktree's tab runs, without running any of it. A setup script is looked up
 * and hashed, or a lock file suggests an install command instead; separate functions build the
 * script's environment and the shell text. Nothing is kept between calls, so a caller carries each
 * result to the next step.
 */
#include "host/worktree/setup.h"

#include <fmt/format.h>

#include "base/debug.h"
#include "base/digest.h"
#include "base/fnv.h"
#include "base/unicode.h"
#include "host/path.h"
#include "terminal/shell_quote.h"

namespace wexo::host::worktree {
namespace {

constexpr std::uint64_t kScriptLimit = 1'048'576;

}  // namespace

Result<std::optional<Setup>> find_setup(Host& host, const Path& dir) {
  const Path path = host.join(host.join(dir, ".wexo"), "setup");
  auto bytes = host.read_file(path, kScriptLimit);
  if (!bytes) return std::nullopt;
  auto sha256 = digest::hex(digest::Algorithm::Sha256, *bytes);
  if (!sha256) return fail(std::move(sha256.error()).context(fmt::format("reading {}", escape_controls(path))));
  return Setup{path, std::move(*sha256)};
}

std::optional<std::string> hint(Host& host, const Path& dir) {
  static constexpr std::pair<std::string_view, std::string_view> kLocks[] = {
      {"pnpm-lock.yaml", "pnpm install"}, {"bun.lock", "bun install"},        {"bun.lockb", "bun install"},
      {"yarn.lock", "yarn install"},      {"package-lock.json", "npm ci"},    {"uv.lock", "uv sync"},
      {"poetry.lock", "poetry install"},  {"Gemfile.lock", "bundle install"}, {"composer.lock", "composer install"},
      {"mix.lock", "mix deps.get"},
  };
  // The first match in table order wins: a directory with both pnpm-lock.yaml and
  // package-lock.json gives "pnpm install".
  for (const auto& [file, command] : kLocks)
    if (host.exists(host.join(dir, file))) return std::string(command);
  return std::nullopt;
}

std::uint16_t port_base(std::string_view name) {
  // The remainder is taken before the multiplication: a hash ending in 123 gives 20000 + 123 * 10
  // = 21230. The largest result, 29990, fits in 16 bits.
  return static_cast<std::uint16_t>(20000 + fnv1a64(unicode::lossy(name)) % 1000 * 10);
}

std::optional<EnvEntries> env(Host& host, const Path& root, const Path& worktree) {
  if (!host.is_absolute(root) || !host.is_absolute(worktree)) return std::nullopt;
  auto name = paths::file_name(worktree);
  if (!name) return std::nullopt;
  return EnvEntries{{"WEXO_ROOT_PATH", unicode::lossy(root)},
                    {"WEXO_WORKTREE_PATH", unicode::lossy(worktree)},
                    {"WEXO_WORKTREE_NAME", unicode::lossy(*name)},
                    {"WEXO_PORT", std::to_string(port_base(*name))}};
}

std::string agent_line(records::CLIAgent agent, std::string_view prompt,
                       const json::OrderedMap<std::string>& commands) {
  std::string line = records::launch_command(agent, commands);
  const std::string_view trimmed = unicode::trim(prompt);
  if (trimmed.empty()) return line;
  // Each argument is quoted by itself, so a prompt with spaces stays one shell word. An agent
  // without prompt arguments keeps the bare command.
  if (auto args = records::prompt_args(agent, trimmed))
    for (const auto& a : *args) line += " " + terminal::shell_quote::quote_as(a);
  return line;
}

std::optional<std::string> launch_line(const Path& cwd, const std::optional<std::pair<Path, EnvEntries>>& setup,
                                       const std::optional<std::string>& agent) {
  std::string body;
  if (setup) {
    // "env" sets the variables for the script alone; the agent after "&&" does not get them, and
    // starts only if the script exits with 0.
    body = "env";
    for (const auto& [name, value] : setup->second) body += " " + name + "=" + terminal::shell_quote::quote_as(value);
    body += " " + terminal::shell_quote::quote_as(unicode::lossy(setup->first));
    if (agent) body += " && " + *agent;
  } else if (agent) {
    // Inserted unquoted, since it is already a command line; quoting it would make it a single
    // word.
    body = *agent;
  } else {
    return std::nullopt;
  }
  return "cd " + terminal::shell_quote::quote_as(unicode::lossy(cwd)) + " && " + body;
}

}  // namespace wexo::host::worktree
