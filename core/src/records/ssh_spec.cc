#include "records/ssh_spec.h"

#include "json/record.h"

WEXO_JSON_DEFINE(daemon::SshForwardRule);
WEXO_JSON_DEFINE(daemon::SshAlgorithms);
WEXO_JSON_DEFINE(daemon::NativeSshSpec);

namespace wexo::daemon {

void debug_password(DebugFormatter& f, const std::optional<std::string>& password) {
  if (!password) {
    f.write("None");
    return;
  }
  f.debug_tuple("Some").field(std::string("<redacted>")).finish();
}

void debug_passphrases(DebugFormatter& f, const std::optional<std::map<std::string, std::string>>& map) {
  if (!map) {
    f.write("None");
    return;
  }
  f.debug_tuple("Some").field(map->size()).finish();
}

}  // namespace wexo::daemon
