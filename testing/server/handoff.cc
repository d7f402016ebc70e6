#include "handoff.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "server.h"

namespace wexo::standin::handoff {
namespace {

bool enabled() {
  const char* v = std::getenv("WEXO_STANDIN_HANDOFF");
  return v != nullptr && *v != '\0';
}

std::mutex g_mu;
std::optional<std::filesystem::path> g_successor;

}  // namespace

std::vector<std::string> features() {
  if (enabled()) return {"handoff"};
  return {};
}

bool accept(const std::filesystem::path& exe) {
  if (!enabled()) return false;
  {
    std::lock_guard lock(g_mu);
    g_successor = exe;
  }
  log::info(kLogTarget, "handing off to {}", exe.string());
  request_shutdown();
  return true;
}

void start_successor(const std::filesystem::path& config_dir) {
  std::optional<std::filesystem::path> exe;
  {
    std::lock_guard lock(g_mu);
    exe = g_successor;
  }
  if (!exe) return;
  std::string path = exe->string(), daemon = "--daemon", flag = "--config-dir", dir = config_dir.string();
  char* argv[] = {path.data(), daemon.data(), flag.data(), dir.data(), nullptr};
  if (::fork() == 0) {
    ::setsid();
    ::execv(argv[0], argv);
    ::_exit(127);
  }
}

}  // namespace wexo::standin::handoff
