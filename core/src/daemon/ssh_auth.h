// SSH authentication prompts that the server sends while it opens a connection, and the client's
// answers to them. The client only reads prompts and only writes answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wexo::daemon {

// One question of a keyboard-interactive challenge.
struct KiPrompt {
  std::string text;
  bool echo = false;  // whether the typed answer may be shown

  bool operator==(const KiPrompt&) const = default;
};

struct AuthPromptKind {
  struct Password {
    std::string user;
    std::string host;
    bool operator==(const Password&) const = default;
  };
  struct KeyPassphrase {
    std::string key_path;
    std::string comment;
    bool rejected = false;
    bool operator==(const KeyPassphrase&) const = default;
  };
  struct KeyboardInteractive {
    std::string name;
    std::string instructions;
    std::vector<KiPrompt> prompts;
    bool stored_rejected = false;
    bool operator==(const KeyboardInteractive&) const = default;
  };
  struct HostKeyUnknown {
    std::string host;
    uint16_t port = 0;
    std::string algorithm;
    std::string fingerprint_sha256;
    std::optional<std::string> previously_known_as;
    bool operator==(const HostKeyUnknown&) const = default;
  };
  struct HostKeyChanged {
    std::string host;
    uint16_t port = 0;
    std::string algorithm;
    std::string fingerprint_sha256;
    std::string old_fingerprint_sha256;
    bool operator==(const HostKeyChanged&) const = default;
  };
  struct Banner {
    std::string text;
    bool operator==(const Banner&) const = default;
  };
  std::variant<Password, KeyPassphrase, KeyboardInteractive, HostKeyUnknown, HostKeyChanged, Banner>
      value;

  bool operator==(const AuthPromptKind&) const = default;
};

struct AuthResponse {
  // A password or a key passphrase.
  struct Secret {
    std::string secret;
    bool operator==(const Secret&) const = default;
  };
  // One answer per prompt of a keyboard-interactive challenge, in the prompts' order.
  struct Secrets {
    std::vector<std::string> secrets;
    bool operator==(const Secrets&) const = default;
  };
  struct HostKeyDecision {
    bool accept = false;
    bool remember = false;
    bool operator==(const HostKeyDecision&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  std::variant<Secret, Secrets, HostKeyDecision, Cancelled> value;

  bool operator==(const AuthResponse&) const = default;
};

}  // namespace wexo::daemon
