// Where a server's sockets live. A socket path must stay short enough for a Unix socket address,
// so a path over 100 bytes is replaced by a fixed-length name derived from the configuration
// directory, placed in the runtime directory or the temporary directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::protocol {

inline constexpr std::size_t kSocketPathLimit = 100;
inline constexpr std::string_view kPaneSocketFile = "daemon.sock";

// The environment that chooses the fallback directory, read afresh for every resolution.
struct SocketEnv {
  std::optional<std::string> xdg_runtime_dir;  // XDG_RUNTIME_DIR
  std::optional<std::string> tmpdir;           // TMPDIR
  static SocketEnv current();
};

// 64-bit FNV-1a of the configuration directory's bytes as 16 lower-case hex digits.
std::string socket_hash_hex(std::string_view config_dir_bytes);

// The socket path for `file_name` in `config_dir` when it fits in 100 bytes; otherwise
// "wexo-{hash}{fallback_suffix}" in XDG_RUNTIME_DIR (when set and not empty), else in the
// temporary directory, else (both too long) the runtime-directory candidate anyway.
// The pane socket uses ".sock" as suffix; the control socket "-control.sock".
std::filesystem::path socket_path_in(const std::filesystem::path& config_dir,
                                     std::string_view file_name,
                                     std::string_view fallback_suffix, const SocketEnv& env);

// The pane socket's path for a configuration directory.
std::filesystem::path pane_socket_path_in(const std::filesystem::path& config_dir,
                                          const SocketEnv& env);

}  // namespace wexo::protocol
