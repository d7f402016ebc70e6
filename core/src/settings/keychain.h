// A reference to a secret in the user's credential store. Only the reference lives here: this
// program never reads, stores or writes the secret itself.
#pragma once

#include <cstdint>
#include <string>

#include "json/declare.h"
#include "json/schema.h"
#include "settings/lenient.h"

namespace wexo::core {

enum class CredentialKind : uint8_t { Password, KeyPassphrase };

struct CredentialRef {
  CredentialKind kind = CredentialKind::Password;
  std::string account;  // the entry's name in the credential store

  bool operator==(const CredentialRef&) const = default;
};

}  // namespace wexo::core

namespace wexo::json {

template <>
inline constexpr auto schema<core::CredentialKind> = enumeration<core::CredentialKind>(
    "CredentialKind", choice(core::CredentialKind::Password, "password", "Password"),
    choice(core::CredentialKind::KeyPassphrase, "key-passphrase", "KeyPassphrase"));

template <>
inline constexpr auto schema<core::CredentialRef> =
    record<core::CredentialRef>("CredentialRef", field<&core::CredentialRef::kind>("kind").defaulted(),
                                field<&core::CredentialRef::account>("account").defaulted());

}  // namespace wexo::json

WEXO_LENIENT_ENUM_DECLARE(core::CredentialKind, core::CredentialKind::Password);
WEXO_JSON_DECLARE(core::CredentialRef);
