// The local host's past-session operation.
#include "host/history/history.h"
#include "host/local_host.h"

namespace wexo::host {

std::vector<records::PastSession> LocalHost::agent_sessions(const std::vector<Path>& known_dirs) {
  auto roots = history::Roots::local();
  if (!roots) return {};
  return history::scan(*roots, known_dirs);
}

}  // namespace wexo::host
