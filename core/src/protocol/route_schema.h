// The record schemas of protocol/route.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/route.h"

namespace wexo {

// The "Wsl" here is only the record's own name. The tag that selects this record inside a target
// is the lowercase "wsl" given in the RouteTarget schema below, so changing one does not change
// the other.
template <>
inline constexpr auto json::schema<daemon::RouteWsl> = json::record<daemon::RouteWsl>(
    "Wsl", json::field<&daemon::RouteWsl::distro>("distro"));

// Neither field is marked defaulted, so a target of this kind has to carry args even when the
// program takes none. The order counts too: in the array form program is first and args second.
template <>
inline constexpr auto json::schema<daemon::RouteLocalStdio> = json::record<daemon::RouteLocalStdio>(
    "LocalStdio", json::field<&daemon::RouteLocalStdio::program>("program"),
    json::field<&daemon::RouteLocalStdio::args>("args"));

// The "ssh" entry names no C++ type, unlike the two struct variants, so its payload type has to
// come from RouteTarget itself. Keep the entries in the order of RouteTarget's alternatives when
// one is added or moved.
template <>
inline constexpr auto json::schema<daemon::RouteTarget> =
    json::tagged<daemon::RouteTarget>("RouteTarget", json::newtype_variant("ssh", "Ssh"),
                                      json::struct_variant<daemon::RouteWsl>("wsl"),
                                      json::struct_variant<daemon::RouteLocalStdio>("local_stdio"));

// Each choice ties an enumerator to its lowercase text and its C++ name. A new channel needs a
// choice here as well, or the table has no text for it.
template <>
inline constexpr auto json::schema<daemon::RouteChannel> = json::enumeration<daemon::RouteChannel>(
    "RouteChannel", json::choice(daemon::RouteChannel::Control, "control", "Control"),
    json::choice(daemon::RouteChannel::Pane, "pane", "Pane"));

// Two-word actions are spelled with an underscore, as in "restart_server", while the SFTP
// operations use hyphens, as in "create-file". The spelling is part of the format, so both ends
// must change together.
template <>
inline constexpr auto json::schema<daemon::RouteAction> = json::enumeration<daemon::RouteAction>(
    "RouteAction", json::choice(daemon::RouteAction::Forward, "forward", "Forward"),
    json::choice(daemon::RouteAction::RestartServer, "restart_server", "RestartServer"),
    json::choice(daemon::RouteAction::ReplaceServer, "replace_server", "ReplaceServer"),
    json::choice(daemon::RouteAction::UpdateServer, "update_server", "UpdateServer"));

// No field is marked defaulted here, in contrast to RouteAck at the end. The target is a nested
// tagged value, and channel and action go through the enumerations above.
template <>
inline constexpr auto json::schema<daemon::RouteHeader> = json::record<daemon::RouteHeader>(
    "RouteHeader", json::field<&daemon::RouteHeader::target>("target"),
    json::field<&daemon::RouteHeader::server_command>("server_command"),
    json::field<&daemon::RouteHeader::channel>("channel"),
    json::field<&daemon::RouteHeader::action>("action"));

// This record travels nested under "request" in the install prompt. In the array form a field is
// known by its place, so one inserted in the middle would shift those after it.
template <>
inline constexpr auto json::schema<daemon::InstallRequestWire> =
    json::record<daemon::InstallRequestWire>(
        "InstallRequestWire", json::field<&daemon::InstallRequestWire::host>("host"),
        json::field<&daemon::InstallRequestWire::version>("version"),
        json::field<&daemon::InstallRequestWire::asset>("asset"),
        json::field<&daemon::InstallRequestWire::source_url>("source_url"),
        json::field<&daemon::InstallRequestWire::remote_path>("remote_path"),
        json::field<&daemon::InstallRequestWire::size_bytes>("size_bytes"),
        json::field<&daemon::InstallRequestWire::sha256>("sha256"));

// The request_id is also a field of AuthRouteReply, which lets an answer be matched to the prompt
// it belongs to.
template <>
inline constexpr auto json::schema<daemon::AuthRoutePrompt> = json::record<daemon::AuthRoutePrompt>(
    "Auth", json::field<&daemon::AuthRoutePrompt::request_id>("request_id"),
    json::field<&daemon::AuthRoutePrompt::prompt>("prompt"));

// The install details stay in their own nested record and are not flattened beside request_id. The
// answer, InstallRouteReply, repeats only the id and adds the decision.
template <>
inline constexpr auto json::schema<daemon::InstallRoutePrompt> =
    json::record<daemon::InstallRoutePrompt>(
        "Install", json::field<&daemon::InstallRoutePrompt::request_id>("request_id"),
        json::field<&daemon::InstallRoutePrompt::request>("request"));

// There is no request_id, and RouteReply has no "mismatch" entry, so this prompt cannot be
// answered through that type.
template <>
inline constexpr auto json::schema<daemon::MismatchRoutePrompt> =
    json::record<daemon::MismatchRoutePrompt>(
        "Mismatch", json::field<&daemon::MismatchRoutePrompt::daemons>("daemons"));

// This is a report and not a question: it carries no request_id and has no counterpart in
// RouteReply.
template <>
inline constexpr auto json::schema<daemon::InstallProgressRoutePrompt> =
    json::record<daemon::InstallProgressRoutePrompt>(
        "InstallProgress", json::field<&daemon::InstallProgressRoutePrompt::host>("host"),
        json::field<&daemon::InstallProgressRoutePrompt::phase>("phase"));

// Of these four tags only "auth" and "install" also exist in RouteReply. A new prompt that expects
// an answer needs an entry in both.
template <>
inline constexpr auto json::schema<daemon::RoutePrompt> = json::tagged<daemon::RoutePrompt>(
    "RoutePrompt", json::struct_variant<daemon::AuthRoutePrompt>("auth"), json::struct_variant<daemon::InstallRoutePrompt>("install"),
    json::struct_variant<daemon::MismatchRoutePrompt>("mismatch"), json::struct_variant<daemon::InstallProgressRoutePrompt>("install_progress"));

// The record name "Auth" is shared with AuthRoutePrompt. The two belong to different tagged types,
// so the name alone does not tell a prompt from a reply.
template <>
inline constexpr auto json::schema<daemon::AuthRouteReply> = json::record<daemon::AuthRouteReply>(
    "Auth", json::field<&daemon::AuthRouteReply::request_id>("request_id"),
    json::field<&daemon::AuthRouteReply::response>("response"));

// The approve field is not defaulted, so a refusal has to be sent as an explicit false and is not
// inferred from a missing field.
template <>
inline constexpr auto json::schema<daemon::InstallRouteReply> =
    json::record<daemon::InstallRouteReply>(
        "Install", json::field<&daemon::InstallRouteReply::request_id>("request_id"),
        json::field<&daemon::InstallRouteReply::approve>("approve"));

// The tags repeat those of the prompts being answered, so the enclosing type, not the tag, says
// which direction a message belongs to.
template <>
inline constexpr auto json::schema<daemon::RouteReply> = json::tagged<daemon::RouteReply>(
    "RouteReply", json::struct_variant<daemon::AuthRouteReply>("auth"), json::struct_variant<daemon::InstallRouteReply>("install"));

// Only ok is required; the optional fields may also be left off the end of the array form.
template <>
inline constexpr auto json::schema<daemon::RouteAck> = json::record<daemon::RouteAck>(
    "RouteAck", json::field<&daemon::RouteAck::ok>("ok"),
    json::field<&daemon::RouteAck::link>("link").defaulted(),
    json::field<&daemon::RouteAck::action>("action").defaulted(),
    json::field<&daemon::RouteAck::error>("error").defaulted());

}  // namespace wexo
