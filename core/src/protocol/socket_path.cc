/*
 * Resolves the path of a server's socket: inside the configuration directory when that is short
 * enough, else a hashed name in a runtime or temporary directory. SocketEnv::current takes a
 * snapshot of two environment variables and the resolving functions look only at that snapshot, so
 * equal inputs give equal paths. Two processes meet at the same fallback socket only if they spell
 * the configuration directory alike and choose the same base directory.
 */
#include "protocol/socket_path.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/fnv.h"

namespace wexo::protocol {
namespace {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty comes back as an empty string, not as nullopt; socket_path_in
  // has to test for both.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool fits(const std::filesystem::path& p) { return p.native().size() <= kSocketPathLimit; }

}  // namespace

SocketEnv SocketEnv::current() { return {env_var("XDG_RUNTIME_DIR"), env_var("TMPDIR")}; }

std::string socket_hash_hex(std::string_view bytes) {
  return fmt::format("{:016x}", fnv1a64(bytes));
}

std::filesystem::path socket_path_in(const std::filesystem::path& config_dir,
                                     std::string_view file_name,
                                     std::string_view fallback_suffix, const SocketEnv& env) {
  std::filesystem::path direct = config_dir / file_name;
  if (fits(direct)) return direct;

  // The hash covers the directory alone, so the suffix is what keeps two sockets of one directory
  // apart. With ".sock" the name has 5 + 16 + 5 = 26 bytes, leaving 73 for the base directory and
  // one for the slash.
  const std::string name =
      fmt::format("wexo-{}{}", socket_hash_hex(config_dir.native()), fallback_suffix);
  // An empty TMPDIR counts as unset like an empty XDG_RUNTIME_DIR: a relative socket path would
  // depend on each process's working directory, so client and server could disagree.
  const std::filesystem::path tmp =
      env.tmpdir && !env.tmpdir->empty() ? std::filesystem::path(*env.tmpdir) : "/tmp";
  const std::filesystem::path base = env.xdg_runtime_dir && !env.xdg_runtime_dir->empty()
                                         ? std::filesystem::path(*env.xdg_runtime_dir)
                                         : tmp;
  std::filesystem::path runtime_candidate = base / name;
  if (fits(runtime_candidate)) return runtime_candidate;
  // Without XDG_RUNTIME_DIR the base already was tmp, so this is the same path and fails again.
  std::filesystem::path tmp_candidate = tmp / name;
  if (fits(tmp_candidate)) return tmp_candidate;
  return runtime_candidate;
}

std::filesystem::path pane_socket_path_in(const std::filesystem::path& config_dir,
                                          const SocketEnv& env) {
  return socket_path_in(config_dir, kPaneSocketFile, ".sock", env);
}

}  // namespace wexo::protocol
