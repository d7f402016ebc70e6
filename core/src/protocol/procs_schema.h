// The record schemas of protocol/procs.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/procs.h"

namespace wexo::json {

template <>
inline constexpr auto schema<daemon::RemoteKind> = enumeration<daemon::RemoteKind>(
    "RemoteKind",
    choice(daemon::RemoteKind::Ssh, "ssh", "Ssh"),
    choice(daemon::RemoteKind::NativeSsh, "native-ssh", "NativeSsh"),
    choice(daemon::RemoteKind::Wsl, "wsl", "Wsl"));

template <>
inline constexpr auto schema<daemon::RemoteContext> = record<daemon::RemoteContext>(
    "RemoteContext",
    field<&daemon::RemoteContext::kind>("kind"),
    field<&daemon::RemoteContext::argv>("argv"),
    field<&daemon::RemoteContext::target>("target"));

template <>
inline constexpr auto schema<daemon::ProcEntry> = record<daemon::ProcEntry>(
    "ProcEntry",
    field<&daemon::ProcEntry::pid>("pid"),
    field<&daemon::ProcEntry::name>("name"),
    field<&daemon::ProcEntry::depth>("depth"),
    field<&daemon::ProcEntry::foreground>("foreground").defaulted(),
    field<&daemon::ProcEntry::rss>("rss").defaulted().skip_if_empty(),
    field<&daemon::ProcEntry::cpu_ns>("cpu_ns").defaulted().skip_if_empty(),
    field<&daemon::ProcEntry::started>("started").defaulted().skip_if_empty());

template <>
inline constexpr auto schema<daemon::PortEntry> = record<daemon::PortEntry>(
    "PortEntry",
    field<&daemon::PortEntry::port>("port"),
    field<&daemon::PortEntry::pid>("pid"),
    field<&daemon::PortEntry::name>("name"),
    field<&daemon::PortEntry::addr>("addr").defaulted());

// In the array form `remote` must be there (null for none): the flag after it has no default.
template <>
inline constexpr auto schema<daemon::PaneContext> = record<daemon::PaneContext>(
    "PaneContext",
    field<&daemon::PaneContext::remote>("remote").skip_if_empty(),
    field<&daemon::PaneContext::local_pty>("local_pty"),
    field<&daemon::PaneContext::at_prompt>("at_prompt").defaulted().skip_if_empty(),
    field<&daemon::PaneContext::remote_prompt_seen>("remote_prompt_seen"),
    field<&daemon::PaneContext::bracketed_paste>("bracketed_paste").defaulted().skip_if_empty());

template <>
inline constexpr auto schema<daemon::PaneProcs> = record<daemon::PaneProcs>(
    "PaneProcs",
    field<&daemon::PaneProcs::procs>("procs"),
    field<&daemon::PaneProcs::ports>("ports"),
    field<&daemon::PaneProcs::probe>("probe").defaulted(),
    field<&daemon::PaneProcs::context>("context").defaulted().skip_if_empty());

}  // namespace wexo::json
