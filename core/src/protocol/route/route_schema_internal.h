// The record schemas of protocol/route/route.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/route/route.h"

namespace wexo {

// "Wsl" labels the record; the key on the wire comes from the RouteTarget schema. A distro d1 is
// written as {"wsl":{"distro":"d1"}}.
template <>
inline constexpr auto json::schema<protocol::RouteWsl> = json::record<protocol::RouteWsl>(
    "Wsl", json::field<&protocol::RouteWsl::distro>("distro"));

// args is neither defaulted nor skipped when empty, so a program without arguments still carries
// "args":[].
template <>
inline constexpr auto json::schema<protocol::RouteLocalStdio> = json::record<protocol::RouteLocalStdio>(
    "LocalStdio", json::field<&protocol::RouteLocalStdio::program>("program"),
    json::field<&protocol::RouteLocalStdio::args>("args"));

// The variants stand in the order of RouteTarget's alternatives. The ssh value is the spec itself,
// while the other two use the record schemas above; an explicit specialization has to be declared
// before its first use, so keep those records ahead of this one.
template <>
inline constexpr auto json::schema<protocol::RouteTarget> =
    json::tagged<protocol::RouteTarget>("RouteTarget", json::newtype_variant<records::NativeSshSpec>("ssh", "Ssh"),
                                      json::struct_variant<protocol::RouteWsl>("wsl"),
                                      json::struct_variant<protocol::RouteLocalStdio>("local_stdio"));

// The lower-case text is what the peer sees: renaming an enumerator leaves the protocol alone,
// changing "pane" does not.
template <>
inline constexpr auto json::schema<protocol::RouteChannel> = json::enumeration<protocol::RouteChannel>(
    "RouteChannel", json::choice(protocol::RouteChannel::Control, "control", "Control"),
    json::choice(protocol::RouteChannel::Pane, "pane", "Pane"));

// This schema serves both the action in the request and the optional one in the acknowledgement,
// so a change to a wire text affects both directions.
template <>
inline constexpr auto json::schema<protocol::RouteAction> = json::enumeration<protocol::RouteAction>(
    "RouteAction", json::choice(protocol::RouteAction::Forward, "forward", "Forward"),
    json::choice(protocol::RouteAction::RestartServer, "restart_server", "RestartServer"),
    json::choice(protocol::RouteAction::ReplaceServer, "replace_server", "ReplaceServer"),
    json::choice(protocol::RouteAction::UpdateServer, "update_server", "UpdateServer"));

// server_command has no skip_if_empty, so an unset one is still written, as null, between target
// and channel.
template <>
inline constexpr auto json::schema<protocol::RouteHeader> = json::record<protocol::RouteHeader>(
    "RouteHeader", json::field<&protocol::RouteHeader::target>("target"),
    json::field<&protocol::RouteHeader::server_command>("server_command"),
    json::field<&protocol::RouteHeader::channel>("channel"),
    json::field<&protocol::RouteHeader::action>("action"));

// Describes the wire record, which owns its asset text; the request handed to the confirm hook is
// built from it afterwards by into_request. No field is defaulted, so a missing size_bytes is an
// error and not 0.
template <>
inline constexpr auto json::schema<protocol::InstallRequestWire> =
    json::record<protocol::InstallRequestWire>(
        "InstallRequestWire", json::field<&protocol::InstallRequestWire::host>("host"),
        json::field<&protocol::InstallRequestWire::version>("version"),
        json::field<&protocol::InstallRequestWire::asset>("asset"),
        json::field<&protocol::InstallRequestWire::source_url>("source_url"),
        json::field<&protocol::InstallRequestWire::remote_path>("remote_path"),
        json::field<&protocol::InstallRequestWire::size_bytes>("size_bytes"),
        json::field<&protocol::InstallRequestWire::sha256>("sha256"));

// request_id is required: the struct's initial 0 never stands in for a missing id, which the reply
// would otherwise send back.
template <>
inline constexpr auto json::schema<protocol::AuthRoutePrompt> = json::record<protocol::AuthRoutePrompt>(
    "Auth", json::field<&protocol::AuthRoutePrompt::request_id>("request_id"),
    json::field<&protocol::AuthRoutePrompt::prompt>("prompt"));

template <>
inline constexpr auto json::schema<protocol::InstallRoutePrompt> =
    json::record<protocol::InstallRoutePrompt>(
        "Install", json::field<&protocol::InstallRoutePrompt::request_id>("request_id"),
        json::field<&protocol::InstallRoutePrompt::request>("request"));

// Has no request_id because this prompt gets no reply.
template <>
inline constexpr auto json::schema<protocol::MismatchRoutePrompt> =
    json::record<protocol::MismatchRoutePrompt>(
        "Mismatch", json::field<&protocol::MismatchRoutePrompt::daemons>("daemons"));

// phase is tagged in turn, so keys nest:
// {"install_progress":{"host":"h","phase":{"downloading":{"done":5,"total":10}}}}.
template <>
inline constexpr auto json::schema<protocol::InstallProgressRoutePrompt> =
    json::record<protocol::InstallProgressRoutePrompt>(
        "InstallProgress", json::field<&protocol::InstallProgressRoutePrompt::host>("host"),
        json::field<&protocol::InstallProgressRoutePrompt::phase>("phase"));

// A prompt under a key other than these four fails to decode, and negotiate then returns that
// error instead of reading on.
template <>
inline constexpr auto json::schema<protocol::RoutePrompt> = json::tagged<protocol::RoutePrompt>(
    "RoutePrompt", json::struct_variant<protocol::AuthRoutePrompt>("auth"), json::struct_variant<protocol::InstallRoutePrompt>("install"),
    json::struct_variant<protocol::MismatchRoutePrompt>("mismatch"), json::struct_variant<protocol::InstallProgressRoutePrompt>("install_progress"));

template <>
inline constexpr auto json::schema<protocol::AuthRouteReply> = json::record<protocol::AuthRouteReply>(
    "Auth", json::field<&protocol::AuthRouteReply::request_id>("request_id"),
    json::field<&protocol::AuthRouteReply::response>("response"));

// The decision travels as a plain bool that is true just for Approve: denying request 7 gives
// {"install":{"request_id":7,"approve":false}}.
template <>
inline constexpr auto json::schema<protocol::InstallRouteReply> =
    json::record<protocol::InstallRouteReply>(
        "Install", json::field<&protocol::InstallRouteReply::request_id>("request_id"),
        json::field<&protocol::InstallRouteReply::approve>("approve"));

// The keys repeat those of the two prompts that expect an answer. Prompt and reply are told apart
// by the frame kind, 52 against 53, not by the JSON.
template <>
inline constexpr auto json::schema<protocol::RouteReply> = json::tagged<protocol::RouteReply>(
    "RouteReply", json::struct_variant<protocol::AuthRouteReply>("auth"), json::struct_variant<protocol::InstallRouteReply>("install"));

// Only ok is required; the optional fields may also be left off the end of the array form.
template <>
inline constexpr auto json::schema<protocol::RouteAck> = json::record<protocol::RouteAck>(
    "RouteAck", json::field<&protocol::RouteAck::ok>("ok"),
    json::field<&protocol::RouteAck::link>("link").defaulted(),
    json::field<&protocol::RouteAck::action>("action").defaulted(),
    json::field<&protocol::RouteAck::error>("error").defaulted());

}  // namespace wexo
