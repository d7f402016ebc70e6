// Remote-install prompts of a route negotiation: the records they carry and the hooks that answer
// them. The client is non-interactive: its hooks deny every install, ignore progress and only
// collect version-mismatch reports.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/flat_variant.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"

namespace wexo::protocol::install {

// The request to install a server build on a remote host.
struct InstallRequest {
  std::string host;
  std::string version;
  std::string_view asset;  // interned: valid for the rest of the process
  std::string source_url;
  std::string remote_path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  bool operator==(const InstallRequest&) const = default;
};

// The stage of a running remote install.
struct InstallDownloading {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // none when the server knows no total
  bool operator==(const InstallDownloading&) const = default;
};
struct InstallUploading {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const InstallUploading&) const = default;
};
struct InstallRestarting : json::UnitVariant {};
struct InstallPhase : FlatVariant<InstallDownloading, InstallUploading, InstallRestarting> {
  using FlatVariant::FlatVariant;
};

// A remote server whose version differs from the one wanted.
struct MismatchedRemoteDaemon {
  std::string host;
  std::string wanted_version;
  std::optional<std::string> running_exe;
  std::optional<std::string> running_version;
  bool operator==(const MismatchedRemoteDaemon&) const = default;
};

// The answer to an install request: two values, so that no caller can flip its meaning.
enum class InstallDecision : std::uint8_t { Approve, Deny };

class InstallConfirm {
 public:
  virtual ~InstallConfirm() = default;
  virtual InstallDecision confirm(const InstallRequest& request) = 0;
};

class InstallProgress {
 public:
  virtual ~InstallProgress() = default;
  virtual void report(const std::string& host, const InstallPhase& phase) = 0;
};

class DenyInstall final : public InstallConfirm {
 public:
  InstallDecision confirm(const InstallRequest&) override { return InstallDecision::Deny; }
};

class SilentProgress final : public InstallProgress {
 public:
  void report(const std::string&, const InstallPhase&) override {}
};

// Mismatch reports collected during route negotiations; one list may be shared by negotiations
// on several threads.
class MismatchList {
 public:
  // Appends each server unless one with the same host is already listed (the first report wins).
  void record(std::vector<MismatchedRemoteDaemon> servers);
  std::vector<MismatchedRemoteDaemon> servers() const;

 private:
  mutable std::mutex mu_;
  std::vector<MismatchedRemoteDaemon> servers_;
};

namespace asset {

inline constexpr std::string_view KNOWN[] = {
    "wexo-server-macos-x86_64",       "wexo-server-macos-aarch64",
    "wexo-server-linux-x86_64-musl",  "wexo-server-linux-aarch64-musl",
    "wexo-server-windows-x86_64.exe", "wexo-server-windows-aarch64.exe",
};

// A text equal to `name` that stays valid for the rest of the process: the built-in constant
// for a known build name, otherwise a copy kept once per distinct name.
std::string_view interned(std::string_view name);

}  // namespace asset

}  // namespace wexo::protocol::install

WEXO_JSON_DECLARE(protocol::install::MismatchedRemoteDaemon);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::protocol::install::MismatchedRemoteDaemon>);
WEXO_JSON_DECLARE(protocol::install::InstallDownloading);
WEXO_JSON_DECLARE(protocol::install::InstallUploading);
WEXO_JSON_DECLARE(protocol::install::InstallPhase);
