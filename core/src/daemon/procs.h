// A pane's process report: its process tree, listening ports, the outcome of the port check and
// the server's view of the pane's session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wexo::daemon {

enum class RemoteKind : uint8_t { Ssh, NativeSsh, Wsl };

// The remote session that a pane runs.
struct RemoteContext {
  RemoteKind kind = RemoteKind::Ssh;
  std::vector<std::string> argv;
  std::string target;

  bool operator==(const RemoteContext&) const = default;
};

struct ProcEntry {
  uint32_t pid = 0;
  std::string name;
  uint8_t depth = 0;  // 0 for the pane's own process
  bool foreground = false;
  std::optional<uint64_t> rss;
  std::optional<uint64_t> cpu_ns;
  std::optional<uint64_t> started;

  bool operator==(const ProcEntry&) const = default;
};

struct PortEntry {
  uint16_t port = 0;
  uint32_t pid = 0;
  std::string name;
  std::string addr;

  bool operator==(const PortEntry&) const = default;
};

// Whether the server's port check saw every process of the pane.
struct PortProbe {
  struct Ok {
    bool operator==(const Ok&) const = default;
  };
  // Some processes belong to another user and their sockets could not be seen.
  struct Restricted {
    bool operator==(const Restricted&) const = default;
  };
  struct Unavailable {
    std::string reason;
    bool operator==(const Unavailable&) const = default;
  };
  std::variant<Ok, Restricted, Unavailable> value;

  bool operator==(const PortProbe&) const = default;
};

struct PaneContext {
  std::optional<RemoteContext> remote;
  bool local_pty = false;
  std::optional<bool> at_prompt;  // absent when unknown
  bool remote_prompt_seen = false;
  std::optional<bool> bracketed_paste;

  bool operator==(const PaneContext&) const = default;
};

struct PaneProcs {
  std::vector<ProcEntry> procs;
  std::vector<PortEntry> ports;
  PortProbe probe;
  std::optional<PaneContext> context;

  bool operator==(const PaneProcs&) const = default;
};

}  // namespace wexo::daemon
