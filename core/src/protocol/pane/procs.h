// A pane's process report: its process tree, listening ports, the outcome of the port check and
// the server's view of the pane's session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/flat_variant_ops.h"
#include "base/flat_variant.h"
#include "base/debug.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"

namespace wexo::protocol {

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
  uint8_t depth = 0;  // 0 for the pane's own process, one more per generation below it
  bool foreground = false;
  std::optional<uint64_t> rss;     // bytes
  std::optional<uint64_t> cpu_ns;
  std::optional<uint64_t> started;  // as the server reports it; never interpreted here

  bool operator==(const ProcEntry&) const = default;
};

struct PortEntry {
  uint16_t port = 0;
  uint32_t pid = 0;
  std::string name;
  std::string addr;

  bool operator==(const PortEntry&) const = default;
};

namespace port_probe {
// The check saw every process of the pane.
struct Ok : json::UnitVariant {};
// Some processes belong to another user and their sockets could not be seen.
struct Restricted : json::UnitVariant {};
// The check could not be made; the text says why.
struct Unavailable {
  std::string reason;
  bool operator==(const Unavailable&) const = default;
};
}  // namespace port_probe

// The outcome of the server's port check. On the wire it is adjacently tagged: an object whose
// "state" holds the variant's name and whose "detail" holds the reason of `Unavailable`.
struct PortProbe : FlatVariant<port_probe::Ok, port_probe::Restricted, port_probe::Unavailable> {
  using FlatVariant::FlatVariant;
};

struct PaneContext {
  std::optional<RemoteContext> remote;
  bool local_pty = false;
  std::optional<bool> at_prompt;  // absent when unknown
  bool remote_prompt_seen = false;
  std::optional<bool> bracketed_paste;  // absent when unknown

  bool operator==(const PaneContext&) const = default;
};

struct PaneProcs {
  std::vector<ProcEntry> procs;
  std::vector<PortEntry> ports;
  PortProbe probe;
  std::optional<PaneContext> context;

  bool operator==(const PaneProcs&) const = default;
};

}  // namespace wexo::protocol

namespace wexo::json {

template <>
struct Codec<protocol::PortProbe> {
  static Decoded<protocol::PortProbe> read(Reader& r);
  static Decoded<protocol::PortProbe> from_value(const Value& v);
  static void write(Writer& w, const protocol::PortProbe& v);
};

}  // namespace wexo::json

namespace wexo {

// Ok, Restricted, or Unavailable("reason").
template <>
struct Debug<protocol::PortProbe> {
  static void fmt(DebugFormatter& f, const protocol::PortProbe& p);
};

}  // namespace wexo

WEXO_JSON_DECLARE(protocol::RemoteKind);
WEXO_JSON_DECLARE(protocol::RemoteContext);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::protocol::RemoteContext>);
WEXO_JSON_DECLARE(protocol::ProcEntry);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::protocol::ProcEntry>);
WEXO_JSON_DECLARE(protocol::PortEntry);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::protocol::PortEntry>);
WEXO_JSON_DECLARE(protocol::PaneContext);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::protocol::PaneContext>);
WEXO_JSON_DECLARE(protocol::PaneProcs);
WEXO_FLAT_VARIANT_ALTERNATIVE(wexo::protocol::PaneProcs);
