// A reference to a secret in the user's credential store. Only the reference lives here: this
// program never reads, stores or writes the secret itself.
#pragma once

#include <cstdint>
#include <string>

namespace wexo::core {

enum class CredentialKind : uint8_t { Password, KeyPassphrase };

struct CredentialRef {
  CredentialKind kind = CredentialKind::Password;
  std::string account;  // the entry's name in the credential store

  bool operator==(const CredentialRef&) const = default;
};

}  // namespace wexo::core
