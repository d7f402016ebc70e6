// SSH authentication prompts that the server sends while it opens a connection, and the client's
// answers to them. The client only reads prompts and only writes answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/flat_variant.h"
#include "base/debug.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"

namespace wexo::protocol {

// One question of a keyboard-interactive challenge.
struct KiPrompt {
  std::string text;
  bool echo = false;  // whether the typed answer may be shown

  bool operator==(const KiPrompt&) const = default;
};

namespace auth_prompt {
struct Password {
  std::string user;
  std::string host;
  bool operator==(const Password&) const = default;
};
struct KeyPassphrase {
  std::string key_path;
  std::string comment;
  bool rejected = false;  // a passphrase for this key was refused
  bool operator==(const KeyPassphrase&) const = default;
};
struct KeyboardInteractive {
  std::string name;
  std::string instructions;
  std::vector<KiPrompt> prompts;
  bool stored_rejected = false;  // stored answers were refused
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
}  // namespace auth_prompt

// What the server needs from a person to go on authenticating.
struct AuthPromptKind
    : FlatVariant<auth_prompt::Password, auth_prompt::KeyPassphrase, auth_prompt::KeyboardInteractive,
                   auth_prompt::HostKeyUnknown, auth_prompt::HostKeyChanged, auth_prompt::Banner> {
  using FlatVariant::FlatVariant;
};

namespace auth_response {
// The decision on an unknown or changed host key.
struct HostKeyDecision {
  bool accept = false;
  bool remember = false;
  bool operator==(const HostKeyDecision&) const = default;
};
struct Cancelled : json::UnitVariant {};
}  // namespace auth_response

// The answer to a prompt: a secret (password or passphrase), one secret per keyboard-interactive
// prompt in their order, a host-key decision, or cancelled. Its debug text hides the secrets.
struct AuthResponse : FlatVariant<std::string, std::vector<std::string>, auth_response::HostKeyDecision,
                                   auth_response::Cancelled> {
  using FlatVariant::FlatVariant;

  static AuthResponse secret(std::string s) { return AuthResponse(std::in_place_index<0>, std::move(s)); }
  static AuthResponse secrets(std::vector<std::string> s) {
    return AuthResponse(std::in_place_index<1>, std::move(s));
  }
};

}  // namespace wexo::protocol

WEXO_JSON_DECLARE(protocol::KiPrompt);
WEXO_JSON_DECLARE(protocol::auth_prompt::Password);
WEXO_JSON_DECLARE(protocol::auth_prompt::KeyPassphrase);
WEXO_JSON_DECLARE(protocol::auth_prompt::KeyboardInteractive);
WEXO_JSON_DECLARE(protocol::auth_prompt::HostKeyUnknown);
WEXO_JSON_DECLARE(protocol::auth_prompt::HostKeyChanged);
WEXO_JSON_DECLARE(protocol::auth_prompt::Banner);
WEXO_JSON_DECLARE(protocol::AuthPromptKind);
WEXO_JSON_DECLARE(protocol::auth_response::HostKeyDecision);
// Its debug text hides the secrets: Secret("<redacted>"), Secrets(["<redacted>", ...]) with one
// entry per answer, and the other variants as usual.
WEXO_JSON_DECLARE(protocol::AuthResponse);
