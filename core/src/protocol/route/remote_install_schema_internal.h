// The record schemas of protocol/route/remote_install.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/route/remote_install.h"

namespace wexo {

// Every field required; the array form has all four elements.
template <>
inline constexpr auto json::schema<protocol::install::MismatchedRemoteDaemon> =
    json::record<protocol::install::MismatchedRemoteDaemon>(
        "MismatchedRemoteDaemon",
        json::field<&protocol::install::MismatchedRemoteDaemon::host>("host"),
        json::field<&protocol::install::MismatchedRemoteDaemon::wanted_version>("wanted_version"),
        json::field<&protocol::install::MismatchedRemoteDaemon::running_exe>("running_exe"),
        json::field<&protocol::install::MismatchedRemoteDaemon::running_version>("running_version"));

template <>
inline constexpr auto json::schema<protocol::install::InstallDownloading> =
    json::record<protocol::install::InstallDownloading>(
        "Downloading", json::field<&protocol::install::InstallDownloading::done>("done"),
        json::field<&protocol::install::InstallDownloading::total>("total"));

template <>
inline constexpr auto json::schema<protocol::install::InstallUploading> =
    json::record<protocol::install::InstallUploading>(
        "Uploading", json::field<&protocol::install::InstallUploading::done>("done"),
        json::field<&protocol::install::InstallUploading::total>("total"));

template <>
inline constexpr auto json::schema<protocol::install::InstallPhase> =
    json::tagged<protocol::install::InstallPhase>("InstallPhase",
                                                json::struct_variant<protocol::install::InstallDownloading>("downloading"),
                                                json::struct_variant<protocol::install::InstallUploading>("uploading"),
                                                json::unit_variant<protocol::install::InstallRestarting>("restarting", "Restarting"));

}  // namespace wexo
