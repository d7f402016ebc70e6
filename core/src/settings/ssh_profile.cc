/*
 * Holds the defining half of the JSON declarations made in the profile header, one macro line per
 * declared type.
 */
#include "settings/ssh_profile.h"

#include "json/uuid_codec.h"
#include "json/record.h"
#include "settings/lenient_codec_internal.h"

WEXO_JSON_DEFINE(settings::HostPort);
WEXO_LENIENT_ENUM_DEFINE(settings::ForwardKind);
WEXO_JSON_DEFINE(settings::ForwardRule);
WEXO_LENIENT_ENUM_DEFINE(settings::AuthMode);
WEXO_JSON_DEFINE(settings::Algorithms);
WEXO_JSON_DEFINE(settings::SshProfile);
