/*
 * Defines the JSON codecs of credential references; an unknown kind reads as Password.
 */
#include "settings/keychain.h"

#include "json/record.h"
#include "settings/lenient_codec_internal.h"

WEXO_LENIENT_ENUM_DEFINE(settings::CredentialKind);
WEXO_JSON_DEFINE(settings::CredentialRef);
