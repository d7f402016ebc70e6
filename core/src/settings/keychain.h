// A reference to a secret in the user's credential store. Only the reference lives here: this
// program never reads, stores or writes the secret itself.
#pragma once

#include <cstdint>
#include <string>

#include "json/declare.h"
#include "json/schema.h"
#include "settings/lenient.h"

namespace wexo::settings {

enum class CredentialKind : uint8_t { Password, KeyPassphrase };

struct CredentialRef {
  CredentialKind kind = CredentialKind::Password;
  std::string account;  // the entry's name in the credential store

  bool operator==(const CredentialRef&) const = default;
};

}  // namespace wexo::settings

namespace wexo::json {

template <>
inline constexpr auto schema<settings::CredentialKind> = enumeration<settings::CredentialKind>(
    "CredentialKind", choice(settings::CredentialKind::Password, "password", "Password"),
    choice(settings::CredentialKind::KeyPassphrase, "key-passphrase", "KeyPassphrase"));

template <>
inline constexpr auto schema<settings::CredentialRef> =
    record<settings::CredentialRef>("CredentialRef", field<&settings::CredentialRef::kind>("kind").defaulted(),
                                field<&settings::CredentialRef::account>("account").defaulted());

}  // namespace wexo::json

WEXO_LENIENT_ENUM_DECLARE(settings::CredentialKind, settings::CredentialKind::Password);
WEXO_JSON_DECLARE(settings::CredentialRef);
