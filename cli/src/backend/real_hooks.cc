// The one question the backend answers without a server: the state of an agent's status hooks.
#include <optional>
#include <utility>

#include "agents/hook_agent.h"
#include "agents/hooks.h"
#include "backend/real.h"
#include "gui.h"
#include "host/local_host.h"

namespace wexo::cli {

// Hook files are read on this machine only, and only for an installed desktop application.
std::optional<agents::HooksState> RealBackend::agent_hooks_state(agents::HookAgent agent) {
  if (machine_) return std::nullopt;
  auto exe = gui::find_executable();
  if (!exe) return std::nullopt;
  auto target = agents::HookTarget::local_for_exe(host::LocalHost::make(), std::move(*exe));
  if (!target) return std::nullopt;
  return agents::hooks_state(*target, agent);
}

}  // namespace wexo::cli
