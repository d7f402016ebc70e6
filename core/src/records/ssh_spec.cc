#include "records/ssh_spec.h"

#include "json/record.h"

WEXO_JSON_DEFINE(records::SshForwardRule);
WEXO_JSON_DEFINE(records::SshAlgorithms);
WEXO_JSON_DEFINE(records::NativeSshSpec);

namespace wexo::records {

// Compared here once, not inline in every file that compares a message carrying a spec.
bool NativeSshSpec::operator==(const NativeSshSpec&) const = default;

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

}  // namespace wexo::records

WEXO_BOX_DEFINE(records::NativeSshSpec);
