// The record schemas of protocol/remote_install.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/remote_install.h"

namespace wexo {

// Every field required; the array form has all four elements.
template <>
inline constexpr auto json::schema<daemon::install::MismatchedRemoteDaemon> =
    json::record<daemon::install::MismatchedRemoteDaemon>(
        "MismatchedRemoteDaemon",
        json::field<&daemon::install::MismatchedRemoteDaemon::host>("host"),
        json::field<&daemon::install::MismatchedRemoteDaemon::wanted_version>("wanted_version"),
        json::field<&daemon::install::MismatchedRemoteDaemon::running_exe>("running_exe"),
        json::field<&daemon::install::MismatchedRemoteDaemon::running_version>("running_version"));

template <>
inline constexpr auto json::schema<daemon::install::InstallDownloading> =
    json::record<daemon::install::InstallDownloading>(
        "Downloading", json::field<&daemon::install::InstallDownloading::done>("done"),
        json::field<&daemon::install::InstallDownloading::total>("total"));

template <>
inline constexpr auto json::schema<daemon::install::InstallUploading> =
    json::record<daemon::install::InstallUploading>(
        "Uploading", json::field<&daemon::install::InstallUploading::done>("done"),
        json::field<&daemon::install::InstallUploading::total>("total"));

template <>
inline constexpr auto json::schema<daemon::install::InstallPhase> =
    json::tagged<daemon::install::InstallPhase>("InstallPhase",
                                                json::struct_variant<daemon::install::InstallDownloading>("downloading"),
                                                json::struct_variant<daemon::install::InstallUploading>("uploading"),
                                                json::unit_variant("restarting", "Restarting"));

}  // namespace wexo
