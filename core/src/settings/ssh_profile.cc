#include "settings/ssh_profile.h"

#include "json/uuid_codec.h"
#include "json/record.h"
#include "settings/lenient_codec.h"

WEXO_JSON_DEFINE(core::HostPort);
WEXO_LENIENT_ENUM_DEFINE(core::ForwardKind);
WEXO_JSON_DEFINE(core::ForwardRule);
WEXO_LENIENT_ENUM_DEFINE(core::AuthMode);
WEXO_JSON_DEFINE(core::Algorithms);
WEXO_JSON_DEFINE(core::SshProfile);
