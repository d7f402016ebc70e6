// The inspection of the agents' hook files on any file contents: the first byte picks the agent,
// the rest is the file it reads (JSON settings and hook files, TOML configurations, the files
// the desktop application writes whole), served from memory by a host that stands for another
// machine, so no file, variable or program of this one is consulted. Muse's plug-in listing is
// judged from the bytes as JSON.
//
// An inspection never fails or throws: any bytes give one of the three states; and a file
// that nowhere names the agent's hook command (and escapes nothing) cannot hold the agent's
// hooks.

#include <string>
#include <string_view>

#include "agents/hooks.h"
#include "agents/hooks_muse_internal.h"
#include "fuzz_target.h"
#include "host/local_host.h"
#include "json/reader.h"

namespace {

constexpr std::string_view kExe = "/opt/wexo/wexo-app";

using wexo::agents::HookAgent;
using wexo::agents::HooksState;

// Every file read returns the fuzzed bytes.
class BytesHost : public wexo::host::LocalHost {
 public:
  std::string bytes;
  std::uint64_t id() const override { return 1; }
  wexo::Result<std::string> read_file(const wexo::host::Path&, std::uint64_t limit) override {
    if (bytes.size() > limit) return wexo::fail(wexo::ErrorKind::FileTooLarge, "over the limit");
    return bytes;
  }
};

bool valid(HooksState s) {
  return s == HooksState::NotInstalled || s == HooksState::Installed || s == HooksState::Outdated;
}

}  // namespace

WEXO_FUZZ_TARGET(hooks)(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const auto host = std::make_shared<BytesHost>();
  const auto& agents = wexo::agents::kHookAgents;
  const HookAgent agent = agents[data[0] % agents.size()].agent;
  host->bytes.assign(wexo::fuzz::text_of(data + 1, size - 1));
  const wexo::agents::HookTarget target{"/home/u", std::string(kExe), host};

  const HooksState state = wexo::agents::hooks_state(target, agent);
  WEXO_FUZZ_CHECK(valid(state));
  const std::string_view text = host->bytes;
  const bool names_hook = text.find("agent-hook") != std::string_view::npos || text.find('\\') != std::string_view::npos;
  // Antigravity's hook set sits under its own key and Muse is asked, not read.
  if (!names_hook && agent != HookAgent::Antigravity && agent != HookAgent::Muse)
    WEXO_FUZZ_CHECK(state == HooksState::NotInstalled);
  if (agent == HookAgent::Muse) WEXO_FUZZ_CHECK(state == HooksState::NotInstalled);  // only asked on this machine

  if (const auto listing = wexo::json::parse(text)) WEXO_FUZZ_CHECK(valid(wexo::agents::muse_inspected_state(*listing, kExe)));
  return 0;
}
