// The record schemas of protocol/pane/procs.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/pane/procs.h"

namespace wexo::json {

template <>
inline constexpr auto schema<protocol::RemoteKind> = enumeration<protocol::RemoteKind>(
    "RemoteKind",
    choice(protocol::RemoteKind::Ssh, "ssh", "Ssh"),
    choice(protocol::RemoteKind::NativeSsh, "native-ssh", "NativeSsh"),
    choice(protocol::RemoteKind::Wsl, "wsl", "Wsl"));

template <>
inline constexpr auto schema<protocol::RemoteContext> = record<protocol::RemoteContext>(
    "RemoteContext",
    field<&protocol::RemoteContext::kind>("kind"),
    field<&protocol::RemoteContext::argv>("argv"),
    field<&protocol::RemoteContext::target>("target"));

template <>
inline constexpr auto schema<protocol::ProcEntry> = record<protocol::ProcEntry>(
    "ProcEntry",
    field<&protocol::ProcEntry::pid>("pid"),
    field<&protocol::ProcEntry::name>("name"),
    field<&protocol::ProcEntry::depth>("depth"),
    field<&protocol::ProcEntry::foreground>("foreground").defaulted(),
    field<&protocol::ProcEntry::rss>("rss").defaulted().skip_if_empty(),
    field<&protocol::ProcEntry::cpu_ns>("cpu_ns").defaulted().skip_if_empty(),
    field<&protocol::ProcEntry::started>("started").defaulted().skip_if_empty());

template <>
inline constexpr auto schema<protocol::PortEntry> = record<protocol::PortEntry>(
    "PortEntry",
    field<&protocol::PortEntry::port>("port"),
    field<&protocol::PortEntry::pid>("pid"),
    field<&protocol::PortEntry::name>("name"),
    field<&protocol::PortEntry::addr>("addr").defaulted());

// In the array form `remote` must be there (null for none): the flag after it has no default.
template <>
inline constexpr auto schema<protocol::PaneContext> = record<protocol::PaneContext>(
    "PaneContext",
    field<&protocol::PaneContext::remote>("remote").skip_if_empty(),
    field<&protocol::PaneContext::local_pty>("local_pty"),
    field<&protocol::PaneContext::at_prompt>("at_prompt").defaulted().skip_if_empty(),
    field<&protocol::PaneContext::remote_prompt_seen>("remote_prompt_seen"),
    field<&protocol::PaneContext::bracketed_paste>("bracketed_paste").defaulted().skip_if_empty());

template <>
inline constexpr auto schema<protocol::PaneProcs> = record<protocol::PaneProcs>(
    "PaneProcs",
    field<&protocol::PaneProcs::procs>("procs"),
    field<&protocol::PaneProcs::ports>("ports"),
    field<&protocol::PaneProcs::probe>("probe").defaulted(),
    field<&protocol::PaneProcs::context>("context").defaulted().skip_if_empty());

}  // namespace wexo::json
